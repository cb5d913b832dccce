"""Where a series' counts of instructions changed, run by run: an exact rule, not the step
flags' statistics, since no state of the machine moves a count.

The model: a run's counts are those of its counted runs. A program whose count does not move
from run to run (one thread) gives one count per build, and any change of it is the build's:
a run changed the count when its count differs from the last counted run's before it. A
threaded program's counts move a little with how its threads met; a run changed them when its
counts and the last run's lie apart by more than either run's own counts spread: the
gap between the two ranges is wider than the wider range. Counts that move in one run and not in
the other are held to the same rule. The limit: a threaded program's change smaller than its
own spread is not flagged here; the comparisons of `run --baseline` judge it over many rounds."""

import statistics
from dataclasses import dataclass


@dataclass(frozen=True)
class CountChange:
    index: int  # the run that changed the counts, among the runs given
    before: float  # the median count of the run before it
    after: float  # and its own

    @property
    def ratio(self):
        return self.after / self.before


def changed(a, b):
    """Whether the counts b lie apart from the counts a by more than either spreads."""
    gap = max(min(b) - max(a), min(a) - max(b))
    return gap > max(max(a) - min(a), max(b) - min(b))


def changes(counts):
    """[CountChange] of a series of runs' counts (a list of counts per run, oldest first)."""
    return [CountChange(i, statistics.median(counts[i - 1]), statistics.median(counts[i]))
            for i in range(1, len(counts)) if changed(counts[i - 1], counts[i])]
