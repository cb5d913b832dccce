"""Options that ./suite refuses: one line on standard error, a non-zero status, nothing on
standard output and no result file, before anything is built or run."""

import os
import socket
import subprocess

import pytest
from conftest import SUITE, suite

from suite.runner.remote import parse_host


@pytest.mark.parametrize("text, destination, port", [
    ("board", "board", None),
    ("pi@board", "pi@board", None),
    ("pi@board:2222", "pi@board", 2222),
    ("127.0.0.1:22", "127.0.0.1", 22),
    ("[::1]:2222", "::1", 2222),
    ("root@[fe80::1%eth0]", "root@fe80::1%eth0", None),
    ("board.example.org:65535", "board.example.org", 65535),
    # As an ssh URL.
    ("ssh://127.0.0.1:1", "127.0.0.1", 1),
    ("ssh://pi@board:2222/", "pi@board", 2222),
    ("ssh://[::1]", "::1", None),
])
def test_hosts_as_ssh_takes_them(text, destination, port):
    assert parse_host(text) == (destination, port)


def closed_port():
    """A port of 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PORT = closed_port()

REFUSED = [
    (["--config", "nope"], "unknown configuration 'nope'"),
    (["--config", "bench"], "'bench' cannot name a configuration"),
    (["--run-under", "i386"], "--run-under 'i386': write TARGET=VALUE"),
    (["--run-under", "=qemu-i386"], "unknown target ''"),
    (["--run-under", "sparc=qemu-sparc"], "unknown target 'sparc'"),
    (["--run-under", "i386="], "nothing after '='"),
    (["--run-under", "i386=qemu-i386 'unclosed"], "No closing quotation"),
    (["--run-under", "i386=no-such-emulator -cpu 486"], "'no-such-emulator' is not a command"),
    (["--run-under", "i386=qemu-i386", "--run-under", "i386=true"], "i386 is given twice"),
    (["--remote", "x86_64"], "--remote 'x86_64': write TARGET=VALUE"),
    (["--remote", "mips=board"], "unknown target 'mips'"),
    (["--remote", "x86_64=  "], "nothing after '='"),
    (["--remote", "x86_64=-oProxyCommand=touch /tmp/owned"], "is not a host name"),
    (["--remote", "x86_64=board;reboot"], "is not a host name"),
    (["--remote", "x86_64=@board"], "no user before @"),
    (["--remote", "x86_64=board:ssh"], "the port must be a number"),
    (["--remote", "x86_64=board:70000"], "the port must be a number"),
    (["--remote", "x86_64=fe80::1"], "IPv6 address in brackets"),
    (["--remote", "i386=board", "--ssh-config", "/nonexistent/config"], "no such file"),
    (["--remote", f"x86_64=127.0.0.1:{PORT}"], f"cannot reach 127.0.0.1:{PORT}: "),
    (["--remote", f"x86_64=ssh://127.0.0.1:{PORT}"], f"cannot reach ssh://127.0.0.1:{PORT}: "),
    (["--remote", "x86_64=ssh://"], "no host"),
    (["--remote", "x86_64=board", "--remote", "x86_64=board"],
     "--remote: x86_64=board is given twice"),
    (["--runs", "0"], "--runs: must be at least 1"),
    (["--budget", "-1"], "--budget: must be at least 0"),
    (["--csv", "/nonexistent/dir/t.csv"], "--csv /nonexistent/dir/t.csv: no such directory"),
    (["--markdown", "/"], "--markdown /: is a directory"),
    (["no-such-program"], "unknown program no-such-program (programs: zcheck, orrery, "
                          "spiral, relay, greet, widemath, hexval)"),
    (["--timeout", "0"], "--timeout: must be at least 1"),
    (["--measure", "time,cycles"], "--measure: unknown measure 'cycles' (measures: time, "
                                   "instructions, or both as time,instructions)"),
    (["--target", "sparc"], "--target sparc: unknown target (known: x86_64, i386, armv7, "),
    (["--run-under", "aarch64=qemu-aarch64"],
     "--run-under aarch64: aarch64 is not among the targets chosen; add --target aarch64"),
    (["--target", "x86_64", "--remote", "armv7=board"], "armv7 is not among the targets chosen"),
    (["--threshold", "5"], "--threshold gates on a comparison with a baseline: add --baseline"),
    (["--baseline", "HEAD", "--remote", "x86_64=board"], "--baseline runs both sides on this "
     "machine; leave out --remote"),
    # No such revision in a git checkout, none at all in an export (test_baseline.py has both
    # in a repository of its own): refused before anything is built either way.
    (["--baseline", "no-such-revision-here"], "--baseline no-such-revision-here: "),
    (["--baseline=-x"], "--baseline -x: not a revision"),
]


@pytest.mark.parametrize("arguments, message", REFUSED)
def test_run_refuses_with_one_line(tmp_path, arguments, message):
    result_file = tmp_path / "results.json"
    r = suite("run", "--json", str(result_file), *arguments, timeout=120)
    assert r.returncode != 0
    assert r.stdout == ""
    assert r.stderr.count("\n") == 1 and r.stderr.startswith("suite: "), r.stderr
    assert message in r.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("command, arguments, message", [
    ("test", ["--config", "nope"], "unknown configuration 'nope'"),
    ("test", ["--run-under", "armv7"], "write TARGET=VALUE"),
    ("test", ["--target", "all", "--target", "mips"], "--target mips: unknown target"),
    ("bench", ["--run-under", "i386=qemu-i386"], "bench runs x86_64 programs only"),
    ("bench", ["--config", "gcc", "--config", "x86_64"], "cannot name a configuration"),
    ("bisect", ["nothing", "HEAD~1", "HEAD"], "unknown program nothing (known: greet, hexval, "),
    ("bisect", ["greet", "HEAD~1", "HEAD", "--config", "gcc", "--config", "gcc-O3"],
     "bisect takes one --config"),
])
def test_test_and_bench_refuse_with_one_line(command, arguments, message):
    r = suite(command, *arguments, timeout=60)
    assert r.returncode != 0
    assert r.stderr.count("\n") == 1 and r.stderr.startswith("suite: "), r.stderr
    assert message in r.stderr


@pytest.mark.parametrize("option", ["--remote=x86_64=board", "--ssh-config"])
def test_remote_hosts_are_for_run_only(option):
    r = suite("test", option, timeout=60)
    assert r.returncode == 2
    assert "is an option of run" in r.stderr


def test_history_fails_on_regressions_only(tmp_path):
    r = subprocess.run([SUITE, "history", "--fail", "--db", str(tmp_path / "r.sqlite")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 2 and r.stderr == "suite: --fail goes with --regressions\n"
