import pytest

from suite.bench import record_cost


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


# Per round of each workload: instructions of each build, and (records, position stores).
FLOOR_INSTRUCTIONS = {
    "records": {"checked": 1, "untraced": 1, "register": 69, "barrier": 86},
    "println": {"checked": 500, "untraced": 300, "register": 940, "barrier": 1070},
    "decimal_2": {"checked": 800, "untraced": 600, "register": 2000, "barrier": 2200},
    "decimal_8": {"checked": 800, "untraced": 600, "register": 1260, "barrier": 1300},
    "decimal_128": {"checked": 800, "untraced": 600, "register": 1260, "barrier": None},
}
FLOOR_COUNTS = {"records": (17, 0), "println": (100, 30), "decimal_2": (100, 60),
                "decimal_8": (100, 60), "decimal_128": (100, 60)}


def fake_floor_counts(monkeypatch):
    monkeypatch.setattr(record_cost, "FLOOR_WORKLOADS",
                        [("println", 10, "println of 4 small values"),
                         ("decimal_2", 10, "decimal text of 2 limbs"),
                         ("decimal_8", 10, "decimal text of 8 limbs"),
                         ("decimal_128", 10, "decimal text of 128 limbs")])

    def instructions(path, work, rounds):
        per_round = FLOOR_INSTRUCTIONS[work][path.rsplit("_", 1)[1]]
        return None if per_round is None else 70_000 + per_round * rounds

    def counted(path, work, rounds):
        pushed, stored = FLOOR_COUNTS[work]
        return 900 + pushed * rounds, 40 + stored * rounds

    monkeypatch.setattr(record_cost, "instructions", instructions)
    monkeypatch.setattr(record_cost, "counted", counted)
    monkeypatch.setattr(record_cost.os.path, "exists", lambda path: True)


def test_the_floor_is_the_checks_the_records_at_their_cost_and_the_stores(monkeypatch):
    fake_floor_counts(monkeypatch)
    found = record_cost.floors("tree")
    assert found["record"] == {"register": pytest.approx(4.0), "barrier": pytest.approx(5.0)}
    println = found["rows"][0]
    assert (println["records"], println["stores"], println["checked"]) == (100, 30, 500)
    register = println["schemes"]["register"]
    assert register["floor"] == pytest.approx(500 + 100 * 4.0 + 30)
    assert register["ratio"] == pytest.approx(940 / 930)
    assert register["met"] == "met"
    barrier = println["schemes"]["barrier"]
    assert barrier["floor"] == pytest.approx(500 + 100 * 5.0 + 30)
    assert (barrier["goal"], barrier["met"]) == (None, "")
    assert found["rows"][1]["schemes"]["register"]["met"] == "NOT MET"


def test_a_build_that_cannot_be_counted_leaves_its_column_empty(monkeypatch):
    fake_floor_counts(monkeypatch)
    found = record_cost.floors("tree")
    row = found["rows"][3]
    assert row["schemes"]["barrier"]["instructions"] is None
    assert row["schemes"]["barrier"]["ratio"] is None
    lines = record_cost.floor_lines(found)
    assert lines[2] == ("| println of 4 small values | 100 | 30 | 500 | 300 | 940 | 930 | 1.011 "
                        "| <= 1.02 | met | 1,070 | 1,030 | 1.039 |  |  |")
    assert lines[5].endswith("| - | 1,360 | - |  |  |")
