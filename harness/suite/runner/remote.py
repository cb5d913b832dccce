"""Running programs on a remote host over OpenSSH: one connection per host, shared by every
command through its control socket; a private directory made there with mktemp, the programs
and the timing helper copied into it as a tar stream on a plain command channel (so any SSH
server that runs commands will do: many boards have no SFTP server, which scp needs), and the
directory removed at the end. Host keys are checked as ssh checks them; nothing here turns
that off.

A host is written as ssh takes it, an alias of ~/.ssh/config or user@host, optionally followed
by :PORT; an IPv6 address goes in brackets: [::1]:2222.

Several hosts run at once, each its programs one at a time (run_lanes). A host that cannot be
copied to, dies or stops answering is marked failed: the run in progress and every later one
there end at once with the reason, which becomes their rows' detail, and the other hosts go
on."""

import contextlib
import io
import os
import re
import secrets
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import threading
import time

from ..formats import progress
from ..formats.terminal import printable
from ..store.results_file import MAX_SECONDS
from . import launch, limits, machines
from ..vm import machine as virtual_machines

# The last line the timing helper writes on standard error, "%.9f %d %.6f %.6f %ld": the
# seconds, the exit status (128 plus the signal that ended the program), the processor seconds
# of the program in user mode and in the kernel, and its peak resident memory in KiB (the
# last three absent from the line of an older helper, the memory from one a little less old).
SECONDS = rb"([0-9]{1,9}\.[0-9]{1,12})"
TIMER_LINE = re.compile(rb"(?:^|\n)suite_timer: " + SECONDS + rb" ([0-9]{1,3})(?: " + SECONDS
                        + b" " + SECONDS + rb"(?: ([0-9]{1,15}))?)?\n?$")
CONNECT_SECONDS = 60
# What uname -m may print: a machine's name, as targets name theirs.
MACHINE = re.compile(r"[A-Za-z0-9_.+-]{1,64}")
# How long a host that answers takes at most to say so: every command of the set-up and the
# clean-up has this long, and the copy of the programs COPY_SECONDS; a host that takes longer
# has failed.
ANSWER_SECONDS = 30
COPY_SECONDS = 120
# Set when the run is interrupted: every host stops before its next program run.
STOP = threading.Event()


class RemoteError(Exception):
    pass


def parse_host(text):
    """(destination for ssh, port or None) of HOST, [USER@]NAME[:PORT] or
    [USER@][ADDRESS][:PORT], each also as an ssh URL, ssh://HOST."""
    if text and text.startswith("ssh://"):
        text = text[len("ssh://"):]
        text = text[:-1] if text.endswith("/") else text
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
    """The last line of what the host said, printable: it goes into messages and rows."""
    lines = [line for line in data.decode("utf-8", "replace").splitlines() if line.strip()]
    return printable(lines[-1].strip()[:300], one_line=True) if lines else "no message"


def timing(stderr):
    """(seconds, exit status, (user, system) processor seconds and the peak resident memory in
    bytes (None from an older helper), or None) of the timing helper's last line, or None when
    the host did not print one that makes sense: a time of 0 (a clock too coarse to time the
    run) or past the bounds, or a status past 255, is none."""
    found = TIMER_LINE.search(stderr)
    if not found:
        return None
    seconds, status = float(found.group(1)), int(found.group(2))
    peak = int(found.group(5)) * 1024 if found.group(5) else None
    cpu = (float(found.group(3)), float(found.group(4)), peak) if found.group(3) else None
    if not (0 < seconds <= MAX_SECONDS and status <= 255
            and (cpu is None or max(cpu[:2]) <= MAX_SECONDS)):
        return None
    return seconds, status, cpu


