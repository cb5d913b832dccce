"""Step changes in the history of a measurement: where, between two recorded runs, its time
moved to another level and stayed there.

Binary segmentation with windowed rank tests. Within a stretch of runs, every point with at
least MIN_RUNS runs on each side is a candidate, and the runs of a window before it (up to
WINDOW runs) are tested against those after it:
- the runs' medians, by an exact Mann-Whitney U test at ALPHA divided by the number of
  candidates in the stretch (Bonferroni). The run is what repeats: samples of one run share
  the state of the machine, so a test on samples alone finds "steps" in the noise between
  runs. This p-value is the step's significance.
- all the samples of those runs, by a Mann-Whitney U test at STEP_ALPHA, so that a step is
  also clear in the samples themselves.
The candidate that passes both with the smallest p-values is a step; the stretches before and
after it are searched the same way, so that windows never reach across a step already found.
The step's size is the median of the samples after over the median of those before.

With a window of 8 runs before a step, about 5 runs after it are needed before it shows.
"""

import functools
import math
import statistics
from dataclasses import dataclass

ALPHA = 0.05
STEP_ALPHA = 0.001
WINDOW = 8
MIN_RUNS = 3


@dataclass
class Step:
    index: int  # the first run after the step
    ratio: float  # median of the samples after over the median of those before
    p: float  # the runs' medians' Mann-Whitney U p-value
    p_samples: float  # the samples' Mann-Whitney U p-value
    before: int  # runs in the window before
    after: int  # runs in the window after


# SciPy's Mann-Whitney test costs a table that grows as (n_a n_b)^2 where its exact
# distribution serves, and its normal approximation a good deal more than one sort: beyond this
# many pairs of samples, u_test_normal, so that a long history's windows stay linear in their
# samples.
EXACT_PAIRS = 400


def _p_value(a, b, method=None):
    if method == "exact":
        return exact_p_value(a, b)
    if len(a) * len(b) > EXACT_PAIRS:
        return u_test_normal(a, b)[1]
    from scipy.stats import mannwhitneyu  # on first use: the set-up installs SciPy

    return float(mannwhitneyu(a, b, alternative="two-sided").pvalue)


def u_test_normal(a, b):
    """(U, two-sided p-value) of the Mann-Whitney U test by its normal approximation, as SciPy
    computes it, in one sort. U counts the pairs in which a's sample is the larger (ties
    count half): U = R_a - n_a (n_a + 1) / 2, with R_a the sum of a's mid-ranks in the pooled
    samples. Under the null hypothesis U has mean n_a n_b / 2 and variance
    n_a n_b / 12 * (n + 1 - sum(t^3 - t) / (n (n - 1))), t the size of each group of tied
    values; with the continuity correction, z = (|U - mean| - 1/2) / sd and p = erfc(z / sqrt 2)."""
    import numpy  # comes with SciPy

    n_a, n_b = len(a), len(b)
    n = n_a + n_b
    pooled = numpy.concatenate([numpy.asarray(a, dtype=float), numpy.asarray(b, dtype=float)])
    order = numpy.argsort(pooled, kind="stable")
    ordered = pooled[order]
    starts = numpy.flatnonzero(numpy.concatenate(([True], ordered[1:] != ordered[:-1])))
    ties = numpy.diff(numpy.append(starts, n)).astype(float)
    ranks = numpy.empty(n)
    ranks[order] = numpy.repeat(starts + (ties + 1) / 2, ties.astype(int))
    u = float(ranks[:n_a].sum()) - n_a * (n_a + 1) / 2
    mean = n_a * n_b / 2
    variance = n_a * n_b / 12 * (n + 1 - float((ties ** 3 - ties).sum()) / (n * (n - 1)))
    if variance <= 0:
        return u, 1.0  # every sample equal
    z = (abs(u - mean) - 0.5) / math.sqrt(variance)
    return u, min(1.0, math.erfc(z / math.sqrt(2)))


@functools.lru_cache(maxsize=None)
def _u_counts(m, n):
    """How many of the C(m + n, m) orders of m and n values give each U = 0 .. m * n: the
    recurrence f(m, n, u) = f(m - 1, n, u - n) + f(m, n - 1, u), f(m, n, 0) = 1."""
    if m == 0 or n == 0:
        return (1,)
    fewer_a, fewer_b = _u_counts(m - 1, n), _u_counts(m, n - 1)
    return tuple((fewer_a[u - n] if 0 <= u - n < len(fewer_a) else 0)
                 + (fewer_b[u] if u < len(fewer_b) else 0) for u in range(m * n + 1))


def exact_p_value(a, b):
    """The two-sided p-value of the exact Mann-Whitney U test, as SciPy's method="exact"
    gives it (ties count half, and the distribution is the one without ties), without its
    cost per call: the step search makes thousands of them over the windows of a long
    history. U is the larger of the two sides' statistics; p = 2 P(U' >= U), at most 1."""
    m, n = len(a), len(b)
    u_a = sum((x > y) + 0.5 * (x == y) for x in a for y in b)
    u = int(max(u_a, m * n - u_a))
    counts = _u_counts(m, n)
    # P(U' >= u) = P(U' <= m n - u), the distribution being symmetric.
    return min(1.0, 2 * sum(counts[:m * n - u + 1]) / math.comb(m + n, m))


def steps(runs):
    """The steps in a series of runs, each a list of samples, oldest first; by index."""
    found = []

    def search(low, high):
        candidates = range(low + MIN_RUNS, high - MIN_RUNS + 1)
        best = None
        for k in candidates:
            before = runs[max(low, k - WINDOW):k]
            after = runs[k:min(high, k + WINDOW)]
            medians_before = [statistics.median(r) for r in before]
            medians_after = [statistics.median(r) for r in after]
            p = _p_value(medians_before, medians_after, "exact")
            if not p < ALPHA / len(candidates):
                continue
            pooled_before = [s for r in before for s in r]
            pooled_after = [s for r in after for s in r]
            p_samples = _p_value(pooled_before, pooled_after)
            if p_samples < STEP_ALPHA and (best is None
                                           or (p, p_samples) < (best.p, best.p_samples)):
                best = Step(k, statistics.median(pooled_after) / statistics.median(pooled_before),
                            p, p_samples, len(before), len(after))
        if best:
            found.append(best)
            search(low, best.index)
            search(best.index, high)

    search(0, len(runs))
    return sorted(found, key=lambda s: s.index)
