import csv
import io
import json
import math
import re
import statistics

import pytest
from results_fixtures import BASE, row, run_doc, scaled

from suite.commands import compare
from suite.stats import comparison, verdicts
from suite.store import results_file

NOISE = [1.01, 0.99, 1.02, 1.00, 0.98]
BUSY = "load 8 on 2 cores"

# (case, baseline samples, new samples, new result, new launcher, why the new run is
#  unreliable, verdict or "ran differently", fails a 5% threshold)
CASES = [
    ("clearly faster", BASE, scaled(0.8), "ok", "native", None, comparison.FASTER, False),
    ("clearly slower", BASE, scaled(1.2), "ok", "native", None, comparison.SLOWER, True),
    # Two separate runs differ by more than their samples do: 3% is within that.
    ("3% apart, within the noise between runs", BASE, scaled(1.03), "ok", "native", None,
     comparison.SAME, False),
    ("noise", BASE, NOISE, "ok", "native", None, comparison.SAME, False),
    # Medians twice as large, yet three samples a side tell nothing of their spread.
    ("too few samples", [1.0, 1.01, 0.99], [2.0, 2.02, 1.98], "ok", "native", None,
     comparison.TOO_FEW, False),
    ("one sample a side", [1.0], [3.0], "ok", "native", None, comparison.TOO_FEW, False),
    ("all samples equal", [1.0] * 5, [1.0] * 5, "ok", "native", None, comparison.SAME, False),
    ("wrong output", BASE, BASE, "WRONG", "native", None, comparison.WRONG, True),
    ("slower on a busy machine", BASE, scaled(2.3), "ok", "native", BUSY, comparison.SLOWER,
     True),
    ("wrong on a busy machine", BASE, BASE, "WRONG", "native", BUSY, comparison.WRONG, True),
    ("under valgrind", BASE, scaled(149), "ok", "valgrind -q", None, "ran differently",
     False),
    ("wrong under valgrind", BASE, BASE, "WRONG", "valgrind -q", None, "ran differently",
     True),
]


@pytest.mark.parametrize("case, a, b, result, how, busy, expected, fails", CASES,
                         ids=[c[0] for c in CASES])
def test_verdict_and_threshold(case, a, b, result, how, busy, expected, fails):
    found = comparison.compare([row("orrery", a)], [row("orrery", b, result=result, how=how)],
                               overload_b=busy)
    reasons = comparison.failures(found, threshold=5)
    assert bool(reasons) == fails
    if expected == "ran differently":
        assert found["lines"] == [] and found["only_a"] == found["only_b"] == []
        ((pair),) = found["ran_differently"]
        assert (pair["a"]["how"], pair["b"]["how"]) == ("native", how)
        assert found["geomean"] is None
        text = compare.format_comparison(found, "a", "b")
        assert f"ran differently (1), no verdict across launchers:\n  orrery x86-64 [gcc]: " \
               f"A native, B {how}" in text
        return
    (line,) = found["lines"]
    assert line["verdict"] == expected
    if expected in (comparison.FASTER, comparison.SLOWER):
        assert line["p"] < verdicts.ALPHA
        assert (line["low"] > 1) == (expected == comparison.SLOWER)
        assert (line["high"] < 1) == (expected == comparison.FASTER)
    if expected == comparison.TOO_FEW:
        assert line["p"] is None and line["low"] is None
    if expected == comparison.WRONG:
        # A wrong run's time is no timing: no ratio, no part of the mean.
        assert line["ratio"] is None and found["geomean"] is None
    if busy and expected != comparison.WRONG:
        # Marked, and failed all the same, with the advice to alternate.
        assert f"unreliable: B ran at {BUSY}" in compare.format_comparison(found, "a", "b")
        assert all("on a loaded machine" in reason for reason in reasons)
        (note,) = comparison.notes(found, None, BUSY)
        assert BUSY in note and "--baseline" in note


def test_four_samples_a_side_are_the_fewest_judged():
    assert [comparison.enough_for_verdict(n) for n in (3, 4)] == [False, True]
    found = comparison.compare([row("orrery", [1.0, 1.1, 1.2])],
                               [row("orrery", [2.0, 2.1, 2.2, 2.3])])
    assert found["lines"][0]["verdict"] == comparison.TOO_FEW


