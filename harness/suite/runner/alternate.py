"""Running the workloads of several builds in alternation: each configuration of a run, and
with --baseline the baseline's builds beside the checkout's. Round by round, every build runs
the workload once, in one order in even rounds and the reverse in odd ones, so that the
machine's state (load, clock, caches) falls on all of them alike and sample i of each comes
from round i (verdicts.py pairs them). Each build's output is verified as in any run; a build
whose output goes wrong stops there, and the others go on."""

from dataclasses import dataclass, field

from ..formats.progress import progress
from ..stats.verdicts import PAIRED_MIN
from . import launch, limits

# Alternated rounds are what a comparison judges: this many where the budget allows, which
# tells 15% from nothing even on a machine loaded six times over (PERFORMANCE.md), and whatever
# the budget, never fewer than the fewest from which the signed-rank test can reach 5% at all.
ROUNDS = 16
MIN_ROUNDS = PAIRED_MIN


@dataclass
class Build:
    """One side of the alternation: a configuration's programs, the checkout's (side None) or
    the baseline's."""
    config: str
    trees: dict  # {target: build tree}
    launchers: dict  # {target: launch.Launcher}
    workloads: dict  # {target: [the workloads whose program the tree has]}
    side: str = None

    def subdirectory(self, target):
        return f"{self.config}/{target}"

    def label(self, row):
        side = f", {self.side}" if self.side else ""
        return (f"running {row['program']} {row['workload']} ({self.config}{side}, "
                f"{row['target']}, {row['how']})")


@dataclass
class Timing:
    """The runs of one workload by one build, as far as they went."""
    build: Build
    target: str
    row: dict
    arguments: list
    expected: str
    samples: list = field(default_factory=list)
    cpu: list = field(default_factory=list)
    problem: str = ""
    first_output: bytes = None
    last: tuple = (0, b"", b"")
    stopped: bool = False
    counts: object = None  # counting.Counts, when the build's launcher counts

    def run_once(self, workload, label, timeout=None):
        target = self.target
        program = launch.program_file(workload.program)
        launcher, tree = self.build.launchers[target], self.build.trees[target]
        progress(label)
        seconds, status, out, errors, used, *counted = launch.execute(
            launcher, tree, self.build.subdirectory(target), program, self.arguments, timeout)
        self.last = (status, out, errors)
        if seconds is None:
            self.problem, self.stopped = errors.decode("latin-1"), True
            return
        self.samples.append(seconds)
        self.cpu.append(used)
        if self.first_output is None:
            self.first_output = out
        self.problem = self.check(workload, status, out, errors, timeout)
        self.stopped = bool(self.problem)
        if self.problem or not self.counts or not self.counts.wanted():
            return
        if launcher.counts_only:
            self.counts.add(counted[0] if counted else None, errors=errors)
            # Its runs are its counts: a side whose count stands still has no more to run.
            self.stopped = len(self.samples) >= launch.MIN_SAMPLES and not self.counts.wanted()
            return
        count = launch.count_once(launcher, tree, program, self.arguments, timeout)
        if count:
            _, status, out, errors, _, instructions = count()
            self.counts.add(instructions, self.check(workload, status, out, errors, timeout),
                            errors)

    def check(self, workload, status, out, errors, timeout):
        if workload.program == "libm":
            return launch.failure(status, "", "", errors, timeout)
        return launch.failure(status, out.decode("latin-1"), self.expected, errors, timeout)

    def rows(self):
        row = dict(self.row)
        if row["program"] == "libm":
            found = launch.libm_rows(row, self.build.trees[self.target], self.problem,
                                     self.first_output, self.last, self.samples, self.cpu,
                                     self.counts)
        else:
            found = [launch.finish(row, "WRONG" if self.problem else "ok", self.problem,
                                   self.samples, self.first_output, self.cpu, self.counts)]
        return [dict(r, side=self.build.side) for r in found]

    def interrupted(self):
        return dict(launch.interrupted_row(dict(self.row), self.samples), side=self.build.side)


def rounds(workload, runs=None):
    """How many rounds a workload alternates: `runs` (--runs) when given, else ROUNDS, or more
    where the workload runs more on its own."""
    return runs or max(workload.runs, ROUNDS)


def run_workload(workload, builds, full=False, max_runs=None, budget=None,
                 timeout=limits.DEFAULT_SECONDS):
    """The rows of one workload on each build that has its program, in the order of the
    builds: `max_runs` rounds, or ROUNDS (more where the workload runs more), stopped once the
    slowest build's runs have taken the budget, but never before MIN_ROUNDS; a run past the
    timeout (seconds) is killed and its build's row is wrong. Ctrl-C raises
    KeyboardInterrupt with `rows` set to the rows as far as they were measured."""
    timings = []
    for build in builds:
        if workload not in build.workloads.get(workload.target, []):
            continue
        tree, launcher = build.trees[workload.target], build.launchers[workload.target]
        row, arguments, expected = launch.workload_row(workload, build.config, tree, launcher,
                                                       full)
        timings.append(Timing(build, workload.target, row, arguments, expected,
                              counts=launch.counted_runs(launcher)))
    count = rounds(workload, max_runs)
    try:
        for i in range(count):
            if i >= MIN_ROUNDS and budget is not None and max(
                    sum(t.samples) for t in timings) > budget:
                break  # the slowest build's runs have taken the budget
            for t in timings if i % 2 == 0 else reversed(timings):
                if not t.stopped:
                    t.run_once(workload, f"{t.build.label(t.row)} {i + 1}/{count}", timeout)
            if all(t.stopped for t in timings):
                break
    except KeyboardInterrupt:
        stop = KeyboardInterrupt()
        stop.rows = [t.interrupted() for t in timings]
        raise stop from None
    return [r for t in timings for r in t.rows()]


def run_all(workloads, builds, rows, full=False, max_runs=None, budget=None,
            timeout=limits.DEFAULT_SECONDS):
    """Adds to rows the rows of every workload on every build, each build's rows together
    and in the order of the workloads; one build alone runs as any run does. On Ctrl-C, rows
    gets what was measured, the workload in progress marked interrupted."""
    if len(builds) == 1:
        build = builds[0]
        for w in workloads:
            if w in build.workloads.get(w.target, []):
                rows += launch.run_workload(w, build.config, build.trees[w.target],
                                            build.launchers[w.target], full, max_runs,
                                            build.subdirectory(w.target), budget, timeout)
        return
    measured = []
    try:
        for w in workloads:
            measured += run_workload(w, builds, full, max_runs, budget, timeout)
    except KeyboardInterrupt as stop:
        rows += _in_build_order(measured + getattr(stop, "rows", []), builds)
        raise KeyboardInterrupt() from None
    rows += _in_build_order(measured, builds)


def _in_build_order(found, builds):
    order = {(b.config, b.side): i for i, b in enumerate(builds)}
    return sorted(found, key=lambda r: order[r["config"], r.get("side")])
