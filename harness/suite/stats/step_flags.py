"""Steps flagged as they come: after each recorded run, whether the time of a measurement left
the level of its runs before, judged against how much its runs differ from one another.

The model. A series is the runs of one measurement (a program, target, workload and
configuration, run one way), oldest first; a wrong run is no timing and is left out. A run's
level is the Hodges-Lehmann pseudo-median of the logarithms of its samples. Between two steps the
levels scatter about the build's level by the run-to-run noise, independently from run to run:
each run meets the machine in a state of its own, and its samples measure that state with an
error of their own. A step moves the build's level at one run and keeps it there.

The yardstick. The noise between runs, sigma, is the series' own: the root mean square of the
differences between neighbouring runs' levels, over every run before the runs tested, divided by
the square root of 2; a difference counts for at most WINSORIZE times their median, so that a
step or one odd run, which make one or two large differences, do not swell it. sigma is never
taken below the square root of e^2 + RUN_NOISE^2, where e is the error the reference runs' own
samples give their levels (the samples' spread, as verdicts.spread measures it, times the square
root of pi / 3n, the pseudo-median's standard error) and RUN_NOISE (2%) what two runs on a quiet
machine differ by: a few runs can look closer to each other than runs are.

The method. After run j, for k = 1, 2 and 3, the last k runs are tested as a new level against
a reference: the up to REFERENCE runs before them, never reaching back across a confirmed step,
and at least MIN_REFERENCE of them. With L the pseudo-median of the k runs' levels and R that of
the reference's m levels, z = (L - R) / (sigma * sqrt(1/k + pi/(3m))). A step is flagged when
|z| > Z and each of the k runs lies more than sigma from R on the same side; it is flagged by the
first run at which a test passes, its first run c being the first of the k. A flag is then
- new while run c is the latest,
- confirmed once a test of two or three runs from c passes (the reference then starts at c),
- cleared when the run after c is not beyond R on the same side by sigma, or when three runs
  from c have been recorded and no test of two or three confirmed it (one odd run);
- pending otherwise.

The limits. A step of about Z sigma or more shows on its first run; with sigma at 3% (runs 2%
apart, five samples a run 5% apart), a 10% step shows by its second run half of the time and by
its third two times in three (the simulated table in docs/results.md); a smaller one may only
show in the change-point search of change_points.py, which looks at the history as a whole. A series
needs MIN_REFERENCE runs before anything can be flagged, and as many after a confirmed step
before the next; a step within its first MIN_REFERENCE runs is left to the change points. Z = 4 keeps false flags to about 1 in 100 series of 30 runs of pure noise. A run
on a loaded machine meets a state unlike the others' and may be flagged for it: the flag says
so. A slow drift is no step and is not flagged.
"""

import math
import statistics
from dataclasses import dataclass

from .verdicts import RUN_NOISE, pseudo_median, spread

Z = 4.0
TESTED = 3  # k = 1, 2, 3
REFERENCE = 12
MIN_REFERENCE = 4
WINSORIZE = 3  # a difference counts for at most this many times their median
NEW, PENDING, CONFIRMED, CLEARED = "new", "pending", "confirmed", "cleared"


@dataclass
class Flag:
    start: int  # c: the index of the first run at the new level
    raised: int  # the index of the run whose test first flagged it
    ratio: float  # the new level over the reference's
    z: float
    sigma: float  # the noise between runs, as a fraction of the level
    reference: int  # runs in the reference
    status: str = NEW
    confirmed: int = None  # the index of the run that confirmed it

    @property
    def slower(self):
        return self.ratio > 1


def level(samples):
    return pseudo_median([math.log(s) for s in samples])


def sampling_error(samples):
    logs = [math.log(s) for s in samples]
    return spread(logs) * math.sqrt(math.pi / (3 * len(logs)))


def noise(levels, errors):
    """sigma of the runs so far, from the differences of neighbouring levels; no less than
    the reference runs' own sampling error with RUN_NOISE beside it."""
    differences = [abs(b - a) for a, b in zip(levels, levels[1:])]
    between = 0.0
    if differences:
        cap = WINSORIZE * statistics.median(differences)
        between = math.sqrt(statistics.fmean(min(d, cap) ** 2 for d in differences) / 2)
    within = statistics.fmean(e * e for e in errors) if errors else 0.0
    return max(between, math.sqrt(within + RUN_NOISE ** 2))


def _test(levels, errors, start, end, segment):
    """(z, sigma, ratio, m) of runs start..end-1 as a new level, or None when the reference is
    too short or the runs do not all lie beyond it by sigma on one side."""
    first = max(segment, start - REFERENCE)
    reference = levels[first:start]
    if len(reference) < MIN_REFERENCE:
        return None
    sigma = noise(levels[:start], errors[first:start])
    tested = levels[start:end]
    r = pseudo_median(reference)
    offsets = [x - r for x in tested]
    if not (all(o > sigma for o in offsets) or all(o < -sigma for o in offsets)):
        return None
    # A new level that began at a run too early to be tested stands at the end of the
    # reference already: where it began cannot be told.
    began = start
    while began > first and (levels[began - 1] - r) * math.copysign(1, offsets[0]) > sigma:
        began -= 1
    if began < start and began - max(segment, began - REFERENCE) < MIN_REFERENCE:
        return None
    k, m = len(tested), len(reference)
    z = (pseudo_median(tested) - r) / (sigma * math.sqrt(1 / k + math.pi / (3 * m)))
    return z, sigma, math.exp(pseudo_median(tested) - r), m


def flags(runs):
    """The flags of a series of runs, each a list of samples (seconds), oldest first, in the
    order of their first runs; their indexes are those of `runs`."""
    levels = [level(r) for r in runs]
    errors = [sampling_error(r) for r in runs]
    found = []
    segment = 0
    for j in range(len(runs)):
        for flag in found:
            _follow(flag, j, levels, errors, segment)
            if flag.status == CONFIRMED and flag.confirmed == j:
                segment = flag.start
        for k in range(1, TESTED + 1):
            start = j - k + 1
            if start < segment or _taken(found, start):
                continue
            result = _test(levels, errors, start, j + 1, segment)
            if result and abs(result[0]) > Z:
                z, sigma, ratio, m = result
                flag = Flag(start, j, ratio, z, sigma, m)
                if k > 1:
                    flag.status, flag.confirmed = CONFIRMED, j
                    segment = start
                found.append(flag)
                break
    return sorted(found, key=lambda f: f.start)


def _taken(found, start):
    """Whether a run is the first of a flag already, or among the runs that settle a flag
    not cleared."""
    return any(f.start == start or (f.status != CLEARED and f.start < start < f.start + TESTED)
               for f in found)


def _follow(flag, j, levels, errors, segment):
    """Confirms or clears a flag that is not settled yet, with run j."""
    if flag.status not in (NEW, PENDING) or j <= flag.raised:
        return
    flag.status = PENDING
    first = max(segment, flag.start - REFERENCE)
    r = pseudo_median(levels[first:flag.start])
    beyond = (levels[j] - r > flag.sigma) if flag.slower else (r - levels[j] > flag.sigma)
    if not beyond:
        flag.status = CLEARED
        return
    result = _test(levels, errors, flag.start, j + 1, segment)
    if result and abs(result[0]) > Z and (result[0] > 0) == flag.slower:
        flag.status, flag.confirmed = CONFIRMED, j
        flag.ratio, flag.z = result[2], result[0]
    elif j >= flag.start + TESTED - 1:
        flag.status = CLEARED