def test_rows_on_one_side_are_listed_and_a_wrong_one_fails():
    a = [row("orrery", BASE), row("spiral", BASE, workload="8")]
    b = [row("orrery", BASE), row("relay", BASE, result="WRONG", detail="line 1: '7'")]
    found = comparison.compare(a, b)
    assert [r["program"] for r in found["only_a"]] == ["spiral"]
    assert [r["program"] for r in found["only_b"]] == ["relay"]
    text = compare.format_comparison(found, "a.json", "b.json")
    assert "only in A (1):\n  spiral x86-64 8 [gcc]" in text
    assert "only in B (1):\n  relay x86-64 [gcc]  WRONG (line 1: '7')" in text
    assert comparison.failures(found, threshold=50) == [
        "relay x86-64 [gcc]: WRONG output in B (line 1: '7')",
        "spiral x86-64 8 [gcc]: measured in A, missing in B"]


def test_rows_pair_by_workload_and_configuration():
    a = [row("spiral", BASE, workload="8"), row("spiral", BASE, workload="8", config="clang")]
    b = [row("spiral", scaled(2), workload="11"), row("spiral", BASE, workload="8")]
    found = comparison.compare(a, b)
    assert [(x["a"]["config"], x["verdict"]) for x in found["lines"]] == [("gcc", comparison.SAME)]
    assert [(r["config"], r["workload"]) for r in found["only_a"]] == [("clang", "8")]
    assert [r["workload"] for r in found["only_b"]] == ["11"]


def test_geometric_mean_counts_each_right_timing_once():
    # widemath and hexval share the timing of their one check program.
    a = [row("orrery", BASE), row("spiral", BASE), row("relay", BASE),
         row("widemath", BASE, timed="libm_check"), row("hexval", BASE, timed="libm_check")]
    b = [row("orrery", scaled(2)), row("spiral", scaled(0.5)),
         row("relay", scaled(100), result="WRONG"),
         row("widemath", scaled(8), timed="libm_check"),
         row("hexval", scaled(8), timed="libm_check")]
    found = comparison.compare(a, b)
    assert found["geomean_rows"] == 3
    assert math.isclose(found["geomean"], 2.0)


def test_the_table_shows_medians_counts_ratio_and_p():
    found = comparison.compare([row("orrery", BASE, workload="5000000")],
                               [row("orrery", scaled(1.2, BASE + [1.0]), workload="5000000")])
    text = compare.format_comparison(found, "a", "b")
    (line,) = [t for t in text.splitlines() if t.startswith("orrery")]
    low, high = found["lines"][0]["low"], found["lines"][0]["high"]
    assert line.split() == ["orrery", "x86-64", "5000000", "gcc", "native", "1.00", "s", "5",
                            "1.20", "s", "6", "1.200", f"({low:.3f}", "to", f"{high:.3f})",
                            "slower", f"(p={found['lines'][0]['p']:.2g})"]
    assert "geometric mean of B/A: 1.200 over 1 timings" in text


def write(tmp_path, name, doc):
    path = str(tmp_path / name)
    results_file.write(path, doc)
    return path


def test_command_on_two_files_gates_on_the_threshold(tmp_path):
    a = write(tmp_path, "a.json", run_doc([row("orrery", BASE)]))
    b = write(tmp_path, "b.json", run_doc([row("orrery", scaled(1.2))]))
    out = io.StringIO()
    assert compare.command([a, b], [], threshold=10, out=out) == 1
    assert "FAIL orrery x86-64 [gcc]: 20.0% slower" in out.getvalue()
    assert compare.command([a, b], [], threshold=25, out=io.StringIO()) == 0
    assert compare.command([a, b], [], threshold=None, out=io.StringIO()) == 0


def test_command_compares_two_configurations_of_one_file(tmp_path):
    path = write(tmp_path, "r.json", run_doc([
        row("orrery", BASE), row("orrery", scaled(0.7), config="clang"),
        row("greet", BASE), row("greet", BASE, config="clang", result="WRONG")]))
    out = io.StringIO()
    assert compare.command([path], ["gcc", "clang"], threshold=5, out=out) == 1
    text = out.getvalue()
    labels = text.splitlines()[:2]
    assert labels[0].endswith(", gcc") and labels[1].endswith(", clang")
    assert re.search(r"0\.700 \(0\.6\d\d to 0\.7\d\d\)  faster", text)
    assert "FAIL greet x86-64 [clang]: WRONG output" in text


