"""Running the programs: how each target's programs are launched (natively, under the
target's emulator, under a run-under command, on a remote host), timing, verifying, and
the table."""

import hashlib
import os
import shlex
import statistics
import subprocess
import time
from dataclasses import dataclass
from functools import lru_cache

from . import build
from .progress import progress
from .sizes import sizes
from .workloads import RUN_BUDGET_SECONDS, TARGET_NAMES

EMULATORS = {
    "i386": ["qemu-i386"],
    "armv7": ["qemu-arm", "-L", "/usr/arm-linux-gnueabi"],
}
TIMER = "suite_timer"


@dataclass(frozen=True)
class Launcher:
    """What runs a target's programs: a command in front of the program (an emulator or a
    run-under command; none natively), here or on a remote session."""
    prefix: tuple = ()
    session: object = None

    @property
    def how(self):
        under = shlex.join(self.prefix)
        if self.session:
            return f"ssh {self.session.host}" + (" " + under if under else "")
        return under or "native"

    @property
    def native(self):
        return not self.prefix


@lru_cache(maxsize=None)
def runs_here(path):
    """Whether this machine executes the program at path itself."""
    try:
        subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except OSError:
        return False


def launcher(tree, target, run_under=None, session=None):
    """The launcher of a target: the run-under command if one is given; on a remote host
    the program itself; here the program itself when this machine runs the target, its
    emulator otherwise."""
    prefix = tuple(run_under or ())
    if prefix or session:
        return Launcher(prefix, session)
    if target == "x86_64" or runs_here(os.path.join(tree, TIMER)):
        return Launcher()
    return Launcher(tuple(EMULATORS[target]))


def execute(launcher, tree, subdirectory, name, arguments):
    """One timed run: (seconds, exit status, standard output, standard error); seconds is
    None when a remote run did not report."""
    if launcher.session:
        return launcher.session.run(subdirectory, list(launcher.prefix) + ["./" + name]
                                    + arguments)
    start = time.perf_counter()
    r = subprocess.run(list(launcher.prefix) + [os.path.join(tree, name)] + arguments,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, r.returncode, r.stdout, r.stderr


def first_difference(actual, expected):
    a, e = actual.split("\n"), expected.split("\n")
    for i in range(max(len(a), len(e))):
        x = a[i] if i < len(a) else "<missing>"
        y = e[i] if i < len(e) else "<missing>"
        if x != y:
            return f"line {i + 1}: {x!r}, expected {y!r}"
    return "output differs"


def program_file(program):
    return "libm_check" if program == "libm" else program


def finish(row, result, detail, samples, output):
    row.update(result=result, detail=detail, samples=samples,
               seconds=statistics.median(samples) if samples else None, runs=len(samples),
               output_sha256=None if output is None else hashlib.sha256(output).hexdigest())
    return row


def run_workload(workload, config, tree, launcher, full=False, max_runs=None, subdirectory=""):
    """The rows of one workload: one per program, two for the ARM modules."""
    program, target, quick, full_sized, expected_of, runs = workload
    argument = (full_sized if full else quick)[0 if launcher.native else 1]
    row = {"config": config, "program": program, "target": TARGET_NAMES[target],
           "how": launcher.how, "workload": "" if argument is None else str(argument),
           "build_seconds": build.build_seconds(tree)}
    arguments = [] if argument is None else [str(argument)]
    if program == "libm":
        return run_libm(row, tree, launcher, subdirectory)
    row.update(sizes(os.path.join(tree, program)))
    expected = expected_of(argument)
    samples = []
    first_output = None
    for i in range(min(runs, max_runs or runs)):
        if sum(samples) > RUN_BUDGET_SECONDS:
            break  # a long workload's median comes from the runs that fit its budget
        progress(f"running {program} {row['workload']} ({config}, {row['target']}, "
                 f"{row['how']}) {i + 1}/{runs}")
        seconds, status, out, errors = execute(launcher, tree, subdirectory, program,
                                               arguments)
        if seconds is None:
            return [finish(row, "WRONG", errors.decode("latin-1"), samples, first_output)]
        samples.append(seconds)
        if first_output is None:
            first_output = out
        output = out.decode("latin-1")
        if status != 0 or output != expected:
            problem = (first_difference(output, expected) if output != expected
                       else f"exit status {status}")
            return [finish(row, "WRONG", problem, samples, first_output)]
    return [finish(row, "ok", "", samples, first_output)]


def run_libm(row, tree, launcher, subdirectory):
    """widemath and hexval are object modules: one check program exercises both, and each
    module's row shows the cases of its own functions."""
    progress(f"running the checks of widemath and hexval ({row['config']}, {row['target']}, "
             f"{row['how']})")
    seconds, status, out, errors = execute(launcher, tree, subdirectory, "libm_check", [])
    lines = (out + errors).decode("latin-1").strip().split("\n")
    failures = [line for line in lines if line.startswith("FAIL")]
    rows = []
    for module, own in (("widemath", lambda f: "__libm_hexval" not in f),
                        ("hexval", lambda f: "__libm_hexval" in f)):
        mine = [f for f in failures if own(f)]
        ok = seconds is not None and (status == 0 or (failures and not mine))
        detail = mine[0] if mine else ("" if ok else lines[0])
        module_row = dict(row, program=module, **sizes(os.path.join(tree, module + ".o")))
        rows.append(finish(module_row, "ok" if ok else "WRONG", detail,
                           [] if seconds is None else [seconds], out))
    return rows


def present(workload, tree):
    return os.path.exists(os.path.join(tree, program_file(workload[0])))


def files_to_copy(workloads, tree, timer_tree):
    """The programs of the workloads and the timing helper."""
    return ([os.path.join(tree, program_file(w[0])) for w in workloads]
            + [os.path.join(timer_tree, TIMER)])


def format_seconds(s):
    if s is None:
        return "-"
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.3f} s"


def format_bytes(n):
    if n is None:
        return "-"
    return f"{n} B" if n < 1024 else f"{n / 1024:.1f} KiB"


def print_table(results):
    headers = ["config", "program", "target", "how", "workload", "result", "median time",
               "runs", "size", ".text", "build"]
    rows = [[r["config"], r["program"], r["target"], r["how"], r["workload"],
             r["result"] + (f" ({r['detail']})" if r["detail"] else ""),
             format_seconds(r["seconds"]), str(r["runs"]), format_bytes(r["size_bytes"]),
             format_bytes(r["text_bytes"]),
             "-" if r["build_seconds"] is None else f"{r['build_seconds']:.0f} s"]
            for r in results]
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
