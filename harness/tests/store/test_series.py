"""How a series' latest run stands against the runs before it, as the report's overview shows
it: the step flag standing at its latest runs, or its level over the level before."""

import pytest
from results_fixtures import BASE, row, scaled

from suite.stats import step_flags
from suite.store import series


def points(levels, wrong=()):
    """A series of runs at these levels (BASE's samples scaled), the runs in `wrong` wrong."""
    return [(i + 1, None, row("orrery", scaled(level), result="WRONG" if i in wrong else "ok"))
            for i, level in enumerate(levels)]


# (case, the runs' levels, the wrong runs, the ratio shown, the flag's status or None)
CASES = [
    ("one run", [1.0], (), None, None),
    ("two runs", [1.0, 1.1], (), 1.1, None),
    ("against the level of the runs before, not the last one", [1.0, 1.0, 1.0, 1.2, 1.05], (),
     1.05, None),
    ("a step at the latest run", [1.0] * 5 + [1.5], (), 1.5, step_flags.NEW),
    ("a step confirmed by the runs after it", [1.0] * 5 + [1.5] * 3, (), 1.5,
     step_flags.CONFIRMED),
    ("a step older than the runs a flag is judged against", [1.0] * 5 + [1.5] * 13, (), 1.0,
     None),
    ("a step as old as them", [1.0] * 5 + [1.5] * 12, (), 1.5, step_flags.CONFIRMED),
    ("one odd run, cleared", [1.0] * 5 + [1.5, 1.0, 1.0], (), 1.0, None),
    ("a wrong run is no level", [1.0] * 5 + [0.1, 1.0], (5,), 1.0, None),
]


@pytest.mark.parametrize("case, levels, wrong, ratio, status", CASES, ids=[c[0] for c in CASES])
def test_the_latest_change_of_a_series(case, levels, wrong, ratio, status):
    found, flag = series.latest_change(points(levels, wrong))
    assert (flag and flag.status) == status
    assert found == (None if ratio is None else pytest.approx(ratio, rel=1e-9))