@pytest.mark.parametrize("paths, configs, message", [
    (["r.json"], [], "name the two configurations"),
    (["r.json"], ["gcc", "icc"], "has no rows of configuration 'icc' (it has: gcc)"),
    (["r.json", "bench.json"], [], "holds a run and"),
    (["r.json", "clang.json"], [], "no row pairs up; to compare two configurations, add "
                                   "--config gcc --config clang"),
])
def test_command_refuses_what_it_cannot_compare(tmp_path, paths, configs, message):
    write(tmp_path, "r.json", run_doc([row("orrery", BASE)]))
    write(tmp_path, "clang.json", run_doc([row("orrery", BASE, config="clang")]))
    bench = run_doc([row("orrery", BASE, side="ours")])
    bench["kind"] = "bench"
    write(tmp_path, "bench.json", results_file.document("bench", bench["context"], bench["rows"]))
    with pytest.raises(compare.CompareError, match=re.escape(message)):
        compare.command([str(tmp_path / p) for p in paths], configs, out=io.StringIO())


def test_command_writes_the_comparison_as_csv_markdown_and_json(tmp_path):
    a = write(tmp_path, "a.json", run_doc([row("orrery", BASE), row("spiral", BASE),
                                           row("greet", BASE)]))
    b = write(tmp_path, "b.json", run_doc([row("orrery", scaled(1.2)),
                                           row("spiral", scaled(30), how="valgrind -q"),
                                           row("relay", BASE)], load=5.0))
    files = {kind: str(tmp_path / f"c.{kind}") for kind in ("csv", "md", "json")}
    assert compare.command([a, b], [], threshold=5, out=io.StringIO(),
                           outputs={"csv": files["csv"], "markdown": files["md"],
                                    "json": files["json"]}) == 1
    with open(files["csv"]) as f:
        table = list(csv.DictReader(f))
    # B ran on a loaded machine: 20% is within what runs there differ by.
    assert [(r["program"], r["how A"], r["how B"], r["verdict"][:8]) for r in table] == [
        ("orrery", "native", "native", "no signi"), ("spiral", "native", "valgrind -q",
                                                     "ran diff"),
        ("greet", "native", "", "only in "), ("relay", "", "native", "only in ")]
    assert math.isclose(float(table[0]["B/A"]), 1.2) and table[1]["B/A"] == ""
    # Numbers are bare in a CSV: the header names their unit.
    assert math.isclose(float(table[0]["median A (seconds)"]), statistics.median(BASE))
    assert float(table[0]["B/A low"]) < 1 < 1.2 < float(table[0]["B/A high"])
    markdown = open(files["md"]).read().splitlines()
    assert markdown[0].startswith("| program | target |") and len(markdown) == 2 + len(table)
    doc = json.load(open(files["json"]))
    assert doc["format"] == "machine-suite-comparison" and doc["b"]["load"] == 5.0
    assert [x["verdict"] for x in doc["lines"]] == [comparison.SAME]
    assert doc["lines"][0]["unreliable"] == ["B ran at load 5 on 2 cores"]
    assert [f.split(":")[0] for f in doc["failures"]] == ["greet x86-64 [gcc]"]
    assert len(doc["notes"]) == 1 and "--baseline" in doc["notes"][0]
    assert [x["b"]["how"] for x in doc["ran_differently"]] == ["valgrind -q"]


def test_suite_compare_exit_statuses(tmp_path, capsys, monkeypatch):
    from suite import cli
    from suite.runner import packages
    monkeypatch.setattr(packages, "set_up", lambda needed: None)
    a = write(tmp_path, "a.json", run_doc([row("orrery", BASE)]))
    b = write(tmp_path, "b.json", run_doc([row("orrery", scaled(1.2))]))
    (tmp_path / "old.json").write_text('[{"program": "orrery", "seconds": 1.0}]')
    assert cli.main(["compare", a, b]) == 0
    assert cli.main(["compare", a, b, "--threshold", "10"]) == 1
    assert cli.main(["compare", a, b, "--threshold", "30"]) == 0
    capsys.readouterr()
    assert cli.main(["compare", a, str(tmp_path / "old.json")]) == 2
    assert capsys.readouterr().err.startswith(f"suite: {tmp_path / 'old.json'}: a bare list")


