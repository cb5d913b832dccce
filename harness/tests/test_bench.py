"""What a bench does with what it measured: where its report goes, and its exit status. The
comparisons themselves are stood in for: their rows are what the bench's table shows."""

import os

import pytest

from results_fixtures import context
from suite import bench, history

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
    monkeypatch.setattr(bench, "run", measured)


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
    ((_, doc),) = history.runs(db)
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
    ((_, doc),) = history.runs(db)
    assert doc["filter"] == "greet"