def made_directory(line, template):
    """The directory that mktemp made from the template, "DIRECTORY/NAME.XXXXXXXX", as the
    host printed it; None unless the line is exactly of that form: an absolute path with no
    "." or ".." step and nothing that is no file name, ending in the template's name with
    its X's made letters and digits. Only such a directory is ever removed."""
    name = re.escape(template.rstrip("X"))
    if not re.fullmatch(rf"(/+[^/\x00-\x1f\x7f]+)*/+{name}[A-Za-z0-9]{{8}}", line):
        return None
    if any(step in (".", "..") for step in line.split("/")[1:]):
        return None
    return line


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
        # mktemp's template for the private directory, with a name of this session's own.
        self.template = f"suite.{secrets.token_hex(4)}.XXXXXXXX"
        self.facts = None  # the host's name, machine, CPU, cores and kernel
        self.failed = None  # why the host failed, once it has
        self.gone = False  # whether it stopped answering: nothing more is asked of it then
        self.emulator = None  # the system emulator that runs the host, for a suite's machine

    def options(self):
        # Keep-alive messages find a host that stopped answering within 15 s, even while a
        # program runs there silently.
        options = ["-o", "BatchMode=yes", "-o", "ConnectTimeout=15",
                   "-o", "ServerAliveInterval=5", "-o", "ServerAliveCountMax=3",
                   "-o", "ControlPath=" + os.path.join(self.local, "control")]
        if self.ssh_config:
            options += ["-F", self.ssh_config]
        if self.port:
            options += ["-p", str(self.port)]
        return options + virtual_machines.ssh_options(self.destination)

    def ssh(self, command, data=None, timeout=ANSWER_SECONDS):
        """Runs the command on the host, with data (bytes) as its standard input: its exit
        status, limits.TOO_MUCH_OUTPUT when ssh was killed for writing more than
        limits.MAX_OUTPUT_BYTES. After `timeout` seconds (None: no limit) ssh is killed and
        subprocess.TimeoutExpired raised."""
        argv = ["ssh"] + self.options() + [self.destination, command]
        status, out, errors = limits.capture(argv, data, timeout)
        if status == limits.TIMED_OUT:
            raise subprocess.TimeoutExpired(argv, timeout, out, errors)
        return subprocess.CompletedProcess(argv, status, out, errors)

    def asked(self, what, command, data=None, timeout=ANSWER_SECONDS):
        """ssh() of a step of the set-up: RemoteError, saying which, when the host does not
        answer in time."""
        try:
            return self.ssh(command, data, timeout)
        except subprocess.TimeoutExpired:
            raise RemoteError(f"{self.host} did not answer in {timeout:g} s ({what})") from None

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
        r = self.asked("making its directory",
                       f'mktemp -d "${{TMPDIR:-/tmp}}/{self.template}" && uname -m')
        lines = r.stdout.decode("utf-8", "replace").splitlines()
        # The directory, once made, is removed whatever goes wrong after (close()); a line
        # printed before it (by a login script) is passed over, never taken for it.
        made = [i for i, line in enumerate(lines) if made_directory(line, self.template)]
        if made:
            self.directory = lines[made[0]]
        if r.returncode != 0 or not made:
            said = last_line(r.stderr) if r.stderr.strip() else last_line(r.stdout)
            raise RemoteError(f"{self.host}: cannot make a directory: {said}")
        machine = lines[made[0] + 1:]
        if len(machine) != 1 or not MACHINE.fullmatch(machine[0]):
            raise RemoteError(f"{self.host}: uname -m printed "
                              f"'{printable(' '.join(machine)[:60], one_line=True)}', not a "
                              "machine")
        self.machine = machine[0]
        self.facts = machines.parse_remote(
            self.asked("telling its machine", machines.REMOTE_FACTS).stdout.decode(
                "utf-8", "replace"))
        self.emulator = virtual_machines.emulator(self.destination)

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
        r = self.asked("copying the programs", f"mkdir -p {target} && tar -x -f - -C {target}",
                       stream.getvalue(), COPY_SECONDS)
        if r.returncode != 0:
            raise RemoteError(f"{self.host}: copying failed: {last_line(r.stderr)}")

    def run(self, subdirectory, argv, timeout=None):
        """Runs argv in the subdirectory under the timing helper: (seconds on the remote
        side, exit status, standard output, standard error, (user, system) processor seconds
        or None); seconds is None when the run
        did not report, with the reason as standard error: ssh's message or, once the host
        has failed, why. A run past the timeout (seconds) is killed there with its children,
        and its status is limits.TIMED_OUT; a host that does not end it has failed. Raises
        KeyboardInterrupt once the run is interrupted."""
        if STOP.is_set():
            raise KeyboardInterrupt
        if self.failed:
            return None, 255, b"", f"not run: {self.failed}".encode(), None
        command = (f"cd {shlex.quote(self.path(subdirectory))} && "
                   + limits.remote_command(["./suite_timer"] + list(argv), timeout))
        started = time.monotonic()
        try:
            r = self.ssh(command, timeout=timeout + limits.REMOTE_GRACE_SECONDS
                         if timeout else None)
        except subprocess.TimeoutExpired:
            if not self.answers():
                self.gone = True
                self.failed = f"{self.host} stopped answering ({limits.describe(timeout)})"
                return None, 255, b"", self.failed.encode(), None
            return time.monotonic() - started, limits.TIMED_OUT, b"", b"", None
        if r.returncode == limits.TOO_MUCH_OUTPUT:
            return time.monotonic() - started, limits.TOO_MUCH_OUTPUT, r.stdout, r.stderr, None
        found = timing(r.stderr)
        if found is None:
            if timeout and time.monotonic() - started >= timeout:
                return time.monotonic() - started, limits.TIMED_OUT, r.stdout, b"", None
            said = last_line(r.stderr)
            if STOP.wait(0.5):  # ssh went with the terminal's Ctrl-C
                raise KeyboardInterrupt
            if not self.answers():
                self.gone = True
                self.failed = f"{self.host} stopped answering ({said})"
                return None, 255, r.stdout, self.failed.encode(), None
            return None, r.returncode, r.stdout, (
                f"{self.host} did not report a time: {said}").encode(), None
        errors = r.stderr[:r.stderr.rfind(b"suite_timer: ")]
        return found[0], found[1], r.stdout, errors, found[2]

    def answers(self):
        """Whether the host still runs a command, within ANSWER_SECONDS."""
        try:
            return self.ssh("true", timeout=ANSWER_SECONDS).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.directory and not self.gone:
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.ssh("rm -rf -- " + shlex.quote(self.directory))
            self.directory = None
        if self.master:
            if self.master.poll() is None:
                with contextlib.suppress(subprocess.TimeoutExpired):
                    subprocess.run(["ssh", "-O", "exit"] + self.options() + [self.destination],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=ANSWER_SECONDS)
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


