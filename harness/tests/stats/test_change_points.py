"""The rank tests of the change-point search against SciPy's, and their cost on many samples."""

import random

import pytest

from suite.stats import change_points


# (case, a, b): the windows of runs' medians that the step search tests.
WINDOWS = [
    ("one each", [1.0], [2.0]),
    ("complete separation", [1.0, 1.1, 1.2], [2.0, 2.1, 2.2]),
    ("eight against eight, apart", [1 + i / 100 for i in range(8)],
     [2 + i / 100 for i in range(8)]),
    ("eight against eight, mixed", [1, 3, 5, 7, 9, 11, 13, 15], [2, 4, 6, 8, 10, 12, 14, 16]),
    ("uneven sizes", [1.0, 1.5], [1.2, 1.3, 1.4, 1.6, 1.7, 1.8, 0.9]),
    ("ties across the sides", [1.0, 1.0, 1.1, 1.2], [1.0, 1.1, 1.1, 1.3]),
    ("every value equal", [1.0] * 5, [1.0] * 6),
    ("the larger side first", [2.0, 2.1, 2.2, 2.3], [1.0, 1.1, 1.05]),
]


@pytest.mark.parametrize("case, a, b", WINDOWS, ids=[w[0] for w in WINDOWS])
def test_the_exact_rank_test_gives_scipys_p_value(case, a, b):
    from scipy.stats import mannwhitneyu

    expected = float(mannwhitneyu(a, b, alternative="two-sided", method="exact").pvalue)
    assert change_points.exact_p_value(a, b) == pytest.approx(expected, rel=1e-12)
    assert change_points.exact_p_value(b, a) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("seed", range(6))
def test_the_normal_approximation_agrees_with_scipys(seed):
    """On random samples with and without ties, of sizes on both sides of where SciPy's own
    test stops serving the step search."""
    from scipy.stats import mannwhitneyu

    rng = random.Random(seed)
    n_a, n_b = rng.choice([(21, 20), (5, 300), (200, 150)])
    spread, shift = rng.choice([(4, 0), (4, 1), (1e6, 0), (1e6, 2e5)])
    a = [round(rng.random() * spread) for _ in range(n_a)]
    b = [round(rng.random() * spread + shift) for _ in range(n_b)]
    expected = mannwhitneyu(a, b, alternative="two-sided", method="asymptotic")
    u, p = change_points.u_test_normal(a, b)
    assert u == expected.statistic and p == pytest.approx(expected.pvalue, rel=1e-9)


def test_a_million_samples_against_five_are_tested_in_one_sort():
    """Where the exact test's table would take terabytes."""
    many = [1.0 + i * 1e-9 for i in range(10 ** 6)]
    assert change_points._p_value([0.5, 0.6, 0.7, 0.8, 0.9], many) < 1e-3
    assert change_points._p_value(many, many) == 1.0
