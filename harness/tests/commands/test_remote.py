"""--remote against a real OpenSSH server on 127.0.0.1, with its own host key, client key
and known_hosts, all made here and removed afterwards. The server has no SFTP subsystem, as
many boards have none: the suite must copy its programs without one."""

import getpass
import json
import os
import signal
import socket
import subprocess
import time

import pytest
from conftest import CONFIG, SUITE, suite

from suite.runner import machines
from suite.store import database

SSHD = "/usr/sbin/sshd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", str(path)],
                   check=True)
    return (path.parent / (path.name + ".pub")).read_text().strip()


def wait_for_port(server, port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if server.poll() is not None:
            pytest.fail(f"sshd stopped: {server.stderr.read()}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    pytest.fail("sshd did not listen")


def start_sshd(home, name, extra=""):
    """An sshd on 127.0.0.1 with a host key of its own, taking the client key of `home`, and
    the `extra` lines of configuration: (process, port, host key)."""
    host_key = keygen(home / f"{name}_host_key")
    port = free_port()
    config = home / f"{name}_sshd_config"
    config.write_text(f"""\
ListenAddress 127.0.0.1:{port}
HostKey "{home}/{name}_host_key"
PidFile "{home}/{name}_sshd.pid"
AuthorizedKeysFile "{home}/authorized_keys"
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
AcceptEnv TMPDIR
""" + extra)
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation
    sshd = subprocess.Popen([SSHD, "-D", "-e", "-f", str(config)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_port(sshd, port)
    except BaseException:
        stop(sshd)
        raise
    return sshd, port, host_key


def descendants(pid):
    """The processes under pid."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def stop(sshd, kill_sessions=False):
    """Stops the server; with kill_sessions, as a board that dies does, at once and with
    every connection it serves."""
    if kill_sessions:
        sshd.send_signal(signal.SIGSTOP)  # no more connections while they are found
        for pid in [sshd.pid] + descendants(sshd.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    else:
        sshd.terminate()
    try:
        sshd.wait(timeout=10)
    except subprocess.TimeoutExpired:
        sshd.kill()
        sshd.wait()


def ssh_home(tmp_path_factory):
    """A directory with a client key, authorised for the servers started there, and a
    remote TMPDIR."""
    if not os.path.exists(SSHD):
        pytest.skip("openssh-server is not installed")
    home = tmp_path_factory.mktemp("ssh")
    remote_tmp = home / "remote"
    remote_tmp.mkdir()
    (home / "authorized_keys").write_text(keygen(home / "client_key") + "\n")
    return home, remote_tmp


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """(port, ssh configuration directory, host key, remote TMPDIR) of a running sshd."""
    home, remote_tmp = ssh_home(tmp_path_factory)
    sshd, port, host_key = start_sshd(home, "server")
    try:
        yield port, home, host_key, remote_tmp
    finally:
        stop(sshd)


def client_config(home, name, known_hosts, remote_tmp):
    """An ssh configuration for the test's key, known hosts and remote TMPDIR."""
    (home / f"{name}_known_hosts").write_text(known_hosts)
    path = home / f"{name}_config"
    path.write_text(f"""\
Host *
  User {getpass.getuser()}
  IdentityFile {home}/client_key
  IdentitiesOnly yes
  UserKnownHostsFile {home}/{name}_known_hosts
  GlobalKnownHostsFile /dev/null
  SetEnv TMPDIR={remote_tmp}
""")
    return str(path)


def test_programs_run_on_the_remote_host(server, tmp_path):
    port, home, host_key, remote_tmp = server
    config = client_config(home, "good", f"[127.0.0.1]:{port} {host_key}\n", remote_tmp)
    # scp needs an SFTP server, which this one does not have.
    scp = subprocess.run(["scp", "-F", config, "-P", str(port), config,
                          f"127.0.0.1:{remote_tmp}/"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert scp.returncode != 0 and os.listdir(remote_tmp) == [], scp.stderr
    os.utime(remote_tmp, (0, 0))
    host = f"127.0.0.1:{port}"
    results = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--ssh-config", config, "--json", str(results),
              "--measure", "time,instructions", "--remote", f"x86_64={host}",
              "--remote", f"i386={host}", "--run-under", "i386=qemu-i386",
              "--remote", f"armv7={host}",
              "--run-under", "armv7=qemu-arm -L /usr/arm-linux-gnueabi", timeout=900)
    assert r.returncode == 0, r.stdout + r.stderr
    rows = json.loads(results.read_text())["rows"]
    assert {row["program"] for row in rows} == {"zcheck", "orrery", "spiral", "relay",
                                                "greet", "widemath", "hexval"}
    assert all(row["result"] == "ok" for row in rows)
    assert {row["how"] for row in rows} == {
        f"ssh {host}", f"ssh {host} qemu-i386", f"ssh {host} qemu-arm -L /usr/arm-linux-gnueabi"}
    assert all(row["median"] > 0 and len(row["samples"]) == 1 for row in rows)
    # The board's timing helper reports the peak memory of each run; each row names the
    # program it ran by its digest; and a board whose perf cannot count says so in its rows,
    # which are timed all the same.
    assert all(len(row["peak_rss_bytes"]) == 1 and row["peak_rss_bytes"][0] > 0
               and len(row["program_sha256"]) == 64 for row in rows)
    assert all(row["instructions"] is None
               and row["not_counted"].startswith(f"not counted on {host}: perf ")
               for row in rows)
    assert "not counted on" in r.stdout
    # The suite's directory was made in the remote TMPDIR, and removed.
    assert os.stat(remote_tmp).st_mtime > 0
    assert os.listdir(remote_tmp) == []


def test_a_chosen_target_alone_is_timed_by_a_helper_of_the_hosts_machine(server, tmp_path):
    """s390x programs on an x86-64 host, under the host's emulator: the timing helper must be
    the x86-64 one, built although x86_64 is not among the targets chosen."""
    port, home, host_key, remote_tmp = server
    config = client_config(home, "s390x", f"[127.0.0.1]:{port} {host_key}\n", remote_tmp)
    host = f"127.0.0.1:{port}"
    results = tmp_path / "results.json"
    emulator = "qemu-s390x -L /usr/s390x-linux-gnu"
    r = suite("run", "--runs", "1", "--target", "s390x", "--ssh-config", config, "--json",
              str(results), "--remote", f"s390x={host}", "--run-under", f"s390x={emulator}",
              "zcheck", "greet", timeout=900)
    assert r.returncode == 0, r.stdout + r.stderr
    rows = json.loads(results.read_text())["rows"]
    assert [(row["program"], row["target"], row["result"]) for row in rows] == [
        ("zcheck", "s390x", "ok"), ("greet", "s390x", "ok")]
    assert {row["how"] for row in rows} == {f"ssh {host} {emulator}"}
    assert os.listdir(remote_tmp) == []


def test_a_host_of_another_machine_needs_a_run_under_command(server, tmp_path):
    port, home, host_key, remote_tmp = server
    config = client_config(home, "armv7", f"[127.0.0.1]:{port} {host_key}\n", remote_tmp)
    results = tmp_path / "results.json"
    r = suite("run", "--ssh-config", config, "--json", str(results),
              "--remote", f"armv7=127.0.0.1:{port}", timeout=120)
    assert r.returncode == 1 and r.stdout == "", r.stderr
    assert r.stderr.count("\n") == 1
    assert (f"127.0.0.1:{port} is a {os.uname().machine} machine, which cannot run armv7 "
            "programs itself: give the command that runs them there, as in --run-under "
            "armv7='qemu-arm -L /usr/arm-linux-gnueabi'") in r.stderr
    assert not results.exists() and os.listdir(remote_tmp) == []


@pytest.mark.parametrize("known", ["other key", "no key"])
def test_a_host_whose_key_does_not_match_is_refused(server, tmp_path, known):
    port, home, _, remote_tmp = server
    name = known.replace(" ", "_")
    lines = ""
    if known == "other key":
        lines = f"[127.0.0.1]:{port} {keygen(home / 'other_host_key')}\n"
    config = client_config(home, name, lines, remote_tmp)
    results = tmp_path / "results.json"
    r = suite("run", "--ssh-config", config, "--json", str(results),
              "--remote", f"x86_64=127.0.0.1:{port}", timeout=120)
    assert r.returncode != 0
    assert r.stdout == ""
    assert r.stderr.count("\n") == 1
    assert "Host key verification failed" in r.stderr
    assert not results.exists()


def test_a_hung_program_on_the_host_is_killed_there_with_its_children(server, tmp_path):
    """The host's own `timeout` stops the run: the row says so, and nothing of it is left
    running there. The host is given as an ssh URL."""
    port, home, host_key, remote_tmp = server
    config = client_config(home, "hung", f"[127.0.0.1]:{port} {host_key}\n", remote_tmp)
    pid_file = tmp_path / "child"
    script = tmp_path / "hang"
    script.write_text(f'#!/bin/sh\nsleep 300 &\necho $! > "{pid_file}"\nwait\n')
    script.chmod(0o755)
    results = tmp_path / "results.json"
    r = suite("run", "--runs", "3", "--target", "x86_64", "--timeout", "2", "--ssh-config",
              config, "--json", str(results), "--remote", f"x86_64=ssh://127.0.0.1:{port}",
              "--run-under", f"x86_64={script}", "greet", timeout=300)
    assert r.returncode == 1, r.stdout + r.stderr
    (row,) = json.loads(results.read_text())["rows"]
    assert (row["result"], row["detail"], len(row["samples"])) == (
        "WRONG", "timed out after 2 s", 1)
    pid = int(pid_file.read_text())
    try:
        with open(f"/proc/{pid}/stat") as f:
            assert f.read().rsplit(")", 1)[1].split()[0] == "Z"  # ended, not yet reaped
    except FileNotFoundError:
        pass
    assert os.listdir(remote_tmp) == []


@pytest.fixture(scope="module")
def boards(tmp_path_factory):
    """Three boards: sshd on 127.0.0.1, each with its own port and host key, and one ssh
    configuration that knows them all. (ports, configuration, remote TMPDIR, {port: sshd})"""
    home, remote_tmp = ssh_home(tmp_path_factory)
    started = {}
    try:
        for name in ("a", "b", "c"):
            sshd, port, host_key = start_sshd(home, name)
            started[port] = (sshd, host_key)
        known = "".join(f"[127.0.0.1]:{port} {key}\n" for port, (_, key) in started.items())
        config = client_config(home, "boards", known, remote_tmp)
        yield list(started), config, remote_tmp, {p: s for p, (s, _) in started.items()}
    finally:
        for sshd, _ in started.values():
            if sshd.poll() is None:
                stop(sshd)


PROGRAMS = ["zcheck", "orrery", "spiral", "relay", "greet"]


def test_boards_run_at_once_and_one_that_dies_fails_alone(boards, tmp_path):
    """Three boards and a fourth host that cannot be reached run the x86-64 programs; the
    second board dies while it runs orrery. The others' rows are right and recorded; the dead
    board's later rows say why they were not run."""
    ports, config, remote_tmp, servers = boards
    hosts = [f"127.0.0.1:{port}" for port in ports]
    unreachable = f"127.0.0.1:{free_port()}"
    dying = hosts[1]
    results = tmp_path / "results.json"
    db = tmp_path / "results.sqlite"
    arguments = ["--runs", "1", "--target", "x86_64", "--ssh-config", config, "--json",
                 str(results)] + [a for h in hosts + [unreachable]
                                  for a in ("--remote", f"x86_64={h}")] + PROGRAMS
    run = subprocess.Popen([SUITE, "run", "--config", CONFIG, "--db", str(db)] + arguments,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = []
        deadline = time.monotonic() + 600
        while not any(line.startswith(f"{dying}: running orrery") for line in lines):
            assert time.monotonic() < deadline and run.poll() is None, "".join(lines)
            lines.append(run.stderr.readline())
        stop(servers[ports[1]], kill_sessions=True)
        out, err = run.communicate(timeout=600)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    err = "".join(lines) + err
    assert run.returncode == 2, out + err
    assert "Traceback" not in err
    failures = [line for line in err.splitlines() if "a host failed" in line]
    assert len(failures) == 2, err
    assert any(f"{dying} stopped answering" in line for line in failures), err
    assert any(f"cannot reach {unreachable}" in line for line in failures), err

    rows = json.loads(results.read_text())["rows"]
    # Each host's rows in the programs' order, the hosts in the order given.
    assert [(r["program"], r["how"]) for r in rows] == [
        (p, f"ssh {h}") for p in PROGRAMS for h in hosts + [unreachable]]
    for row in rows:
        host = row["how"].split()[1]
        if host in (hosts[0], hosts[2]):
            assert row["result"] == "ok" and len(row["samples"]) == 1, row
            assert row["machine"] == dict(machines.local(), launcher=None), row["machine"]
        elif host == unreachable:
            assert row["result"] == "WRONG" and row["samples"] == [], row
            assert row["detail"].startswith(f"not run: cannot reach {unreachable}: "), row
            assert row["machine"] is None
    died = [r for r in rows if r["how"] == f"ssh {dying}"]
    first_wrong = next(i for i, r in enumerate(died) if r["result"] != "ok")
    assert died[first_wrong]["program"] in ("orrery", "spiral"), died
    assert all(r["result"] == "ok" for r in died[:first_wrong])
    assert all(f"{dying} stopped answering" in r["detail"] for r in died[first_wrong:]), died
    assert all(r["detail"].startswith("not run: ") for r in died[first_wrong + 1:]), died
    # The table shows the same, and the history has every row.
    assert sum(f"ssh {dying}" in line for line in out.splitlines()
               if line.startswith(CONFIG)) == len(PROGRAMS)
    with database.opened(str(db), create=False) as store:
        assert store.runs()[0][1]["rows"] == rows
    # Only the dead board keeps its directory.
    assert len(os.listdir(remote_tmp)) == 1


def test_a_program_that_runs_too_long_is_stopped_there(boards, tmp_path):
    ports, config, remote_tmp, servers = boards
    host = f"127.0.0.1:{ports[0]}"
    results = tmp_path / "results.json"
    before = os.listdir(remote_tmp)
    r = suite("run", "--runs", "1", "--target", "x86_64", "--ssh-config", config, "--json",
              str(results), "--remote", f"x86_64={host}", "--full", "--timeout", "2",
              "orrery", "greet", timeout=600)
    assert r.returncode == 1, r.stdout + r.stderr
    rows = json.loads(results.read_text())["rows"]
    assert [(row["program"], row["result"], row["detail"]) for row in rows] == [
        ("orrery", "WRONG", "timed out after 2 s"), ("greet", "ok", "")]
    # Nothing of it runs on there any more: no process in the host's directory.
    running = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            where = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")
        except OSError:
            continue
        if where.startswith(str(remote_tmp)):
            running.append(command)
    assert running == []
    assert os.listdir(remote_tmp) == before