# Samples of one run of a quick program on a shared machine: about 10% apart.
SPREAD = [0.85, 0.9, 0.93, 0.96, 0.98, 1.0, 1.02, 1.05, 1.08, 1.12, 1.18]


def greet(milliseconds, **fields):
    return row("greet", [milliseconds / 1000 * f for f in SPREAD], **fields)


# (case, A's rows, B's rows, B's load, exit status with --threshold 5, what the output says)
GATES = [
    ("a row vanished", [greet(1.3), row("orrery", BASE)], [greet(1.3)], 0.5, 1,
     ["FAIL orrery x86-64 [gcc]: measured in A, missing in B"]),
    ("no rows in B at all", [greet(1.3)], [], 0.5, 1,
     ["FAIL greet x86-64 [gcc]: measured in A, missing in B"]),
    ("WRONG in B", [greet(1.3)], [greet(1.3, result="WRONG", detail="line 1: ''")], 0.5, 1,
     ["FAIL greet x86-64 [gcc]: WRONG output (B: line 1: '')"]),
    # The load does not excuse a slowdown six times the time: it is marked, and fails.
    ("a slowdown on a loaded machine", [greet(1.3)], [greet(8.2)], 3.3, 1,
     ["FAIL greet x86-64 [gcc]: 530.8% slower", "on a loaded machine",
      "note: B ran at load 3.3 on 2 cores: its times are unreliable",
      "./suite run --baseline REV"]),
    # ... but a slowdown within what runs on a loaded machine differ by does not show.
    ("20% slower on a loaded machine", [row("orrery", BASE)], [row("orrery", scaled(1.2))],
     3.3, 0, ["no significant difference", "its verdicts allow for 25% between runs",
              "./suite run --baseline REV",
              "note: orrery x86-64 [gcc]: inconclusive: B/A 0.6", "reaches beyond 5%"]),
    # Two like runs of one build, one after the other: 14% apart, as runs can be.
    ("like runs", [greet(8.71)], [greet(7.62)], 0.5, 0, ["no significant difference"]),
]


@pytest.mark.parametrize("case, rows_a, rows_b, load, status, said", GATES,
                         ids=[g[0] for g in GATES])
def test_the_gate_on_two_separately_recorded_files(tmp_path, case, rows_a, rows_b, load,
                                                   status, said):
    a = write(tmp_path, "a.json", run_doc(rows_a))
    b = write(tmp_path, "b.json", run_doc(rows_b, load=load, date="2026-12-01T11:00:00+00:00"))
    out = io.StringIO()
    assert compare.command([a, b], [], threshold=5, out=out) == status
    for text in said:
        assert text in out.getvalue()
    assert "warning" not in out.getvalue()


def test_the_same_file_twice_is_a_warning(tmp_path):
    a = write(tmp_path, "a.json", run_doc([greet(1.3)]))
    out = io.StringIO()
    assert compare.command([a, a], [], threshold=5, out=out) == 0
    assert f"warning: A and B are the same results ({a}): nothing can differ" in out.getvalue()
    copy = tmp_path / "copy.json"
    copy.write_text((tmp_path / "a.json").read_text())
    out = io.StringIO()
    compare.command([a, str(copy)], [], out=out)
    assert f"warning: A and B are the same results ({a}, {copy})" in out.getvalue()


def alternated(factor, load=0.5, rounds=8):
    """The results of run --baseline: the baseline's samples and the checkout's, round by
    round, on a machine whose load swings from round to round."""
    swings = [1.0, 1.9, 1.2, 2.6, 1.1, 1.5, 3.0, 1.3, 2.2, 1.0, 1.7][:rounds]
    noise = [1.0, 1.01, 0.99, 1.02, 0.98, 1.0, 1.01, 0.99, 1.0, 1.02, 0.98][:rounds]
    base = [0.25 * s * n for s, n in zip(swings, noise)]
    ours = [0.25 * factor * s * n for s, n in zip(swings, reversed(noise))]
    doc = run_doc([row("orrery", base, side="baseline", workload="5000000"),
                   row("orrery", ours, workload="5000000")], load=load)
    doc.update(alternated=True, baseline={"revision": "HEAD~1", "commit": "b" * 40,
                                          "subject": "before", "worktree": "build/baseline/b"})
    return doc


