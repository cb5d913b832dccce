"""The step flags on histories whose noise and steps are known: simulated runs, each with a
level of its own (2% apart from run to run) and samples 5% apart around it. The table these
simulations give stands in docs/results.md; `python3 harness/tests/stats/test_step_flags.py`
prints it."""

import math
import os
import random
import sys

import pytest

HARNESS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, HARNESS)
from suite.stats import step_flags  # noqa: E402

SEED = 22
SERIES = 100
RUNS = 30
RUN_NOISE, SAMPLE_NOISE = 0.02, 0.05


def simulated(rng, factor=1.0, at=None, samples=5, runs=RUNS):
    """A series of runs whose level is multiplied by factor from run `at` on."""
    found = []
    for i in range(runs):
        level = (factor if at is not None and i >= at else 1.0) * math.exp(
            rng.gauss(0, RUN_NOISE))
        found.append([level * math.exp(rng.gauss(0, SAMPLE_NOISE)) for _ in range(samples)])
    return found


def delays(rng, factor, samples):
    """For each of SERIES series with a step at a random run: after how many runs at the new
    level it was flagged (None: not within the series), and whether anything was flagged
    before it."""
    found = []
    for _ in range(SERIES):
        at = rng.randint(8, 20)
        flags = step_flags.flags(simulated(rng, factor, at, samples))
        early = any(f.raised < at for f in flags)
        hits = [f.raised - at + 1 for f in flags
                if f.start >= at - 1 and f.raised >= at and f.slower == (factor > 1)]
        found.append((min(hits) if hits else None, early))
    return found


SCENARIOS = [("noise alone", 1.0, 5), ("x3.5", 3.5, 5), ("x1.10", 1.10, 5), ("x0.90", 0.90, 5),
             ("x1.05", 1.05, 5), ("x1.10, 11 samples a run", 1.10, 11)]
BY = (1, 2, 3, 5)


def table():
    """The rows of the simulated table: per scenario, the share of series flagged by the 1st,
    2nd, 3rd and 5th run at the new level, and the series flagged where nothing changed."""
    rng = random.Random(SEED)
    rows = []
    for name, factor, samples in SCENARIOS:
        if factor == 1.0:
            false = sum(1 for _ in range(SERIES) if step_flags.flags(simulated(rng, samples=samples)))
            rows.append([name, samples] + ["-"] * len(BY) + [false])
            continue
        found = delays(rng, factor, samples)
        rows.append([name, samples]
                    + [sum(1 for d, _ in found if d is not None and d <= k) for k in BY]
                    + [sum(1 for _, early in found if early)])
    return rows


HEADERS = ["series of 30 runs", "samples a run"] + [f"flagged by run {k}" for k in BY] + [
    "flagged before any step"]


def markdown(rows):
    lines = ["| " + " | ".join(HEADERS) + " |", "|" + "---|" * len(HEADERS)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


@pytest.fixture(scope="module")
def simulated_table():
    return table()


def test_a_large_step_is_flagged_by_its_first_run(simulated_table):
    (large,) = [r for r in simulated_table if r[0] == "x3.5"]
    assert large[2] == SERIES


def test_noise_alone_is_flagged_in_at_most_one_series_in_a_hundred(simulated_table):
    assert all(r[-1] <= SERIES // 100 for r in simulated_table)


def test_the_table_in_the_documentation_is_the_one_the_simulation_gives(simulated_table):
    with open(os.path.join(HARNESS, os.pardir, "docs", "results.md")) as f:
        assert markdown(simulated_table) in f.read()


@pytest.mark.parametrize("case, levels, flagged", [
    # greet 3.5 times slower from its sixth run on: flagged by that run, confirmed by the next.
    ("a step after five runs", [1.0] * 5 + [3.5] * 2, [(5, 5, step_flags.CONFIRMED, 6)]),
    ("at the latest run", [1.0] * 5 + [3.5], [(5, 5, step_flags.NEW, None)]),
    ("too few runs before", [1.0] * 3 + [3.5] * 3, []),
    ("one odd run", [1.0] * 6 + [3.5] + [1.0] * 3, [(6, 6, step_flags.CLEARED, None)]),
    ("back and forth", [1.0] * 6 + [3.5] * 6 + [1.0] * 6,
     [(6, 6, step_flags.CONFIRMED, 7), (12, 12, step_flags.CONFIRMED, 13)]),
    # Ten runs each a little slower than the one before: a drift, not a step.
    ("a slow drift", [1.0] * 6 + [1 + 0.006 * i for i in range(10)], []),
])
def test_flags_of_planted_series(case, levels, flagged):
    rng = random.Random(len(case))
    runs = [[level * math.exp(rng.gauss(0, 0.004)) for _ in range(5)] for level in levels]
    found = step_flags.flags(runs)
    assert [(f.start, f.raised, f.status, f.confirmed) for f in found] == flagged


if __name__ == "__main__":
    print(markdown(table()))
