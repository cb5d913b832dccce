"""Counting the instructions a program executes in user space, its C library and loader
included (--measure instructions): under qemu's user-mode emulator with the suite's plugin
(harness/counter/count_plugin.c, built here for this machine), on every target, this machine's
own too (x86-64 under qemu-x86_64), so that a count means the same thing everywhere. No load
moves a count: a single-threaded program executes the same instructions on every run, and a
threaded one (relay) differs only by how its threads met.

What else moves it is fixed: the emulated processor is pinned per target (COUNTER in
cmake/targets.cmake), since the C library picks its string routines by the processor; and a
counted run gets an empty environment and runs as ./PROGRAM from the program's own directory,
since the environment and the program's path lie on the stack, whose layout moves with them.
This machine has no instruction counter of its own to offer instead (perf stat says "not
supported" in a container or virtual machine without one). A remote board is counted by its own
hardware counter, `perf stat -e instructions:u`, where perf is installed there and the counter
works (asked once per board), each timed run followed by a counted one in an empty
environment; elsewhere its rows say why they have no counts."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

from ..paths import BUILD, ROOT
from . import build, limits, targets

TIME, INSTRUCTIONS = "time", "instructions"
MEASURES = (TIME, INSTRUCTIONS)
PLUGIN_SOURCE = os.path.join(ROOT, "harness", "counter", "count_plugin.c")
PLUGIN = os.path.join(BUILD, "counter", "count_plugin.so")
ENVIRONMENT = {}  # a counted run's: none at all
# The Debian packages that counting needs beyond the targets' own: the C compiler that builds
# the plugin, and qemu-x86_64, which counts this machine's programs.
PACKAGES = ("counting instructions", ["gcc", "qemu-user"])


def measures(text):
    """The measures of --measure, "time", "instructions" or both, comma-separated; ValueError
    naming the measures for anything else."""
    chosen = [word.strip() for word in text.split(",")]
    unknown = list(dict.fromkeys(word for word in chosen if word not in MEASURES))
    if unknown:
        raise ValueError(f"unknown measure {', '.join(map(repr, unknown))} "
                         f"(measures: {', '.join(MEASURES)}, or both as time,instructions)")
    return tuple(m for m in MEASURES if m in chosen)


def plugin():
    """The plugin's path, built for this machine when it is missing or older than its source;
    build.HostBuildError when it cannot be."""
    return build.for_this_machine(PLUGIN_SOURCE, PLUGIN, ["-shared", "-fPIC"],
                                  "the counting plugin")


@dataclass(frozen=True)
class Counter:
    """What counts a target's programs: the emulator with its processor pinned, or on a remote
    board its perf (`perf`, its path there); or why there is none (`unavailable`)."""
    command: tuple = ()
    unavailable: str = None
    perf: str = None

    @property
    def how(self):
        """How a row was counted, as results keep it: the emulator, its processor and the
        fixed environment, or the board's counter."""
        if self.perf:
            return "perf stat -e instructions:u (the board's hardware counter), env -i, ./PROGRAM"
        return f"{shlex.join(self.command)}, plugin count_plugin, env -i, ./PROGRAM"


PERF_PROBE = ("command -v perf >/dev/null 2>&1 || { echo 'no perf'; exit 0; }; "
              "command -v perf; perf stat -x, -e instructions:u true 2>&1")
# perf stat -x, prints "COUNT,UNIT,EVENT,..." on standard error; "<not supported>" or "<not
# counted>" in place of the count where the counter does not work.
PERF_LINE = re.compile(rb"^(\d+),[^,\n]*,instructions:u(?:,|$)", re.MULTILINE)
_boards = {}  # {host: Counter}, each board asked once


def board_counter(session):
    """The Counter of a remote board: its perf where that counts instructions there."""
    if session.host not in _boards:
        try:
            r = session.ssh(PERF_PROBE, timeout=60)
            said = r.stdout
        except subprocess.TimeoutExpired:
            said = b""
        _boards[session.host] = perf_counter(session.host, said)
    return _boards[session.host]


