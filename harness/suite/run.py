"""Running the programs: the launcher of each target, timing, verifying and the table."""

import os
import statistics
import subprocess
import time
from functools import lru_cache

from .paths import BUILD
from .progress import progress
from .workloads import RUN_BUDGET_SECONDS, TARGET_NAMES

EMULATORS = {
    "i386": ["qemu-i386"],
    "armv7": ["qemu-arm", "-L", "/usr/arm-linux-gnueabi"],
}


@lru_cache(maxsize=None)
def launcher(target):
    """The command prefix that runs a program of the target here, and how it runs."""
    if target == "x86_64":
        return [], "native"
    probe = {"i386": "greet", "armv7": "libm_check"}[target]
    path = os.path.join(BUILD, target, probe)
    try:
        subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [], "native"
    except OSError:
        return EMULATORS[target], "emulated"


def run_once(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, r


def first_difference(actual, expected):
    a, e = actual.split("\n"), expected.split("\n")
    for i in range(max(len(a), len(e))):
        x = a[i] if i < len(a) else "<missing>"
        y = e[i] if i < len(e) else "<missing>"
        if x != y:
            return f"line {i + 1}: {x!r}, expected {y!r}"
    return "output differs"


def run_workload(workload, full):
    """The rows of one workload: one per program, two for the ARM modules."""
    program, target, quick, full_native, full_emulated, expected_of, runs = workload
    prefix, how = launcher(target)
    argument = quick
    if full:
        argument = full_native if how == "native" else full_emulated
    result = {"program": program, "target": TARGET_NAMES[target], "how": how,
              "workload": "" if argument is None else str(argument)}
    if program == "libm":
        return run_libm(result, prefix)
    path = os.path.join(BUILD, target, program)
    cmd = prefix + [path] + ([] if argument is None else [str(argument)])
    expected = expected_of(argument)
    times = []
    for i in range(runs):
        if sum(times) > RUN_BUDGET_SECONDS:
            break  # a long workload's median comes from the runs that fit its budget
        progress(f"running {program} {result['workload']} ({result['target']}, {how}) "
                 f"{i + 1}/{runs}")
        seconds, r = run_once(cmd)
        times.append(seconds)
        output = r.stdout.decode("latin-1")
        if r.returncode != 0 or output != expected:
            problem = (first_difference(output, expected) if output != expected
                       else f"exit status {r.returncode}")
            result.update(result="WRONG", detail=problem, seconds=statistics.median(times),
                          runs=len(times))
            return [result]
    result.update(result="ok", detail="", seconds=statistics.median(times), runs=len(times))
    return [result]


def run_libm(result, prefix):
    """widemath and hexval are object modules: one check program exercises both, and each
    module's row shows the cases of its own functions."""
    path = os.path.join(BUILD, "armv7", "libm_check")
    progress(f"running the checks of widemath and hexval ({result['target']}, {result['how']})")
    seconds, r = run_once(prefix + [path])
    lines = (r.stdout + r.stderr).decode("latin-1").strip().split("\n")
    failures = [line for line in lines if line.startswith("FAIL")]
    rows = []
    for module, own in (("widemath", lambda f: "__libm_hexval" not in f),
                        ("hexval", lambda f: "__libm_hexval" in f)):
        mine = [f for f in failures if own(f)]
        ok = r.returncode == 0 or (failures and not mine)
        detail = mine[0] if mine else ("" if ok else lines[0])
        rows.append(dict(result, program=module, result="ok" if ok else "WRONG",
                         detail=detail, seconds=seconds))
    return rows


def present(workload):
    program, target = workload[0], workload[1]
    name = "libm_check" if program == "libm" else program
    return os.path.exists(os.path.join(BUILD, target, name))


def format_seconds(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.3f} s"


def print_table(results):
    headers = ["program", "target", "how", "workload", "result", "median time", "runs"]
    rows = [[r["program"], r["target"], r["how"], r["workload"],
             r["result"] + (f" ({r['detail']})" if r["detail"] else ""),
             format_seconds(r["seconds"]), str(r.get("runs", 1))] for r in results]
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)))
