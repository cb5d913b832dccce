import pytest

from suite import record_cost


# Counts as callgrind and the counting build would give them: a fixed start-up plus a cost per
# round. The start-up differs between builds and must not show in the cost per record.
def fake_counts(monkeypatch, startup, per_round, records_per_round):
    def instructions(path, work, rounds):
        variant = path.rsplit("_", 1)[1]
        return startup[variant] + per_round[variant] * rounds

    def records(path, work, rounds):
        return 1000 + records_per_round * rounds

    monkeypatch.setattr(record_cost, "instructions", instructions)
    monkeypatch.setattr(record_cost, "records", records)


@pytest.mark.parametrize("startup, per_round, expected", [
    ({"register": 900_000, "checked": 400_000}, {"register": 1_500, "checked": 500}, 4.0),
    ({"register": 400_000, "checked": 400_000}, {"register": 750, "checked": 500}, 1.0),
    ({"register": 100, "checked": 5_000_000}, {"register": 2_750, "checked": 500}, 9.0),
])
def test_cost_per_record_leaves_start_up_out(monkeypatch, startup, per_round, expected):
    fake_counts(monkeypatch, startup, per_round, records_per_round=250)
    assert record_cost.per_record("tree", "register", "sum", 10) == pytest.approx(expected)


def test_a_build_that_cannot_be_counted_gives_no_cost(monkeypatch):
    fake_counts(monkeypatch, {"register": 0, "checked": 0}, {"register": 2, "checked": 1}, 1)
    monkeypatch.setattr(record_cost, "instructions", lambda path, work, rounds: None)
    assert record_cost.per_record("tree", "register", "sum", 10) is None


def test_table_marks_the_goal_of_the_register_scheme():
    rows = [{"scheme": "register", "instructions": {"println": 4.8, "decimal": 4.5, "sum": 5.2},
             "ns": 0.4, "cycles": 1.2, "goal": 5, "met": "NOT MET"},
            {"scheme": "volatile", "instructions": {"println": 7.0, "decimal": None, "sum": 7.1},
             "ns": None, "cycles": None, "goal": None, "met": ""}]
    lines = record_cost.table_lines(rows)
    assert lines[2] == ("| register | 4.80 | 4.50 | 5.20 | 0.40 | 1.2 | <= 5 instructions "
                        "| NOT MET |")
    assert lines[3] == "| volatile | 7.00 | - | 7.10 | - | - |  |  |"
