"""What ./suite bench measures: a program's wall time, or one benchmark of a Google Benchmark
binary. Paths are relative to the host build tree the measures are taken in.

A measure has `missing(tree)` (the files not built) and `sample(tree, prefix)` (one
measurement in seconds per unit of work, or None with a reason when the output is wrong;
`prefix` is the command that runs the program, empty for a direct run)."""

import json
import os
import re
import subprocess
import tempfile
import time


def missing_files(tree, path):
    full = os.path.join(tree, path)
    return [] if os.path.exists(full) else [full]


class ProcessTime:
    """Wall time of running a program, per unit of work (a step, a hand-off, a run).

    `repeat` runs make one sample, for programs too quick to time once; the first run of a
    sample is checked against the expected standard output."""

    def __init__(self, path, arguments=(), expected=None, units=1, repeat=1):
        self.path = path
        self.arguments = [str(a) for a in arguments]
        self.expected = expected
        self.units = units
        self.repeat = repeat

    def argv(self, tree):
        return [os.path.join(tree, self.path)] + self.arguments

    def missing(self, tree):
        return missing_files(tree, self.path)

    def sample(self, tree, prefix=()):
        argv = list(prefix) + self.argv(tree)
        start = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(self.repeat - 1):
            subprocess.run(argv, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        output = r.stdout.decode("latin-1")
        if r.returncode != 0 or (self.expected is not None and output != self.expected):
            return None, f"{os.path.basename(self.path)}: status {r.returncode}, output {output!r}"
        return seconds / (self.repeat * self.units), ""

    def instructions(self, tree):
        """Instructions of one run, counted by callgrind: the same for the same binary and
        input, whatever else the machine is doing."""
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                           + self.argv(tree), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        found = re.search(r"Collected : (\d+)", r.stderr)
        return int(found.group(1)) if found else None


class BenchmarkTime:
    """Real time per iteration of one benchmark of a Google Benchmark binary, read from its
    JSON output. Standard output goes to /dev/null: some benchmarks print."""

    def __init__(self, path, name, min_time=0.2):
        self.path = path
        self.name = name
        self.min_time = min_time

    def missing(self, tree):
        return missing_files(tree, self.path)

    def sample(self, tree, prefix=()):
        times = run_benchmarks(os.path.join(tree, self.path), "^" + re.escape(self.name) + "$",
                               self.min_time, prefix)
        if self.name not in times:
            return None, f"{os.path.basename(self.path)} did not run {self.name}"
        return times[self.name], ""


TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def run_benchmarks(path, pattern, min_time, prefix=()):
    """{benchmark name: seconds per iteration} of the benchmarks matching the pattern."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out.json")
        subprocess.run(list(prefix) + [path, f"--benchmark_filter={pattern}",
                                       f"--benchmark_min_time={min_time}",
                                       f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(out):
            return {}
        with open(out) as f:
            data = json.load(f)
    return {b["name"]: b["real_time"] * TIME_UNITS[b["time_unit"]]
            for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"}
