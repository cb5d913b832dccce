"""Starting and stopping machines, with a stand-in for qemu that never answers: the limit on
booting, a machine that stops while booting, a port that is taken, and what ssh is told to
reach a machine by its name. The real machine is test_vm_end_to_end's."""

import dataclasses
import json
import os
import socket
import subprocess

import pytest

from conftest import SUITE
from suite.vm import cache, image, machine, recipe as recipes


@pytest.fixture
def cache_home(tmp_path, monkeypatch):
    home = tmp_path / "a cache"
    home.mkdir()
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    return home


def stand_in(tmp_path, body):
    """A recipe whose qemu is a shell script running `body` (its arguments in "$@"), with an
    image kept for it, so that a start boots at once."""
    script = tmp_path / "qemu"
    script.write_text(f'#!/bin/sh\necho "$$ $*" >> "{tmp_path}/launched"\n{body}\n')
    script.chmod(0o755)
    recipe = dataclasses.replace(recipes.RECIPES["aarch64"], qemu=str(script))
    kept = os.path.join(cache.directory("images"), image.name(recipe))
    os.mkdir(kept)
    for name, text in (("kernel", ""), ("initrd", ""), ("manifest.json", "{}"),
                       ("host_key.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA vm-aarch64\n")):
        with open(os.path.join(kept, name), "w") as f:
            f.write(text)
    return recipe


def launched(tmp_path):
    """(pid, port) of each start of the stand-in."""
    found = []
    for line in (tmp_path / "launched").read_text().splitlines():
        port = line.split("hostfwd=tcp:127.0.0.1:")[1].split("-")[0]
        found.append((int(line.split()[0]), int(port)))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except FileNotFoundError:
        return False


def free_ports(count):
    """The first of `count` ports in a row on which nothing listens."""
    for first in range(20000, 60000, 97):
        if all(machine.free_port(port) == port for port in range(first, first + count)):
            return first
    pytest.skip("no free ports here")


def test_a_machine_that_does_not_answer_is_stopped_and_its_console_shown(cache_home, tmp_path,
                                                                       monkeypatch):
    monkeypatch.setattr(machine, "FIRST_PORT", free_ports(1))
    recipe = stand_in(tmp_path, 'printf "Booting Linux\\n\\033[2Jhalted here\\n"\nexec sleep 600')
    with pytest.raises(machine.MachineError) as failed:
        machine.start(recipe, wait=2)
    message = str(failed.value)
    assert message.startswith("vm-aarch64 did not answer within 2 s")
    assert message.endswith("its console's last lines:\n  Booting Linux\n  \\x1b[2Jhalted here")
    ((pid, port),) = launched(tmp_path)
    assert port == machine.preferred_port("aarch64")
    assert not alive(pid)
    assert machine.state("aarch64") is None and machine.running() == {}


def test_a_machine_that_stops_while_booting_shows_why(cache_home, tmp_path):
    recipe = stand_in(tmp_path, 'echo "qemu-system-aarch64: failed to find romfile" >&2\nexit 1')
    with pytest.raises(machine.MachineError) as failed:
        machine.start(recipe, wait=60)
    assert str(failed.value) == (
        "vm-aarch64 stopped while booting (qemu's exit status 1); its console's last lines:\n"
        "  qemu-system-aarch64: failed to find romfile")


def test_a_port_taken_goes_to_the_next_free_one(cache_home, tmp_path, monkeypatch):
    """One port has a listener; the next is taken by another program between the suite's look
    and qemu's start, as qemu finds."""
    first = free_ports(3)
    monkeypatch.setattr(machine, "FIRST_PORT", first)
    assert machine.preferred_port("aarch64") == first
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", first))
        listener.listen()
        assert machine.free_port(first) > first
        recipe = stand_in(tmp_path, f'''case "$*" in
  *127.0.0.1:{first + 1}-*) echo "qemu: Could not set up host forwarding rule" >&2; exit 1 ;;
esac
exec sleep 600''')
        with pytest.raises(machine.MachineError, match="did not answer"):
            machine.start(recipe, wait=2)
    assert [port for _, port in launched(tmp_path)] == [first + 1, first + 2]
    assert machine.free_port(first) == first


