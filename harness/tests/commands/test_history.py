"""./suite history and what a run says of its history: each measurement's trend, the step changes
found in it, and the flags a new run raises against the runs before it."""

import io
import random

import pytest
from results_fixtures import BASE, row, run_doc, scaled

from suite.commands import history
from suite.store import database, recording


def test_trend_of_one_program(store):
    path = store
    for factor, date in ((1.0, "01"), (0.8, "02"), (0.8, "03")):
        recording.record(path, run_doc([row("orrery", scaled(factor), workload="5000000"),
                                        row("spiral", BASE, workload="8")],
                                       date=f"2026-12-{date}T10:00:00+00:00"))
    out = io.StringIO()
    history.command(path, "orrery", out=out)
    lines = out.getvalue().splitlines()
    assert lines[0] == "orrery x86-64 5000000 [gcc]  █▁▁"
    assert [line.split()[0] for line in lines[3:]] == ["1", "2", "3"]
    assert "x0.800 faster (p=" in lines[4]
    assert "x1.000 no significant difference" in lines[5]
    assert "spiral" not in out.getvalue()

    out = io.StringIO()
    history.command(path, out=out)
    assert [line.split()[:5] for line in out.getvalue().splitlines()[2:]] == [
        ["orrery", "x86-64", "5000000", "[gcc]", "3"], ["spiral", "x86-64", "8", "[gcc]", "3"]]

    with pytest.raises(database.HistoryError, match=r"measured 'greet' \(recorded: orrery, "):
        history.command(path, "greet", out=io.StringIO())


def noisy_runs(seed, levels, run_spread=0.01, sample_spread=0.01, samples=5):
    """Runs at the given levels, each with noise of its own and noisy samples."""
    rng = random.Random(seed)
    return [[level * rng.lognormvariate(0, run_spread) * rng.lognormvariate(0, sample_spread)
             for _ in range(samples)] for level in levels]


# (case, each run's level (0: a wrong output), the lines --regressions finds (each a tuple of
#  what it says, in part), and whether --fail fails on the latest run)
HISTORIES = [
    ("planted step", [1.0] * 14 + [1.2] * 14,
     [("step run 15 (141414141, 2026-12-15): x1.2", "% slower than the 12 runs before",
       "flagged by run 15, confirmed by run 16"),
      ("change point run 14 (131313131, 2026-12-14) -> run 15 (141414141, 2026-12-15): "
       "x1.2",)], False),
    ("noise alone", [1.0] * 28, [], False),
    # Flagged at once, cleared by the next run: no step.
    ("one odd run", [1.0] * 13 + [2.0] + [1.0] * 14, [], False),
    # Too recent for the change points, not for the flags.
    ("two runs after a step", [1.0] * 26 + [1.3] * 2,
     [("step run 27 (262626262, 2026-12-27): x1.", "% slower than the 12 runs before",
       "flagged by run 27, confirmed by run 28")], False),
    ("a step at the latest run", [1.0] * 27 + [1.3],
     [("step run 28 (272727272, 2026-12-28): x1.", "% slower",
       "flagged by run 28, not confirmed yet: the next runs confirm or clear it")], True),
    ("a step faster at the latest run", [1.0] * 27 + [0.7],
     [("step run 28 (272727272, 2026-12-28): x0.", "% faster than the 12 runs before")],
     False),
    ("wrong outputs are no timings", [1.0] * 10 + [0, 0] + [1.0] * 16,
     [("run 11 (101010101, 2026-12-11): output WRONG (line 1: '0')",),
      ("run 13 (121212121, 2026-12-13): output right again",)], False),
    ("wrong at the latest run", [1.0] * 27 + [0],
     [("run 28 (272727272, 2026-12-28): output WRONG (line 1: '0')",)], True),
]


def record_levels(path, levels, seed):
    for i, (level, samples) in enumerate(zip(levels, noisy_runs(seed, levels))):
        result = "ok" if level else "WRONG"
        recording.record(path, run_doc(
            [row("orrery", samples if level else samples[:1], result=result,
                 detail="" if level else "line 1: '0'", workload="5000000")],
            date=f"2026-12-{i + 1:02d}T10:00:00+00:00", commit=f"{i:02d}" * 20))


