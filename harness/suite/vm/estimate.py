"""The long steps' progress: the time a step has taken and what is left of it, judged by the
time it took the last time on this machine (timings.json in the cache) or, the first time, by
the recipe's guess; the line is rewritten every second while the step runs."""

import contextlib
import json
import os
import sys
import threading
import time

from ..formats import progress
from . import cache

TIMINGS = "timings.json"


def duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    return f"{seconds // 60} min {seconds % 60} s"


def line(what, elapsed, expected):
    """The progress text of a step that has run `elapsed` seconds and is expected to take
    `expected` in all."""
    left = expected - elapsed
    if left >= 1:
        return f"{what}: {duration(elapsed)}, about {duration(left)} left"
    return f"{what}: {duration(elapsed)}, longer than the {duration(expected)} expected"


def _path():
    return os.path.join(cache.directory(), TIMINGS)


def _read():
    try:
        with open(_path(), encoding="utf-8") as f:
            found = json.load(f)
        return found if isinstance(found, dict) else {}
    except (OSError, ValueError):
        return {}


def expected(target, step, guess):
    value = _read().get(f"{target} {step}")
    return value if isinstance(value, (int, float)) and value > 0 else guess


def remember(target, step, seconds):
    found = _read()
    found[f"{target} {step}"] = round(seconds, 1)
    path = _path()
    temporary = path + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600),
              "w", encoding="utf-8") as f:
        json.dump(found, f, indent=1, sort_keys=True)
    os.replace(temporary, path)


class Clock:
    """A step under way: `stage` names what it does now; the line shows the whole step's
    time."""

    def __init__(self, what, expected_seconds):
        self.what, self.expected = what, expected_seconds
        self._stage = ""
        self.started = time.monotonic()

    @property
    def stage(self):
        return self._stage

    @stage.setter
    def stage(self, text):
        self._stage = text
        self.show()

    def elapsed(self):
        return time.monotonic() - self.started

    def show(self):
        what = f"{self.what} ({self.stage})" if self.stage else self.what
        progress.progress(line(what, self.elapsed(), self.expected))


@contextlib.contextmanager
def clock(what, expected_seconds):
    """A Clock whose line is shown at each stage and, on a terminal, every second until the
    block ends."""
    shown = Clock(what, expected_seconds)
    done = threading.Event()

    def tick():
        while sys.stderr.isatty() and not done.wait(1):
            shown.show()

    shown.show()
    thread = threading.Thread(target=tick, daemon=True)
    thread.start()
    try:
        yield shown
    finally:
        done.set()
        thread.join()
        progress.progress_done()