@pytest.mark.parametrize("case, factor, rounds, threshold, status, verdict", [
    ("15% slower", 1.15, 8, 5, 1, comparison.SLOWER),
    ("the same build", 1.0, 8, 5, 0, comparison.SAME),
    ("3% slower, within the threshold", 1.03, 8, 5, 0, comparison.SLOWER),
    ("too few rounds to judge", 1.15, 5, 5, 0, comparison.TOO_FEW),
])
def test_one_file_of_alternated_runs_pairs_its_rounds(tmp_path, case, factor, rounds,
                                                      threshold, status, verdict):
    # The load swings each round by up to three times: as separate runs, nothing could be
    # told; round by round, it cancels.
    path = write(tmp_path, "ab.json", alternated(factor, load=4.0, rounds=rounds))
    out = io.StringIO()
    json_path = str(tmp_path / "c.json")
    assert compare.command([path], [], threshold=threshold, out=out,
                           outputs={"json": json_path}) == status
    (line,) = json.load(open(json_path))["lines"]
    assert line["verdict"] == verdict and line["paired"]
    assert math.isclose(line["ratio"], factor, rel_tol=0.02)
    text = out.getvalue()
    assert "B: " in text and "A: " in text and "its baseline HEAD~1, bbbbbbbbbb" in text
    assert "unreliable" not in text
    assert "the two sides ran in alternation, so the load fell on both alike" in text
    separate = comparison.compare([dict(r, side=None) for r in alternated(factor)["rows"][:1]],
                                  alternated(factor)["rows"][1:])
    assert separate["lines"][0]["verdict"] == comparison.SAME


CPU_NOISE = [1.0, 1.01, 0.99, 1.02, 0.98, 1.0, 1.01, 0.99]


def _with(doc, **fields):
    """The alternated document with fields set on its baseline's row and its checkout's:
    {name: (baseline's, checkout's)}."""
    for r, side in zip(doc["rows"], (0, 1)):
        r.update({name: values[side] for name, values in fields.items()})
    return doc


@pytest.mark.parametrize("case, factor, fields, threshold, status, verdict_text", [
    # One machine, one session, the same bytes: what differs is the machine, never the program.
    ("identical programs", 1.15, {"program_sha256": ("ab" * 32, "ab" * 32)}, 5, 0,
     "same program: byte-identical on both sides"),
    ("different programs", 1.15, {"program_sha256": ("ab" * 32, "cd" * 32)}, 5, 1, "slower"),
    # Counted on both sides, the counts decide: 1% more instructions fails 0.5%, whatever the
    # times say, and equal counts pass.
    ("1% more instructions", 1.0, {"instructions": ([1000000] * 3, [1010000] * 3)}, 0.5, 1,
     "more instructions, B/A 1.0100"),
    ("equal counts, times apart", 1.15, {"instructions": ([1000000] * 3, [1000000] * 3)}, 5, 0,
     "same instructions"),
    # At load 4 the processor times decide where they tell: waiting for a core hid a 15%
    # slowdown in the wall times' swings, not in the processor's.
    ("hidden by waiting for a core", 1.0,
     {"user_seconds": ([0.25 * n for n in CPU_NOISE], [0.2875 * n for n in CPU_NOISE[::-1]]),
      "system_seconds": ([0.0] * 8, [0.0] * 8)}, 5, 1,
     "348 ms    8  1.150 (1.127 to 1.173)  1.150    slower (p=0.014), by cpu time"),
    # They do not see a program that sleeps longer: a wall time longer in every round is.
    ("slept longer", 1.15, {"user_seconds": ([0.25] * 8, [0.25] * 8),
                            "system_seconds": ([0.01] * 8, [0.01] * 8)}, 5, 1, "slower (p="),
    # Nor how much longer: 12 times the wall time in every round, 15% more processor time.
    ("slept much longer, working a little more", 12.0,
     {"user_seconds": ([0.25 * n for n in CPU_NOISE], [0.2875 * n for n in CPU_NOISE[::-1]]),
      "system_seconds": ([0.0] * 8, [0.0] * 8)}, 5, 1, "12.000 (11.762 to 12.242)  1.150    slower"),
])
def test_identical_programs_counts_and_processor_times_decide_alternated_verdicts(
        tmp_path, case, factor, fields, threshold, status, verdict_text):
    path = write(tmp_path, "ab.json", _with(alternated(factor, load=4.0, rounds=8), **fields))
    out = io.StringIO()
    assert compare.command([path], [], threshold=threshold, out=out) == status, out.getvalue()
    (table_line,) = [line for line in out.getvalue().splitlines() if line.startswith("orrery")]
    assert verdict_text in table_line