@pytest.mark.parametrize("case, levels, found, fails", HISTORIES, ids=[h[0] for h in HISTORIES])
def test_regressions_find_planted_steps_and_nothing_in_noise(store, case, levels, found,
                                                             fails):
    path = store
    record_levels(path, levels, len(case))
    out = io.StringIO()
    assert history.command(path, kind="run", last=None, out=out, regressions=True) == 0
    text, limits = out.getvalue().split("\n\nFlags: ")
    assert "a series needs 4 runs" in limits
    if not found:
        assert text == f"no step change in 1 measurements over {len(levels)} runs"
    else:
        header, *lines = text.splitlines()
        assert header.startswith("orrery x86-64 5000000 [gcc]")
        assert len(lines) == len(found)
        for line, expected in zip(lines, found):
            assert all(part in line for part in expected), line
    out = io.StringIO()
    assert history.command(path, kind="run", last=None, out=out, regressions=True,
                           fail=True) == (1 if fails else 0)
    assert ("\nFAIL orrery x86-64 5000000 [gcc]: " in out.getvalue()) == fails


# (case, the levels recorded before, this run's level, what it prints, whether it fails)
AFTER_A_RUN = [
    ("like the runs before", [1.0] * 8, 1.0, [], False),
    ("a step slower", [1.0] * 8, 3.5,
     ["step flagged: orrery x86-64 5000000 [gcc]: this run (aaaaaaaaa, 2026-12-01): x3.4",
      "% slower than the 8 runs before", "flagged by this run, not confirmed yet"], True),
    ("the step confirmed", [1.0] * 8 + [3.5], 3.5,
     ["step confirmed: orrery x86-64 5000000 [gcc]: run 9 (080808080, 2026-12-09): x3.4",
      "flagged by run 9, confirmed by this run"], False),
    ("one odd run cleared", [1.0] * 8 + [3.5], 1.0,
     ["step cleared: orrery x86-64 5000000 [gcc]: run 9 (080808080, 2026-12-09) was one odd "
      "run (x3.4"], False),
    ("too few runs to judge", [1.0] * 3, 3.5, [], False),
    ("a new wrong output", [1.0] * 8, 0,
     ["WRONG: orrery x86-64 5000000 [gcc]: output wrong at this run, for the first time "
      "since run 8 (070707070, 2026-12-08)"], False),
]


@pytest.mark.parametrize("case, before, level, said, fails", AFTER_A_RUN,
                         ids=[c[0] for c in AFTER_A_RUN])
def test_a_run_is_flagged_against_the_runs_before_it(tmp_path, case, before, level, said,
                                                     fails):
    path = str(tmp_path / "results.sqlite")
    record_levels(path, before, 3)
    (samples,) = noisy_runs(4, [level or 1.0])
    doc = run_doc([row("orrery", samples if level else samples[:1],
                       result="ok" if level else "WRONG", workload="5000000")])
    lines, failing = history.flags_after(recording.recorded_before(path), doc)
    assert len(lines) == (1 if said else 0)
    for expected in said:
        assert expected in "".join(lines)
    assert bool(failing) == fails


def counted_run(counts, date, how="qemu-x86_64 -cpu qemu64, plugin count_plugin, env -i, "
                                    "./PROGRAM"):
    counted = row("orrery", BASE, workload="20000")
    counted.update(instructions=counts, counted_by=how)
    return run_doc([counted], date=date, commit=date[8:10] * 20)


