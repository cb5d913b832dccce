"""The helper that starts every program run on this machine (harness/timer/local_timer.c, built
here for this machine, statically so that it starts fast and small): it starts the program,
waits for it and reports on a pipe of its own how it ended, its time and its processor and
memory use. A program started by the driver itself would have the driver's memory (tens of
MiB) in its peak, which the kernel counts up to its exec; started by the helper, its peak is
its own. The time is the helper's, from the program's start to its end, as a board's timing
helper takes it."""

import os
from dataclasses import dataclass

from ..paths import BUILD, ROOT
from . import build

SOURCE = os.path.join(ROOT, "harness", "timer", "local_timer.c")
PROGRAM = os.path.join(BUILD, "timer", "local_timer")


def path():
    """The helper's path, built when it is missing or older than its source;
    build.HostBuildError when it cannot be."""
    return build.for_this_machine(SOURCE, PROGRAM, ["-static", "-Wall", "-Wextra"],
                                  "the timing helper of local runs")


@dataclass(frozen=True)
class Report:
    """What the helper reported of one run: the error that kept the program from starting (0
    when it started), its wait status, its wall and processor seconds and its peak resident
    memory in bytes."""
    error: int
    status: int
    seconds: float
    user: float
    system: float
    peak: int


def parse(data):
    """The Report of the helper's line, or None when it wrote no whole line (it was killed)."""
    words = data.decode("ascii", "replace").split()
    if not data.endswith(b"\n") or len(words) != 6:
        return None
    try:
        error, status, peak = int(words[0]), int(words[1]), int(words[5])
        seconds, user, system = float(words[2]), float(words[3]), float(words[4])
    except ValueError:
        return None
    # ru_maxrss is in KiB on Linux.
    return Report(error, status, seconds, user, system, peak * 1024)
