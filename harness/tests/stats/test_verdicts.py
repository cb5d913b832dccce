"""The verdicts' statistics against independent references: SciPy's distributions and the
published critical values of the signed-rank test."""

import math
import random

import pytest
from scipy import stats

from suite.stats import verdicts


@pytest.mark.parametrize("df", [1, 2, 4, 8, 20, 120])
def test_students_t_is_scipys(df):
    for t in (0.05, 0.7, 1.96, 3.0, 8.0):
        assert math.isclose(verdicts.t_two_sided(t, df), 2 * stats.t.sf(t, df), rel_tol=1e-9)
    for q in (0.9, 0.975, 0.999):
        assert math.isclose(verdicts.t_quantile(q, df), stats.t.ppf(q, df), rel_tol=1e-9)


@pytest.mark.filterwarnings("ignore:Sample size too small")
def test_the_signed_rank_test_is_scipys():
    rng = random.Random(22)
    for n in list(range(1, 25)) + [59, 60, 61, 90]:
        d = [rng.gauss(0.3, 1) for _ in range(n)]
        method = "exact" if n <= verdicts.EXACT_UP_TO else "approx"
        expected = stats.wilcoxon(d, method=method, correction=True).pvalue
        assert math.isclose(verdicts.signed_rank_p(d), expected, rel_tol=1e-9), n
    # Ties and zeros: the normal approximation, its variance corrected for the ties.
    d = [0.0, 0.1, -0.1, 0.2, 0.2, 0.3, 0.3, 0.3, 0.5, -0.2]
    expected = stats.wilcoxon(d, zero_method="wilcox", method="approx",
                              correction=True).pvalue
    assert math.isclose(verdicts.signed_rank_p(d), expected, rel_tol=1e-9)


def test_the_interval_cuts_the_published_critical_values():
    # Two-sided 5%: the largest T with P(W <= T) <= 2.5% for n = 6 to 15; the interval cuts
    # T + 1 of the pairwise means from each end.
    critical = {6: 0, 7: 2, 8: 3, 9: 5, 10: 8, 11: 10, 12: 13, 13: 17, 14: 21, 15: 25}
    assert {n: verdicts.signed_rank_cut(n) - 1 for n in critical} == critical
    assert verdicts.signed_rank_cut(5) == 0


def test_paired_samples_a_constant_factor_apart():
    a = [0.25, 0.5, 0.3, 0.9, 0.27, 0.33, 0.41, 0.26]
    found = verdicts.paired(a, [1.1 * x for x in a])
    assert found.verdict == verdicts.SLOWER and found.paired
    assert math.isclose(found.ratio, 1.1) and math.isclose(found.low, 1.1)
    assert verdicts.paired(a, a).verdict == verdicts.SAME
    assert verdicts.paired(a[:5], a[:5]).verdict == verdicts.TOO_FEW


def test_separate_runs_are_judged_alike_either_way_round():
    rng = random.Random(5)
    a = [0.3 * math.exp(rng.gauss(0, 0.04)) for _ in range(9)]
    b = [0.36 * math.exp(rng.gauss(0, 0.04)) for _ in range(7)]
    one, other = verdicts.separate(a, b), verdicts.separate(b, a)
    assert (one.verdict, other.verdict) == (verdicts.SLOWER, verdicts.FASTER)
    assert math.isclose(one.ratio * other.ratio, 1)
    assert math.isclose(one.low * other.high, 1) and math.isclose(one.p, other.p)
    # Samples all alike still differ from run to run by RUN_NOISE.
    same = verdicts.separate([1.0] * 5, [1.03] * 5)
    assert same.verdict == verdicts.SAME and same.low < 1 < same.high