@pytest.mark.parametrize("case, before, counts, said, fails", [
    ("the same count", [[14370986] * 3] * 2, [14370986] * 3, [], False),
    # Exact: one more instruction per run is a change, at the run that makes it, and no step
    # flag needs four runs before it.
    ("1% more", [[14370986] * 3], [14490993] * 3,
     ["instructions changed: orrery x86-64 20000 [gcc]: this run (", "0.835% more "
      "instructions (14,370,986 to 14,490,993) than run 1"], True),
    ("fewer", [[14370986] * 3] * 3, [14250986] * 3, ["% fewer instructions"], False),
    ("counted another way", [[14370986] * 3], "another emulator", [], False),
])
def test_a_change_of_counts_is_flagged_by_the_run_that_makes_it(tmp_path, case, before,
                                                                counts, said, fails):
    path = str(tmp_path / "results.sqlite")
    for day, earlier in enumerate(before, 1):
        recording.record(path, counted_run(earlier, f"2026-12-{day:02d}T10:00:00+00:00"))
    doc = (counted_run([14490993] * 3, "2026-12-20T10:00:00+00:00", how="qemu-x86_64 -cpu max")
           if counts == "another emulator"
           else counted_run(counts, "2026-12-20T10:00:00+00:00"))
    lines, failing = history.flags_after(recording.recorded_before(path), doc)
    assert len(lines) == len(said[:1])
    for expected in said:
        assert expected in "".join(lines)
    assert bool(failing) == fails
    recording.record(path, doc)
    out = io.StringIO()
    history.command(path, kind="run", last=None, out=out, regressions=True)
    assert ("  instructions this run" not in out.getvalue()
            and ("  instructions run " in out.getvalue()) == bool(said))


def test_a_run_without_a_history_has_nothing_to_be_flagged_against(tmp_path):
    assert recording.recorded_before(str(tmp_path / "none.sqlite")) == []
    (tmp_path / "garbage.sqlite").write_text("not a database")
    assert recording.recorded_before(str(tmp_path / "garbage.sqlite")) == []
    assert history.flags_after([], run_doc([row("orrery", BASE)])) == ([], [])


def machine(name, arch="x86_64", cpu="Test CPU", launcher=None):
    return {"name": name, "machine": arch, "cpu": cpu, "cores": 2, "kernel": "6.1.0",
            "launcher": launcher}


def test_series_are_kept_per_machine(store):
    """Two machines run orrery natively; runs recorded before machines had names join the
    series of the one named machine like them; an unnamed machine like two named ones stays
    apart."""
    def run(date, *rows):
        recording.record(store, run_doc(list(rows), date=f"2026-12-{date}T10:00:00+00:00"))

    def on(where, factor):
        r = row("orrery", scaled(factor), workload="5000000")
        r["machine"] = where
        return r

    run("01", on(machine(None), 1.0), on(machine(None, cpu="Other CPU"), 3.0))
    run("02", on(machine("ci-1"), 1.0), on(machine("ci-2", cpu="Other CPU"), 2.0),
        on(machine("ci-3", cpu="Other CPU"), 2.5))
    run("03", on(machine("ci-1"), 1.1), on(machine("ci-2", cpu="Other CPU"), 2.0))
    out = io.StringIO()
    history.command(store, out=out)
    lines = [line.split() for line in out.getvalue().splitlines()[2:]]
    assert [line[:4] for line in lines] == [["orrery", "x86-64", "5000000", "[gcc]"]] * 4
    # (machine, runs, first median): ci-1's first run was recorded before it had a name;
    # the unnamed Other CPU machine may be ci-2 or ci-3, so it is a series of its own.
    assert [(line[5], line[6], line[7]) if line[4] == "on" else (None, line[4], line[5])
            for line in lines] == [("ci-1", "3", "1.00"), (None, "1", "3.00"),
                                   ("ci-2", "2", "2.00"), ("ci-3", "1", "2.50")]

    out = io.StringIO()
    history.command(store, out=out, list_machines=True)
    found = [line.split()[:2] + [line.split()[-1]] for line in out.getvalue().splitlines()[2:]]
    assert found == [["ci-1", "x86_64", "1/1"], ["ci-2", "x86_64", "1/1"],
                     ["ci-3", "x86_64", "1/1"], ["-", "x86_64", "1/1"], ["-", "x86_64", "1/1"]]
    assert [line.split()[-6] for line in out.getvalue().splitlines()[2:]] == [
        "2", "2", "1", "1", "1"]
