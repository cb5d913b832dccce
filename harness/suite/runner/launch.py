"""Running the programs: how each target's programs are launched (natively, under the
target's emulator, under a run-under command, on a remote host), timing, verifying, and
the table."""

import hashlib
import os
import shlex
import signal
import statistics
import subprocess
import time
from dataclasses import dataclass
from functools import lru_cache

from ..formats import units
from ..formats.progress import progress
from . import build, counting, limits, targets
from .sizes import sizes
from .workloads import LIBM_CHECK, LIBM_MODULES, MIN_SAMPLES, RUN_BUDGET_SECONDS

TIMER = "suite_timer"


@dataclass(frozen=True)
class Launcher:
    """What runs a target's programs: a command in front of the program (an emulator or a
    run-under command; none natively), here or on a remote session."""
    prefix: tuple = ()
    session: object = None
    counter: counting.Counter = None  # what counts the instructions of its runs, if anything
    counts_only: bool = False  # its runs are the counted runs themselves: instructions alone

    @property
    def how(self):
        if self.counts_only:
            return f"{shlex.join(self.counter.command)} (counting)"
        under = shlex.join(self.prefix)
        if self.session:
            return f"ssh {self.session.host}" + (" " + under if under else "")
        return under or "native"

    @property
    def native(self):
        # A suite's virtual machine is emulated whole: its programs get emulated workloads, and
        # so do programs counted under an emulator.
        return (not self.prefix and not getattr(self.session, "emulator", None)
                and not self.counts_only)


@lru_cache(maxsize=None)
def runs_here(path):
    """Whether this machine executes the program at path itself."""
    try:
        subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except OSError:
        return False


def launcher(tree, target, run_under=None, session=None, measures=(counting.TIME,)):
    """The launcher of a target: the run-under command if one is given; on a remote host
    the program itself; here the program itself when this machine runs the target, its
    emulator otherwise. With instructions among the measures, it has the target's counter;
    with instructions alone its runs are the counted ones, where the target has a counter."""
    counter = counting.counter(target, session) if counting.INSTRUCTIONS in measures else None
    # A board counts by its perf, each timed run followed by a counted one.
    if counter and not counter.unavailable and counting.TIME not in measures and not session:
        return Launcher(counter=counter, counts_only=True)
    prefix = tuple(run_under or ())
    if prefix or session:
        return Launcher(prefix, session, counter)
    if target == targets.HOST or runs_here(os.path.join(tree, TIMER)):
        return Launcher(counter=counter)
    return Launcher(targets.table()[target].emulator, counter=counter)


class Interrupted(KeyboardInterrupt):
    """Ctrl-C during a workload, with its row as far as it was measured."""

    def __init__(self, row):
        super().__init__()
        self.row = row


def execute(launcher, tree, subdirectory, name, arguments, timeout=None):
    """One timed run: (seconds, exit status, standard output, standard error, (user, system)
    processor seconds of the program and of what ran it, or None); seconds is None when a
    remote run did not report. A status below 0 is the signal that ended the program; 127
    says the launcher could not be started; limits.TIMED_OUT that the run was killed, with
    its children, at the timeout (seconds), and limits.TOO_MUCH_OUTPUT for writing more than
    limits.MAX_OUTPUT_BYTES."""
    if launcher.counts_only:
        return counting.run(launcher.counter, tree, name, arguments, timeout)
    if launcher.session:
        return launcher.session.run(subdirectory, list(launcher.prefix) + ["./" + name]
                                    + arguments, timeout)
    argv = list(launcher.prefix) + [os.path.join(tree, name)] + arguments
    start = time.perf_counter()
    try:
        return limits.run(argv, timeout)
    except OSError as e:
        return time.perf_counter() - start, 127, b"", f"{argv[0]}: {e.strerror}".encode(), None


def file_sha256(path):
    """The SHA-256 of a program file, as hex, or None when it cannot be read."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return _sha256_of(path, status.st_size, status.st_mtime_ns)


@lru_cache(maxsize=None)
def _sha256_of(path, size, modified):
    """Once per version of a file: a workload's rows and rounds all ask."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def first_difference(actual, expected):
    a, e = actual.split("\n"), expected.split("\n")
    for i in range(max(len(a), len(e))):
        x = a[i] if i < len(a) else "<missing>"
        y = e[i] if i < len(e) else "<missing>"
        if x != y:
            return f"line {i + 1}: {x!r}, expected {y!r}"
    return "output differs"


def program_file(program):
    return LIBM_CHECK if program == "libm" else program


def status_text(status):
    if status < 0:
        try:
            name = f" ({signal.Signals(-status).name})"
        except ValueError:
            name = ""
        return f"killed by signal {-status}{name}"
    return f"exit status {status}"


