import pytest

from suite.stats import count_changes

RELAY = [4205558, 4205354, 4205298]


@pytest.mark.parametrize("runs, changed_at", [
    ([[1000] * 3, [1000] * 3, [1000] * 3], []),
    # One instruction more is a change, at the run that made it, and so is the way back.
    ([[1000] * 3, [1000] * 3, [1001] * 3, [1001] * 3, [1000] * 3], [2, 4]),
    # Counts that move: within their spread no change, past it one.
    ([RELAY, [c + 100 for c in RELAY], [c + 900 for c in RELAY]], [2]),
    ([RELAY, [4205400] * 3], []),
    ([[4205400] * 3, [c + 600 for c in RELAY]], [1]),
])
def test_a_change_of_counts_is_flagged_at_the_run_that_makes_it(runs, changed_at):
    found = count_changes.changes(runs)
    assert [c.index for c in found] == changed_at
    for change in found:
        assert change.ratio == change.after / change.before != 1