def test_many_samples_are_judged_as_few_are(monkeypatch):
    """Beyond NUMPY_FROM samples a side the logs, medians and spreads come from NumPy: the
    same verdict as the plain path gives the same samples."""
    rng = random.Random(27)
    a = [0.3 * math.exp(rng.gauss(0, 0.05)) for _ in range(20001)]
    b = [0.45 * math.exp(rng.gauss(0, 0.05)) for _ in range(15000)] + [0.0]
    fast = verdicts.separate(a, b)
    monkeypatch.setattr(verdicts, "NUMPY_FROM", 10 ** 9)
    plain = verdicts.separate(a, b)
    assert fast.verdict == plain.verdict == verdicts.SLOWER
    for field in ("ratio", "low", "high", "p"):
        assert math.isclose(getattr(fast, field), getattr(plain, field), rel_tol=1e-9), field


def test_many_rounds_take_the_sign_test():
    """Past WALSH_UP_TO rounds the pairwise means would grow as the square: the median of the
    rounds' log ratios, with the sign test's interval, which holds the true ratio."""
    rng = random.Random(3)
    n = verdicts.WALSH_UP_TO * 4 + 1
    a = [0.3 * math.exp(rng.gauss(0, 0.05)) for _ in range(n)]
    b = [x * 1.05 * math.exp(rng.gauss(0, 0.02)) for x in a]
    found = verdicts.paired(a, b)
    assert found.verdict == verdicts.SLOWER and found.paired
    assert found.low < 1.05 < found.high and found.high / found.low < 1.01
    same = verdicts.paired(a, a)
    assert (same.verdict, same.ratio, same.p) == (verdicts.SAME, 1.0, 1.0)
    # The sign test's p-value is the binomial's, by its normal approximation.
    d = [math.log(y / x) for x, y in zip(a, b)]
    above = sum(x > 0 for x in d)
    expected = stats.binomtest(above, n).pvalue
    assert math.isclose(found.p, expected, rel_tol=0.05) or found.p < 1e-12


RELAY = [4205558, 4205354, 4205298, 4205452, 4205111, 4205390, 4205200, 4205480]


# (case, counts of A, counts of B, alternated, threshold, verdict, B/A)
COUNTS = [
    ("equal", [1000] * 3, [1000] * 3, False, 0.5, verdicts.SAME_COUNT, 1.0),
    ("one more instruction, no threshold", [100000] * 3, [100001] * 3, False, None,
     verdicts.MORE, 1.00001),
    ("beyond the threshold", [100000] * 3, [101000] * 3, True, 0.5, verdicts.MORE, 1.01),
    ("fewer beyond it", [101000] * 3, [100000] * 3, False, 0.5, verdicts.FEWER, 1 / 1.01),
    ("at the threshold", [100000] * 3, [100500] * 3, False, 0.5, verdicts.WITHIN, 1.005),
    ("just past it", [100000] * 3, [100501] * 3, False, 0.5, verdicts.MORE, 1.00501),
    ("varying, alike", RELAY, RELAY[::-1], True, 0.5, verdicts.SAME, None),
    ("varying, 2% more", RELAY, [round(c * 1.02) for c in RELAY[::-1]], True, 0.5,
     verdicts.MORE, 1.02),
    ("varying, 0.2% more", RELAY, [round(c * 1.002) for c in RELAY[::-1]], True, 0.5,
     verdicts.WITHIN, 1.002),
    ("varying, separate runs", RELAY, [round(c * 0.98) for c in RELAY], False, 0.5,
     verdicts.FEWER, 0.98),
    ("one side not counted", [], [1000] * 3, False, 0.5, verdicts.NOT_COUNTED, None),
]


@pytest.mark.parametrize("case, a, b, alternated, threshold, verdict, ratio", COUNTS,
                         ids=[c[0] for c in COUNTS])
def test_counts_are_judged_exactly_where_they_stand_still(case, a, b, alternated, threshold,
                                                          verdict, ratio):
    found = verdicts.judge_counts(a, b, alternated, threshold)
    assert found.verdict == verdict
    if ratio is not None:
        assert found.ratio == pytest.approx(ratio, rel=2e-4)
    # Counts that stand still need no statistics: their interval is their ratio.
    if len(set(a)) == 1 and len(set(b)) == 1 and a and b:
        assert found.low == found.high == found.ratio and found.p is None