def test_a_machine_left_booting_by_a_killed_start_is_ended_by_the_next(cache_home, tmp_path):
    recipe = stand_in(tmp_path, "exec sleep 600")
    left = subprocess.Popen(["sleep", "600"])
    try:
        directory = cache.private(machine.run_directory("aarch64"))
        with open(f"/proc/{left.pid}/stat") as f:
            ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        with open(os.path.join(directory, "state.json"), "w") as f:
            json.dump({"pid": left.pid, "ticks": ticks, "port": 1, "image": "x",
                       "started": 0, "answered": False}, f)
        assert machine.running()["aarch64"]["pid"] == left.pid
        with pytest.raises(machine.MachineError):
            machine.start(recipe, wait=1)
        assert left.wait(timeout=10) != 0
    finally:
        left.kill()
        left.wait()


def test_a_state_whose_process_is_another_is_no_machine(cache_home):
    directory = cache.private(machine.run_directory("armhf"))
    with open(os.path.join(directory, "state.json"), "w") as f:
        json.dump({"pid": os.getpid(), "ticks": 1, "port": 1, "image": "x", "started": 0,
                   "answered": True}, f)
    assert machine.state("armhf") is None
    assert not os.path.exists(directory)


def ssh_settings(options, destination):
    r = subprocess.run(["ssh", "-G"] + options + [destination], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, check=True)
    return dict(line.split(" ", 1) for line in r.stdout.splitlines() if " " in line)


def test_ssh_reaches_a_running_machine_by_its_name_only(cache_home):
    directory = cache.private(machine.run_directory("aarch64"))
    with open(f"/proc/{os.getpid()}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open(os.path.join(directory, "state.json"), "w") as f:
        json.dump({"pid": os.getpid(), "ticks": ticks, "port": 10999, "image": "x",
                   "started": 0, "answered": True}, f)
    settings = ssh_settings(machine.ssh_options("vm-aarch64"), "vm-aarch64")
    assert (settings["hostname"], settings["port"], settings["user"]) == (
        "127.0.0.1", "10999", "root")
    # The cache's path has a space: each path stays whole.
    assert settings["identityfile"] == os.path.join(directory, "key")
    assert settings["userknownhostsfile"] == os.path.join(directory, "known_hosts")
    assert (settings["hostkeyalias"], settings["stricthostkeychecking"]) == (
        "vm-aarch64", "true")
    assert machine.emulator("vm-aarch64") == "qemu-system-aarch64 -M virt -cpu cortex-a72"
    for other in ("vm-armhf", "vm-riscv64", "board", "vm-"):
        assert machine.ssh_options(other) == [] and machine.emulator(other) is None


def suite_vm(*arguments, home):
    return subprocess.run([SUITE, "vm"] + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, XDG_CACHE_HOME=str(home)))


@pytest.mark.parametrize("arguments, status, output, error", [
    (["stop", "aarch64"], 0, "vm-aarch64 does not run\n", ""),
    (["list"], 0, "no virtual machine runs\n", ""),
    (["start", "armv7"], 2, "", "suite: no virtual machine for armv7: "),
    (["start", "riscv64"], 2, "", "suite: no virtual machine for riscv64: "),
    (["start", "amd64"], 2, "", "suite: unknown target 'amd64' (virtual machines: aarch64, "),
    (["start"], 2, "", "suite: vm start needs a target (aarch64, "),
    (["list", "aarch64"], 2, "", "suite: vm list takes no target"),
    (["begin", "aarch64"], 2, "", "suite: argument start|stop|list: invalid choice: 'begin'"),
    (["start", "aarch64", "--wait", "0"], 2, "", "suite: argument --wait: must be more than 0"),
])
def test_what_the_vm_command_refuses_or_has_nothing_to_do(cache_home, arguments, status,
                                                          output, error):
    r = suite_vm(*arguments, home=cache_home)
    assert (r.returncode, r.stdout) == (status, output), r.stderr
    assert r.stderr.startswith(error) and r.stderr.count("\n") == (1 if error else 0), r.stderr
