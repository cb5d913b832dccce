"""Running machines: each target's at most one, under qemu-system with user networking, its
SSH port forwarded from 127.0.0.1 only. A start makes a key for the machine, gives its public
half to the guest on the kernel's command line, and keeps in the run directory what ssh needs
to reach it as vm-TARGET: the key, the image's host key as the only known one, and the port.
The remote code asks ssh_options() for a host of that name, so that --remote TARGET=vm-TARGET
needs no configuration of the user's."""

import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import time

from ..formats import progress
from ..formats.terminal import printable
from . import cache, estimate, image as images, recipe as recipes

PREFIX = "vm-"
FIRST_PORT = 10022  # the first target's; the others follow in the recipes' order
PORTS_TRIED = 100
WAIT_SECONDS = 600
STOP_SECONDS = 30
CONSOLE_LINES = 15


class MachineError(Exception):
    pass


class PortTaken(Exception):
    pass


def host(target):
    return PREFIX + target


def run_directory(target):
    return os.path.join(cache.directory("run"), target)


@contextlib.contextmanager
def locked(target):
    """The target's machine to this command alone: a second start or stop waits."""
    path = os.path.join(cache.directory(), f"{target}.lock")
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            progress.progress(f"waiting for another start or stop of {host(target)}")
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            progress.progress_done()
        yield
    finally:
        os.close(descriptor)


def _start_ticks(pid):
    """The process's start time (clock ticks since boot), or None when it is gone or a
    zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in ("Z", "X") else int(fields[19])


def state(target):
    """The running machine's state ({pid, ticks, port, image, started, answered}), or None
    when none runs; what a machine that went away left is removed."""
    directory = os.path.join(cache.directory("run"), target)
    try:
        with open(os.path.join(directory, "state.json"), encoding="utf-8") as f:
            found = json.load(f)
        running = _start_ticks(int(found["pid"])) == found["ticks"]
    except (OSError, ValueError, KeyError, TypeError):
        return None
    if not running:
        shutil.rmtree(directory, ignore_errors=True)
        return None
    return found


def _quoted(path):
    """A path as ssh's options take it: in double quotes, which a path may not hold."""
    if '"' in path:
        raise MachineError(f"{path}: ssh cannot take a path with a double quote")
    return f'"{path}"'


def _running_as(destination):
    """The state of the running machine called `destination` (vm-TARGET), or None; a cache
    that is not safe to use knows none."""
    target = destination[len(PREFIX):] if destination.startswith(PREFIX) else None
    if target not in recipes.RECIPES:
        return None
    try:
        return state(target)
    except cache.CacheError:
        return None


def ssh_options(destination):
    """ssh's options that reach the running machine called `destination` (vm-TARGET); none
    for any other host."""
    found = _running_as(destination)
    return _options(destination[len(PREFIX):], found["port"]) if found else []


def _options(target, port):
    directory = run_directory(target)
    return ["-o", "HostName=127.0.0.1", "-o", f"Port={port}", "-o", "User=root",
            "-o", "IdentityFile=" + _quoted(os.path.join(directory, "key")),
            "-o", "IdentitiesOnly=yes",
            "-o", "UserKnownHostsFile=" + _quoted(os.path.join(directory, "known_hosts")),
            "-o", "GlobalKnownHostsFile=/dev/null", "-o", f"HostKeyAlias={host(target)}",
            "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
            "-o", "LogLevel=ERROR"]


def emulator(destination):
    """How rows name the emulator of the running machine called `destination`, or None."""
    if _running_as(destination):
        return recipes.RECIPES[destination[len(PREFIX):]].description()
    return None


def free_port(first):
    """The first port from `first` on that nothing listens on at 127.0.0.1."""
    for port in range(first, min(first + PORTS_TRIED, 65536)):
        with socket.socket() as s:
            # As qemu binds it: a port whose last connections are closing is free.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise MachineError(f"no free port from {first} to {first + PORTS_TRIED - 1} on 127.0.0.1")


def preferred_port(target):
    return FIRST_PORT + list(recipes.RECIPES).index(target)


def qemu_command(recipe, image, port, public_key):
    rng = "virtio-rng-ccw" if recipe.nic.endswith("-ccw") else "virtio-rng-pci"
    # No network boot ROM: the kernel is given, and Debian keeps the ROMs in another package.
    rom = "" if recipe.nic.endswith("-ccw") else ",romfile="
    return ([recipe.qemu] + list(recipe.machine)
            + ["-smp", str(recipe.cpus), "-m", str(recipe.memory),
               "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
               "-kernel", os.path.join(image, "kernel"), "-initrd", os.path.join(image, "initrd"),
               "-append", recipe.kernel_command_line(public_key),
               "-netdev", f"user,id=net,hostfwd=tcp:127.0.0.1:{port}-:22",
               "-device", f"{recipe.nic},netdev=net{rom}", "-device", rng])