def open_all(hosts, ssh_config, stack):
    """{host: Session} of the hosts, all connected at once and each closed by the stack; a
    host that could not be reached has the reason as its `failed`."""
    sessions = {host: Session(host, ssh_config) for host in hosts}
    for session in sessions.values():
        stack.callback(session.close)

    def open_one(session):
        try:
            session.open()
        except RemoteError as e:
            session.failed = str(e)
        except OSError as e:
            session.failed = f"cannot reach {session.host}: {e.strerror}"

    _join([_start(open_one, session) for session in sessions.values()])
    return sessions


def _start(work, *arguments):
    thread = threading.Thread(target=work, args=arguments, daemon=True)
    thread.start()
    return thread


def _join(threads):
    """Waits for the threads. Ctrl-C reaches only this thread: it stops every host before
    its next program run, waits for them, and goes on."""
    try:
        for thread in threads:
            while thread.is_alive():
                thread.join(0.2)
    except KeyboardInterrupt:
        STOP.set()
        for thread in threads:
            thread.join()
        raise


HERE = "this machine"


class Batch:
    """The workloads of one configuration and target that run on one host, or here
    (launcher.session None): [(order, workload)], `files` to copy there first."""

    def __init__(self, config, target, tree, launcher, workloads, files=()):
        self.config, self.target, self.tree, self.launcher = config, target, tree, launcher
        self.workloads, self.files = workloads, list(files)


def _run_lane(name, batches, settings, found):
    """Runs a lane's batches in order, adding ((order, i), row) to found; an interrupted
    workload's row as far as it was measured is added too, and KeyboardInterrupt raised."""
    progress.lane(name)
    here = machines.local()
    for batch in batches:
        session = batch.launcher.session
        subdirectory = f"{batch.config}/{batch.target}"
        if session and batch.files and not session.failed:
            progress.progress(f"copying the {batch.target} programs of {batch.config}")
            try:
                session.copy(batch.files, subdirectory)
            except RemoteError as e:
                session.failed = str(e)
        facts = session.facts if session else here
        launcher = shlex.join(batch.launcher.prefix)
        if session and session.emulator:
            launcher = f"{launcher} on {session.emulator}" if launcher else session.emulator
        machine = facts and machines.of_row(facts, launcher)
        for order, workload in batch.workloads:
            try:
                rows = launch.run_workload(workload, batch.config, batch.tree, batch.launcher,
                                           subdirectory=subdirectory, **settings)
            except launch.Interrupted as stop:
                found.append(((order, 0), dict(stop.row, machine=machine)))
                raise KeyboardInterrupt from None
            found += [((order, i), dict(row, machine=machine)) for i, row in enumerate(rows)]


def run_lanes(lanes, settings, rows):
    """Runs each lane's batches ({lane: [Batch]}; HERE for this machine), the lanes at once,
    each with its own progress line, and adds their rows to `rows` in the order of the
    batches' workloads. `settings` are run_workload's full, max_runs, budget and timeout. Ctrl-C raises
    KeyboardInterrupt with the rows measured so far in `rows`, the ones in progress marked
    interrupted."""
    found = []
    remote_lanes = [name for name in lanes if name != HERE]
    context = progress.lanes(list(lanes)) if len(lanes) > 1 else contextlib.nullcontext()
    errors = []

    def lane(name):
        try:
            _run_lane(name, lanes[name], settings, found)
        except KeyboardInterrupt:
            pass
        except BaseException as e:  # noqa: B036 - handed to the main thread, raised there
            errors.append(e)
            STOP.set()

    STOP.clear()
    interrupted = False
    try:
        with context:
            threads = [_start(lane, name) for name in remote_lanes]
            try:
                if HERE in lanes:
                    _run_lane(HERE, lanes[HERE], settings, found)
                _join(threads)
            except KeyboardInterrupt:
                STOP.set()
                _join(threads)
                interrupted = True
    finally:
        progress.lane(None)
        rows += [row for _, row in sorted(found, key=lambda f: f[0])]
    if errors:
        raise errors[0]
    if interrupted or STOP.is_set():
        raise KeyboardInterrupt