def first_line(data):
    lines = [line.strip() for line in data.decode("latin-1").splitlines() if line.strip()]
    return lines[0][:200] if lines else ""


def failure(status, text, expected, errors, timeout=None):
    """Why a run is wrong, or "" when it is right. A run that failed says how it ended and
    what the program or its launcher said on standard error first: an emulator that cannot
    run the program gives its own reason, not an empty output."""
    if status == limits.TIMED_OUT:
        return limits.describe(timeout)
    if status == limits.TOO_MUCH_OUTPUT:
        return limits.describe_output()
    if status != 0:
        said = first_line(errors)
        if said:
            return f"{status_text(status)}: {said}"
        if text != expected:
            return f"{status_text(status)}, {first_difference(text, expected)}"
        return status_text(status)
    return "" if text == expected else first_difference(text, expected)


def finish(row, result, detail, samples, output, cpu=None, counts=None):
    """cpu: the (user, system) processor seconds of each sample, with its peak resident memory
    in bytes where it was measured, or None where a run did not report them. counts: the
    Counts of the workload's counted runs, when it was counted."""
    times = cpu if cpu and len(cpu) == len(samples) and None not in cpu else None
    peaks = times and all(len(t) > 2 and t[2] is not None for t in times)
    row.update(result=result, detail=detail, samples=samples,
               user_seconds=[t[0] for t in times] if times else None,
               system_seconds=[t[1] for t in times] if times else None,
               peak_rss_bytes=[t[2] for t in times] if peaks else None,
               seconds=statistics.median(samples) if samples else None, runs=len(samples),
               output_sha256=None if output is None else hashlib.sha256(output).hexdigest())
    row.update(counts.fields() if counts else {})
    return row


def more_runs(taken, spent, count, budget):
    """Whether a workload runs again after `taken` runs that took `spent` seconds."""
    # A long workload's median comes from the runs that fit its budget.
    return taken < count and not (taken >= MIN_SAMPLES and spent > budget)


def time_left(samples, count, budget):
    """The time a workload's runs still take, from this one on: the runs its count and budget
    leave, each at the median of the runs so far; None before the first run."""
    if not samples:
        return None
    median = statistics.median(samples)
    taken, spent = len(samples), sum(samples)
    while more_runs(taken, spent, count, budget):
        taken, spent = taken + 1, spent + median
    return (taken - len(samples)) * median


def timed_runs(label, count, budget, run_once, check, samples, cpu=None, counts=None,
               count_once=None):
    """Runs run_once() up to count times, appending each run's seconds to samples (and its
    processor seconds to cpu, when given), and returns (problem, first standard output, the
    last run's (status, output, errors)). check(status, output, errors) says what is wrong
    with a run, "" when nothing. Runs stop once their time is past the budget, never before
    MIN_SAMPLES runs, and at the first wrong run: a wrong run's samples stop at that run.
    The progress line shows the time the runs left should take.

    counts (counting.Counts): the workload's counted runs. Each right run is followed by a
    counted one from count_once() while counts wants more; without count_once the runs are
    counted runs themselves (run_once gives the count last), and stop when counts wants no
    more."""
    first_output = None
    last = (0, b"", b"")
    alone = counts is not None and count_once is None
    for i in range(count):
        if not more_runs(i, sum(samples), count, budget) or (
                alone and i >= MIN_SAMPLES and not counts.wanted()):
            break
        left = time_left(samples, count, budget)
        progress(f"{label} {i + 1}/{count}"
                 + (f", about {units.duration(left)} left" if left and left >= 1 else ""))
        seconds, status, out, errors, used, *counted = run_once()
        last = (status, out, errors)
        if seconds is None:
            return errors.decode("latin-1"), first_output, last
        samples.append(seconds)
        if cpu is not None:
            cpu.append(used)
        if first_output is None:
            first_output = out
        problem = check(status, out, errors)
        if problem:
            return problem, first_output, last
        if alone and counts.wanted():
            counts.add(counted[0] if counted else None, errors=errors)
        elif count_once and counts.wanted():
            _, status, out, errors, _, instructions = count_once()
            counts.add(instructions, check(status, out, errors), errors)
    return "", first_output, last


def counted_runs(launcher):
    """A workload's Counts, when its launcher counts; None otherwise."""
    return counting.Counts(launcher.counter) if launcher.counter else None


def count_once(launcher, tree, name, arguments, timeout, subdirectory=""):
    """The counted run that follows a timed one, when the launcher counts beside timing; None
    when its runs are counted themselves or not at all."""
    if not launcher.counter or launcher.counts_only or launcher.counter.unavailable:
        return None
    if launcher.session:
        return lambda: counting.run_on_board(launcher.counter, launcher, subdirectory, name,
                                             arguments, timeout)
    return lambda: counting.run(launcher.counter, tree, name, arguments, timeout)