def test_identical_programs_of_separate_runs_are_said_to_be(tmp_path):
    same = {"program_sha256": "ab" * 32}
    a = write(tmp_path, "a.json", run_doc([dict(row("orrery", BASE), **same)]))
    b = write(tmp_path, "b.json", run_doc([dict(row("orrery", scaled(1.2)), **same)]))
    out = io.StringIO()
    # Another session: the machine may have changed, and the verdict stands, said of the same
    # bytes.
    assert compare.command([a, b], [], threshold=10, out=out) == 1
    assert "slower (p=" in out.getvalue() and ", identical programs" in out.getvalue()


def rounds(ratio, spread, n=16, seed=4):
    """Alternated samples of A and B, B/A about `ratio` round by round."""
    import random
    rng = random.Random(seed)
    a = [0.2 * math.exp(rng.gauss(0, 0.1)) for _ in range(n)]
    return a, [x * ratio * math.exp(rng.gauss(0, spread)) for x in a]


ALIKE_A, ALIKE_B = rounds(1.11, 0.06)  # B/A 1.087, from 1.057: p = 0.008 beyond 5%


# (case, [(A's samples, B's samples)] a row each, failing rows with --threshold 5)
GATED = [
    # Slower beyond doubt, but not beyond 5% beyond doubt: the estimate alone fails no gate.
    ("slower, its lower bound within 5%", [rounds(1.06, 0.05)], 0),
    ("slower, its lower bound beyond 5%", [rounds(1.30, 0.05)], 1),
    # Alone, each of these would fail (its lower bound just past 5%); as one of fifteen
    # rows tested at once, none is beyond doubt.
    ("fifteen rows just past 5% each", [(ALIKE_A, ALIKE_B)] * 15, 0),
    ("one row just past 5%", [(ALIKE_A, ALIKE_B)], 1),
    # A slowdown far beyond the threshold fails however many rows stand beside it.
    ("a clear slowdown among fourteen rows just past 5%",
     [rounds(1.5, 0.03)] + [(ALIKE_A, ALIKE_B)] * 14, 1),
]


@pytest.mark.parametrize("case, pairs, failing", GATED, ids=[g[0] for g in GATED])
def test_the_gate_fails_a_row_beyond_the_threshold_by_its_whole_interval(case, pairs,
                                                                         failing):
    a = [row("orrery", s, workload=str(i)) for i, (s, _) in enumerate(pairs)]
    b = [row("orrery", s, workload=str(i)) for i, (_, s) in enumerate(pairs)]
    found = comparison.compare(a, b, paired=True)
    low = found["lines"][0]["low"]
    assert found["lines"][0]["verdict"] == comparison.SLOWER
    reasons = comparison.failures(found, threshold=5)
    assert len(reasons) == failing, reasons
    if case == "one row just past 5%":
        assert 1.05 < low and "by its whole interval" in reasons[0]
    if failing == 0:
        notes = comparison.inconclusive(found, 5)
        assert notes and all("more samples would tell" in note for note in notes)
        if len(pairs) > 1:
            assert "lies beyond 5%, but not beyond doubt among the rows tested (Holm)" in notes[0]
    if len(pairs) > 1 and failing:
        assert "corrected for 15 rows (Holm)" in reasons[0]
