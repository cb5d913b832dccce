"""What a bench does with what it measured: where its report goes, and its exit status. The
comparisons themselves are stood in for: their rows are what the bench's table shows."""

import os

import pytest
from results_fixtures import context

from suite.bench.speed_goals import SpeedGoal
from suite.commands import bench
from suite.store import recording

# (case, --filter, what each comparison met, --fail-on-unmet, exit status)
CASES = [
    ("all met", "", ["met", "met"], True, 0),
    ("a goal not met, reported", "", ["met", "NOT MET"], False, 0),
    ("a goal not met, failed", "", ["met", "NOT MET"], True, 1),
    ("a wrong output", "", ["WRONG: greet: status 1", "met"], False, 1),
    ("filtered", "greet", ["met"], True, 0),
]


def stand_in(monkeypatch, tmp_path, report, filter_text="", met=()):
    """The bench's report goes to `report`; each chosen comparison measures 1 ms on both sides
    and meets what `met` says, in order (met when not said)."""
    monkeypatch.setattr(bench, "REPORT", str(report))
    monkeypatch.setattr(bench, "progress", lambda text: None)
    monkeypatch.setattr(bench.record_cost, "record_costs", lambda tree, prefix: [])
    chosen, _ = bench.selected(filter_text)
    verdicts = dict(zip([c.what for c in chosen], met))

    def measured(comparison, rounds, tree, prefix):
        return {"what": comparison.what, "ours": "1 ms/run", "reference": "1 ms/run",
                "ratio": "1.00", "goal": "<= 1.05", "met": verdicts.get(comparison.what, "met"),
                "instructions": "", "unit": "run", "ours_samples": [0.001] * 3,
                "reference_samples": [0.001] * 3}
    monkeypatch.setattr(bench, "measure_goal", measured)


@pytest.mark.parametrize("case, filter_text, met, fail_on_unmet, status", CASES,
                         ids=[c[0] for c in CASES])
def test_bench_reports_and_exit_status(tmp_path, monkeypatch, capsys, case, filter_text, met,
                                       fail_on_unmet, status):
    stand_in(monkeypatch, tmp_path, tmp_path / "bench", filter_text, met)
    full = tmp_path / "bench" / "report.md"
    full.parent.mkdir()
    full.write_text("the last full bench\n")
    db = str(tmp_path / "results.sqlite")
    assert bench.bench({"gcc": str(tmp_path)}, filter_text, chart=False, ctx=context(),
                       db_path=db, fail_on_unmet=fail_on_unmet) == status
    out = capsys.readouterr().out
    assert ("goal not met:\n  " in out) == (status == 1 and "NOT MET" in met)
    written = tmp_path / "bench" / ("filtered" if filter_text else "") / "report.md"
    assert written.read_text() != "the last full bench\n"
    if filter_text:
        # A filtered bench is recorded like any other, and leaves the full one's report.
        assert full.read_text() == "the last full bench\n"
    ((_, doc),) = recording.runs(db)
    assert doc["filter"] == (filter_text or None)
    assert os.path.exists(os.path.join(written.parent, "report.json"))


def test_a_report_that_cannot_be_written_is_said_and_the_results_are_kept(tmp_path, monkeypatch,
                                                                          capsys):
    # A file where the report's directory should be: no directory can be made there, even
    # by root.
    (tmp_path / "build").write_text("")
    stand_in(monkeypatch, tmp_path, tmp_path / "build" / "bench", "greet")
    db = str(tmp_path / "results.sqlite")
    assert bench.bench({"gcc": str(tmp_path)}, "greet", chart=False, ctx=context(),
                       db_path=db) == 2
    out, err = capsys.readouterr()
    assert "greet" in out and "Report:" not in out
    assert "suite: report not written to " in err and "Not a directory" in err
    ((_, doc),) = recording.runs(db)
    assert doc["filter"] == "greet"


class Fixed:
    """A side of a comparison whose rounds measure the given times, in turn."""

    def __init__(self, seconds, instructions=None):
        self.seconds = list(seconds)
        self.count = instructions

    def missing(self, tree):
        return []

    def sample(self, tree, prefix=()):
        return self.seconds.pop(0), ""

    def instructions(self, tree):
        return self.count

    def argv(self, tree):
        return ["side"]


JITTER = [1.0, 1.02, 0.98, 1.01, 0.99, 1.0]  # the warm-up round, then five


def rows_of(ratio, judged_by="time", instructions=None):
    """A bound comparison (goal 1.0) whose rounds measure ours at `ratio` times a reference
    that jitters by 2 %, or whose instructions are at `instructions` times the reference's."""
    ours = [ratio * j for j in reversed(JITTER)]
    counted = None
    if instructions is not None:
        counted = (Fixed([], round(1000 * instructions)), Fixed([], 1000))
    comparison = SpeedGoal("bound", Fixed(ours), Fixed(JITTER), goal=1.0,
                           judged_by=judged_by, counted=counted)
    return dict(bench.measure_goal(comparison, 5, "tree"), config="gcc")


@pytest.mark.parametrize("case, row, verdict", [
    ("at 0.97 of its goal", lambda: rows_of(0.97), "met"),
    ("slowed by 10 %", lambda: rows_of(0.97 * 1.1), "NOT MET"),
    # Above the goal in the median, below it in two rounds of five: noise can do that.
    ("above the goal within noise", lambda: rows_of(1.005), "at the limit"),
    # Judged on instructions, whatever the times say.
    ("instructions at the goal, time above", lambda: rows_of(1.2, "instructions", 1.0), "met"),
    ("instructions slowed by 10 %", lambda: rows_of(0.9, "instructions", 1.1), "NOT MET"),
])
def test_a_bound_row_fails_when_slowed_by_ten_percent(monkeypatch, case, row, verdict):
    monkeypatch.setattr(bench, "progress", lambda text: None)
    found = row()
    assert found["met"] == verdict
    assert bool(bench.unmet_goals([found], [], None)) == (verdict == "NOT MET")


def floor_row(ratio):
    return {"rows": [{"what": "decimal text of 8 limbs", "work": "decimal_8",
                      "schemes": {"register": {"instructions": 1000 * ratio, "floor": 1000,
                                               "ratio": ratio, "goal": 1.02,
                                               "met": "met" if ratio <= 1.02 else "NOT MET"}}}]}


@pytest.mark.parametrize("ratio, failed", [(1.013, False), (1.013 * 1.1, True)])
def test_a_floor_slowed_by_ten_percent_fails(ratio, failed):
    assert bool(bench.unmet_goals([], [], floor_row(ratio))) == failed


def test_a_row_bound_by_the_records_shows_its_floor_and_has_no_goal_of_its_own():
    rows = [{"what": "decimal text of 8 limbs / cpp_int str()", "config": "gcc", "ratio": "3.00",
             "ratio_value": 3.0, "goal": "", "met": "", "floor_work": "decimal_8"}]
    bench.show_floors(rows, floor_row(1.02))
    assert rows[0]["floor_ratio"] == pytest.approx(3.0 / 1.02)
    assert rows[0]["goal"] == "none, floor 2.94"
    assert bench.unmet_goals(rows, [], floor_row(1.02)) == []
