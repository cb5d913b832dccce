"""Running programs on a remote host over OpenSSH: one connection per host, shared by every
command through its control socket; a private directory made there with mktemp, the programs
and the timing helper copied into it as a tar stream on a plain command channel (so any SSH
server that runs commands will do: many boards have no SFTP server, which scp needs), and the
directory removed at the end. Host keys are checked as ssh checks them; nothing here turns
that off.

A host is written as ssh takes it, an alias of ~/.ssh/config or user@host, optionally followed
by :PORT; an IPv6 address goes in brackets: [::1]:2222."""

import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import time

# The last line the timing helper writes on standard error.
TIMER_LINE = re.compile(rb"(?:^|\n)suite_timer: ([0-9.]+) (-?[0-9]+)(?: ([0-9.]+) ([0-9.]+))?\n?$")
CONNECT_SECONDS = 60


class RemoteError(Exception):
    pass


def parse_host(text):
    """(destination for ssh, port or None) of HOST, [USER@]NAME[:PORT] or
    [USER@][ADDRESS][:PORT]."""
    if not text:
        raise ValueError("no host")
    if text.startswith("-") or re.search(r"[\s\x00-\x1f'\"`$;&|<>\\]", text):
        raise ValueError(f"'{text}' is not a host name")
    user, at, rest = text.rpartition("@")
    if at and not user:
        raise ValueError(f"'{text}': no user before @")
    found = (re.fullmatch(r"\[([0-9A-Fa-f:.%\w]+)\](?::(\w*))?", rest)
             or re.fullmatch(r"([^:\[\]]+)(?::(\w*))?", rest))
    if not found:
        raise ValueError(f"'{text}': write an IPv6 address in brackets, [ADDRESS]:PORT")
    name, port = found.group(1), found.group(2)
    if port is not None and not (port.isdigit() and 0 < int(port) < 65536):
        raise ValueError(f"'{text}': the port must be a number from 1 to 65535")
    prefix = user + "@" if user else ""
    return prefix + name, int(port) if port else None


def last_line(data):
    lines = [line for line in data.decode("utf-8", "replace").splitlines() if line.strip()]
    return lines[-1].strip() if lines else "no message"


def _owned_by_nobody(info):
    """No local user or group names go to the host: its tar gives the files to whoever
    unpacks them."""
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


class Session:
    """One host: open() connects and makes the directory, close() removes it and
    disconnects."""

    def __init__(self, host, ssh_config=None):
        self.host = host
        self.destination, self.port = parse_host(host)
        self.ssh_config = ssh_config
        self.local = None  # the private local directory of the control socket
        self.master = None
        self.directory = None
        self.machine = None  # uname -m of the host

    def options(self):
        options = ["-o", "BatchMode=yes", "-o", "ConnectTimeout=15",
                   "-o", "ControlPath=" + os.path.join(self.local, "control")]
        if self.ssh_config:
            options += ["-F", self.ssh_config]
        if self.port:
            options += ["-p", str(self.port)]
        return options

    def ssh(self, command, data=None):
        """Runs the command on the host, with data (bytes) as its standard input."""
        return subprocess.run(["ssh"] + self.options() + [self.destination, command],
                              input=data, stdin=None if data is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def open(self):
        self.local = tempfile.mkdtemp(prefix="suite-ssh-")
        self.master = subprocess.Popen(
            ["ssh", "-M", "-N", "-o", "ControlPersist=no"] + self.options()
            + [self.destination],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        socket = os.path.join(self.local, "control")
        deadline = time.monotonic() + CONNECT_SECONDS
        while not os.path.exists(socket):
            if self.master.poll() is not None:
                raise RemoteError(f"cannot reach {self.host}: {last_line(self.master.stderr.read())}")
            if time.monotonic() > deadline:
                raise RemoteError(f"cannot reach {self.host}: no answer")
            time.sleep(0.05)
        r = self.ssh('uname -m && mktemp -d "${TMPDIR:-/tmp}/suite.XXXXXXXX"')
        lines = r.stdout.decode("utf-8", "replace").split()
        if r.returncode != 0 or len(lines) != 2 or not lines[1].startswith("/"):
            raise RemoteError(f"{self.host}: cannot make a directory: {last_line(r.stderr)}")
        self.machine, self.directory = lines

    def path(self, subdirectory):
        return f"{self.directory}/{subdirectory}"

    def copy(self, files, subdirectory):
        """Copies the files, keeping their modes, into a subdirectory of the private one:
        a tar stream (the POSIX format that every tar reads) into tar on the host."""
        target = shlex.quote(self.path(subdirectory))
        stream = io.BytesIO()
        with tarfile.open(fileobj=stream, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            for path in files:
                archive.add(path, arcname=os.path.basename(path), recursive=False,
                            filter=_owned_by_nobody)
        r = self.ssh(f"mkdir -p {target} && tar -x -f - -C {target}", stream.getvalue())
        if r.returncode != 0:
            raise RemoteError(f"{self.host}: copying failed: {last_line(r.stderr)}")

    def run(self, subdirectory, argv):
        """Runs argv in the subdirectory under the timing helper: (seconds on the remote
        side, exit status, standard output, standard error, (user, system) processor seconds
        or None); seconds is None when the run did not report, with ssh's message as standard
        error."""
        command = (f"cd {shlex.quote(self.path(subdirectory))} && exec ./suite_timer "
                   + " ".join(shlex.quote(a) for a in argv))
        r = self.ssh(command)
        found = TIMER_LINE.search(r.stderr)
        if not found:
            return None, r.returncode, r.stdout, ("ssh: " + last_line(r.stderr)).encode(), None
        errors = r.stderr[:r.stderr.rfind(b"suite_timer: ")]
        cpu = (float(found.group(3)), float(found.group(4))) if found.group(3) else None
        return float(found.group(1)), int(found.group(2)), r.stdout, errors, cpu

    def close(self):
        if self.directory:
            self.ssh("rm -rf -- " + shlex.quote(self.directory))
            self.directory = None
        if self.master:
            if self.master.poll() is None:
                subprocess.run(["ssh", "-O", "exit"] + self.options() + [self.destination],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                try:
                    self.master.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.master.terminate()
                    self.master.wait()
            self.master.stderr.close()
            self.master = None
        if self.local:
            shutil.rmtree(self.local, ignore_errors=True)
            self.local = None