def run_workload(workload, config, tree, launcher, full=False, max_runs=None, subdirectory="",
                 budget=RUN_BUDGET_SECONDS, timeout=None):
    """The rows of one workload: one per program, two for the ARM modules. A run longer
    than timeout (seconds) is killed and the row is wrong. Ctrl-C raises Interrupted with the
    row as far as it was measured."""
    program, runs = workload.program, workload.runs
    row, arguments, expected = workload_row(workload, config, tree, launcher, full)
    count = min(runs, max_runs or runs)
    samples, cpu, counts = [], [], counted_runs(launcher)
    try:
        if program == "libm":
            return run_libm(row, tree, launcher, subdirectory, count, budget, samples, cpu,
                            timeout, counts)
        problem, first_output, _ = timed_runs(
            f"running {program} {row['workload']} ({config}, {row['target']}, {row['how']})",
            count, budget,
            lambda: execute(launcher, tree, subdirectory, program, arguments, timeout),
            lambda status, out, errors: failure(status, out.decode("latin-1"), expected,
                                                errors, timeout),
            samples, cpu, counts,
            count_once(launcher, tree, program, arguments, timeout, subdirectory))
    except KeyboardInterrupt:
        raise Interrupted(interrupted_row(row, samples)) from None
    return [finish(row, "WRONG" if problem else "ok", problem, samples, first_output, cpu,
                   counts)]


def workload_row(workload, config, tree, launcher, full=False):
    """(the row of a workload before it runs, the program's arguments, its expected output or
    None for the ARM modules' check program)."""
    program, target, quick, full_sized, expected_of, _ = workload
    argument = (full_sized if full else quick)[0 if launcher.native else 1]
    row = {"config": config, "program": program, "target": targets.label(target),
           "how": launcher.how, "workload": "" if argument is None else str(argument),
           "build_seconds": build.build_seconds(tree), "timed": program,
           "program_sha256": file_sha256(os.path.join(tree, program_file(program)))}
    if program == "libm":
        return row, [], None
    row.update(sizes(os.path.join(tree, program)))
    return row, [] if argument is None else [str(argument)], expected_of(argument)


def interrupted_row(row, samples):
    if row["program"] == "libm":
        row["program"] = ", ".join(LIBM_MODULES)
    row.setdefault("size_bytes", None)
    row.setdefault("text_bytes", None)
    return finish(row, "interrupted", "", samples, None)


def run_libm(row, tree, launcher, subdirectory, count, budget, samples, cpu=None,
             timeout=None, counts=None):
    """widemath and hexval are object modules: one check program exercises both, and each
    module's row shows the cases of its own functions; both rows share its timing."""
    problem, first_output, last = timed_runs(
        f"running the checks of widemath and hexval ({row['config']}, {row['target']}, "
        f"{row['how']})", count, budget,
        lambda: execute(launcher, tree, subdirectory, LIBM_CHECK, [], timeout),
        lambda status, out, errors: failure(status, "", "", errors, timeout), samples, cpu,
        counts, count_once(launcher, tree, LIBM_CHECK, [], timeout, subdirectory))
    return libm_rows(row, tree, problem, first_output, last, samples, cpu, counts)


def libm_rows(row, tree, problem, first_output, last, samples, cpu=None, counts=None):
    """The rows of widemath and hexval from the runs of their check program."""
    status, out, errors = last
    lines = (out + errors).decode("latin-1").strip().split("\n")
    failures = [line for line in lines if line.startswith("FAIL")]
    rows = []
    for module, own in zip(LIBM_MODULES, (lambda f: "__libm_hexval" not in f,
                                          lambda f: "__libm_hexval" in f)):
        mine = [f for f in failures if own(f)]
        # A check stopped at its limit did not get to every case of either module.
        ok = not problem or (failures and not mine
                             and status not in (limits.TIMED_OUT, limits.TOO_MUCH_OUTPUT))
        detail = mine[0] if mine else ("" if ok else problem)
        module_row = dict(row, program=module, timed=LIBM_CHECK,
                          **sizes(os.path.join(tree, module + ".o")))
        rows.append(finish(module_row, "ok" if ok else "WRONG", detail, list(samples),
                           first_output, cpu, counts))
    return rows


def present(workload, tree):
    return os.path.exists(os.path.join(tree, program_file(workload[0])))


def files_to_copy(workloads, tree, timer_tree):
    """The programs of the workloads and the timing helper."""
    return ([os.path.join(tree, program_file(w[0])) for w in workloads]
            + [os.path.join(timer_tree, TIMER)])
