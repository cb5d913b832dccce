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
supported" in a container or virtual machine without one)."""

import os
import shlex
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

from ..paths import BUILD, ROOT
from . import limits, targets

TIME, INSTRUCTIONS = "time", "instructions"
MEASURES = (TIME, INSTRUCTIONS)
PLUGIN_SOURCE = os.path.join(ROOT, "harness", "counter", "count_plugin.c")
PLUGIN = os.path.join(BUILD, "counter", "count_plugin.so")
ENVIRONMENT = {}  # a counted run's: none at all
# The Debian packages that counting needs beyond the targets' own: the C compiler that builds
# the plugin, and qemu-x86_64, which counts this machine's programs.
PACKAGES = ("counting instructions", ["gcc", "qemu-user"])


class CountError(Exception):
    """The plugin could not be built."""


def measures(text):
    """The measures of --measure, "time", "instructions" or both, comma-separated; ValueError
    naming the measures for anything else."""
    chosen = [word.strip() for word in text.split(",")]
    unknown = [word for word in chosen if word not in MEASURES]
    if unknown or not chosen:
        raise ValueError(f"unknown measure {', '.join(map(repr, unknown)) or repr(text)} "
                         f"(measures: {', '.join(MEASURES)}, or both as time,instructions)")
    return tuple(m for m in MEASURES if m in chosen)


def plugin():
    """The plugin's path, built for this machine when it is missing or older than its source;
    CountError when it cannot be."""
    if (os.path.exists(PLUGIN)
            and os.path.getmtime(PLUGIN) >= os.path.getmtime(PLUGIN_SOURCE)):
        return PLUGIN
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        raise CountError("counting instructions needs a C compiler to build its plugin: "
                         "apt-get install gcc")
    os.makedirs(os.path.dirname(PLUGIN), exist_ok=True)
    # Built beside its place and renamed into it, so that another suite never loads half of it.
    handle, made = tempfile.mkstemp(prefix=".count_plugin.", suffix=".so",
                                    dir=os.path.dirname(PLUGIN))
    os.close(handle)
    try:
        r = subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", made, PLUGIN_SOURCE],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise CountError("the counting plugin does not build: "
                             + (r.stderr.strip().splitlines() or ["no message"])[0])
        os.replace(made, PLUGIN)
    finally:
        if os.path.exists(made):
            os.remove(made)
    return PLUGIN


@dataclass(frozen=True)
class Counter:
    """The emulator that counts a target's programs, its processor pinned, or why there is
    none (`unavailable`)."""
    command: tuple = ()
    unavailable: str = None

    @property
    def how(self):
        """How a row was counted, as results keep it: the emulator, its processor and the
        fixed environment."""
        return f"{shlex.join(self.command)}, plugin count_plugin, env -i, ./PROGRAM"


def counter(target, session=None):
    """The Counter of a target's programs, here; on a remote host counting is not offered."""
    if session is not None:
        return Counter(unavailable=f"not counted on {session.host}: instructions are counted "
                                   "under this machine's emulator only")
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