def console_tail(directory, lines=CONSOLE_LINES):
    try:
        with open(os.path.join(directory, "console.log"), "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 16384))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(no console output)"
    shown = [printable(line.rstrip("\r"), one_line=True) for line in text.splitlines()
             if line.strip()]
    return "\n".join("  " + line for line in shown[-lines:]) or "(no console output)"


def _launch(recipe, image, directory, port, public_key):
    with open(os.path.join(directory, "console.log"), "wb") as console:
        return subprocess.Popen(qemu_command(recipe, image, port, public_key),
                                stdin=subprocess.DEVNULL, stdout=console,
                                stderr=subprocess.STDOUT, start_new_session=True)


def _answers(target, port, timeout=20):
    try:
        r = subprocess.run(["ssh", "-o", "ConnectTimeout=5"] + _options(target, port)
                           + [host(target), "true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return False, "no answer"
    return r.returncode == 0, r.stderr.decode("utf-8", "replace").strip()


def _end(process_id, ticks, seconds):
    """Ends the process: it has `seconds` to go by itself, then SIGTERM, then SIGKILL."""
    for sent in (None, signal.SIGTERM, signal.SIGKILL):
        if sent is not None and _start_ticks(process_id) == ticks:
            with contextlib.suppress(ProcessLookupError):
                os.kill(process_id, sent)
        deadline = time.monotonic() + (seconds if sent is None else 10)
        while time.monotonic() < deadline and _start_ticks(process_id) == ticks:
            time.sleep(0.2)
        if _start_ticks(process_id) != ticks:
            return


def start(recipe, wait=WAIT_SECONDS):
    """Starts the target's machine, making its image first when none is kept; returns its
    state. An image being made or a machine booting shows its progress."""
    target = recipe.target
    with locked(target):
        running = state(target)
        if running and running.get("answered"):
            return running, False
        if running:  # left booting by a start that was killed
            _end(running["pid"], running["ticks"], 0)
        image = images.ensure(recipe)
        directory = run_directory(target)
        shutil.rmtree(directory, ignore_errors=True)
        cache.private(directory)
        key = os.path.join(directory, "key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", host(target),
                        "-f", key], check=True, stdin=subprocess.DEVNULL)
        with open(key + ".pub") as f:
            public_key = f.read().split()[1]
        with open(os.path.join(image, "host_key.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(os.path.join(directory, "known_hosts"), "w") as f:
            f.write(f"{host(target)} {host_key}\n")
        port = preferred_port(target)
        while True:
            # Another program may take the port between the look and qemu's start.
            port = free_port(port)
            process = _launch(recipe, image, directory, port, public_key)
            ticks = None
            while ticks is None and process.poll() is None:
                ticks = _start_ticks(process.pid)
            found = {"pid": process.pid, "ticks": ticks, "port": port,
                     "image": os.path.basename(image), "started": time.time(), "answered": False}
            _write_state(directory, found)
            try:
                _wait_until_it_answers(recipe, process, directory, port, wait)
                break
            except PortTaken:
                port += 1
            except BaseException:
                if process.poll() is None:
                    process.kill()
                process.wait()
                raise
        found["answered"] = True
        _write_state(directory, found)
        write_ssh_config(target, port)
        return found, True


def _write_state(directory, found):
    path = os.path.join(directory, "state.json")
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(found, f)
    os.replace(path + ".new", path)


def _wait_until_it_answers(recipe, process, directory, port, wait):
    target = recipe.target
    with estimate.clock(f"booting {host(target)}",
                        estimate.expected(target, "boot", recipe.boot_seconds)) as clock:
        said = "no answer"
        while True:
            if process.poll() is not None:
                if "Could not set up host forwarding rule" in console_tail(directory):
                    raise PortTaken
                raise MachineError(f"{host(target)} stopped while booting (qemu's exit status "
                                   f"{process.returncode}); its console's last lines:\n"
                                   + console_tail(directory))
            if clock.elapsed() > wait:
                raise MachineError(f"{host(target)} did not answer within "
                                   f"{estimate.duration(wait)} ({printable(said, one_line=True)})"
                                   f"; its console's last lines:\n" + console_tail(directory))
            answered, said = _answers(target, port)
            if answered:
                break
            time.sleep(1)
        estimate.remember(target, "boot", clock.elapsed())


def write_ssh_config(target, port):
    """A configuration file for ssh -F, for reaching the machine by hand."""
    words = _options(target, port)
    lines = [f"Host {host(target)}"] + [
        "  " + option.replace("=", " ", 1) for option in words[1::2]]
    with open(os.path.join(run_directory(target), "ssh_config"), "w") as f:
        f.write("\n".join(lines) + "\n")


def stop(target):
    """Shuts the target's machine down; False when none ran."""
    with locked(target):
        found = state(target)
        if not found:
            return False
        with contextlib.suppress(subprocess.TimeoutExpired):
            subprocess.run(["ssh", "-o", "ConnectTimeout=5"] + _options(target, found["port"])
                           + [host(target), "poweroff"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        _end(found["pid"], found["ticks"], STOP_SECONDS if found.get("answered") else 0)
        shutil.rmtree(run_directory(target), ignore_errors=True)
        return True


def running():
    """{target: state} of the machines that run."""
    found = {}
    for target in recipes.RECIPES:
        if os.path.isdir(os.path.join(cache.directory("run"), target)):
            now = state(target)
            if now:
                found[target] = now
    return found