def perf_counter(host, said):
    """The Counter that the probe's output (PERF_PROBE) on host tells of."""
    lines = said.decode("latin-1").splitlines()
    if lines[:1] == ["no perf"]:
        return Counter(unavailable=f"not counted on {host}: perf is not installed there "
                                   "(Debian's linux-perf)")
    if len(lines) < 2 or not lines[0].startswith("/") or not PERF_LINE.search(said):
        return Counter(unavailable=f"not counted on {host}: perf stat -e instructions:u does "
                                   "not count there (no hardware counter it can use)")
    return Counter(perf=lines[0])


def perf_count(errors):
    """The count perf stat printed last on standard error, or None."""
    found = PERF_LINE.findall(errors)
    return int(found[-1]) if found else None


def run_on_board(counter, launcher, subdirectory, program, arguments, timeout=None):
    """One counted run on a remote board, by its perf, as run() gives it."""
    seconds, status, out, errors, used = launcher.session.run(
        subdirectory, ["env", "-i", counter.perf, "stat", "-x,", "-e", "instructions:u", "--"]
        + list(launcher.prefix) + ["./" + program] + list(arguments), timeout)
    return seconds, status, out, errors, used, perf_count(errors)


def counter(target, session=None):
    """The Counter of a target's programs: here its emulator, on a remote board its perf."""
    if session is not None:
        return board_counter(session)
    command = targets.table()[target].counter
    if not command:
        return Counter(unavailable=f"not counted: {target} names no COUNTER in "
                                   "cmake/targets.cmake")
    if not shutil.which(command[0]):
        return Counter(unavailable=f"not counted: {command[0]} is not installed "
                                   "(apt-get install qemu-user)")
    return Counter(tuple(command))


def read_count(path):
    """The count the plugin wrote, or None when it wrote none (the program was killed)."""
    try:
        with open(path) as f:
            words = f.read().split()
    except OSError:
        return None
    if len(words) == 2 and words[0] == "instructions" and words[1].isdigit():
        return int(words[1])
    return None


def run(counter, tree, program, arguments, timeout=None):
    """One counted run of the program in the tree: (seconds, exit status, standard output,
    standard error, processor usage, instructions or None), as launch.execute gives the rest.
    The plugin's arguments are separated by commas, so a path with a comma reaches it through
    a link in a directory of this run's own."""
    with tempfile.TemporaryDirectory(prefix="suite-count-") as scratch:
        library = plugin()
        if "," in library:
            os.symlink(library, os.path.join(scratch, "count_plugin.so"))
            library = os.path.join(scratch, "count_plugin.so")
        out = os.path.join(scratch, "count")
        argv = ([shutil.which(counter.command[0])] + list(counter.command[1:])
                + ["-plugin", f"{library},out={out}", "./" + program] + list(arguments))
        try:
            seconds, status, stdout, errors, used = limits.run(argv, timeout, cwd=tree,
                                                               env=ENVIRONMENT)
        except OSError as e:
            return 0.0, 127, b"", f"{argv[0]}: {e.strerror}".encode(), None, None
        return seconds, status, stdout, errors, used, read_count(out)


# Equal counts after which a workload is counted no more: a program whose count does not move
# from run to run needs no more runs to show it. Counts that move are taken on every run.
SAME_COUNTS = 3


@dataclass
class Counts:
    """The counted runs of one workload by one build: their instructions, or why it has none."""
    counter: Counter
    instructions: list = field(default_factory=list)
    problem: str = None

    def wanted(self):
        """Whether the next run is to be counted."""
        return not self.problem and not self.counter.unavailable and not (
            len(self.instructions) >= SAME_COUNTS and len(set(self.instructions)) == 1)

    def add(self, count, problem="", errors=b""):
        """A counted run's count, or None; problem: what was wrong with its output."""
        if problem:
            self.problem = f"not counted: the counted run went wrong: {problem}"
        elif count is None:
            said = [line for line in errors.decode("latin-1").splitlines() if line.strip()]
            self.problem = ("not counted: the emulator wrote no count"
                            + (f" ({said[0].strip()[:200]})" if said else ""))
        else:
            self.instructions.append(count)

    def fields(self):
        """What a row keeps of them: `instructions` (a count per counted run, or None),
        `counted_by` (how) and `not_counted` (why not, or None)."""
        why = self.counter.unavailable or self.problem
        return {"instructions": None if why or not self.instructions else list(self.instructions),
                "counted_by": None if self.counter.unavailable else self.counter.how,
                "not_counted": why or None}
