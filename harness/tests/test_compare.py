import csv
import io
import json
import math
import random
import re
import statistics

import pytest

from results_fixtures import BASE, row, run_doc, scaled
from suite import compare, results

NOISE = [1.01, 0.99, 1.02, 1.00, 0.98]
BUSY = "load 8 on 2 cores"

# (case, baseline samples, new samples, new result, new launcher, why the new run is
#  unreliable, verdict or "ran differently", fails a 5% threshold, excused from failing)
CASES = [
    ("clearly faster", BASE, scaled(0.8), "ok", "native", None, compare.FASTER, False, False),
    ("clearly slower", BASE, scaled(1.2), "ok", "native", None, compare.SLOWER, True, False),
    ("slower within the threshold", BASE, scaled(1.03), "ok", "native", None, compare.SLOWER,
     False, False),
    ("noise", BASE, NOISE, "ok", "native", None, compare.SAME, False, False),
    # Medians twice as large, yet three samples a side cannot reach significance.
    ("too few samples", [1.0, 1.01, 0.99], [2.0, 2.02, 1.98], "ok", "native", None,
     compare.TOO_FEW, False, False),
    ("one sample a side", [1.0], [3.0], "ok", "native", None, compare.TOO_FEW, False, False),
    ("all samples equal", [1.0] * 5, [1.0] * 5, "ok", "native", None, compare.SAME, False,
     False),
    ("wrong output", BASE, BASE, "WRONG", "native", None, compare.WRONG, True, False),
    ("slower on a busy machine", BASE, scaled(2.3), "ok", "native", BUSY, compare.SLOWER,
     False, True),
    ("wrong on a busy machine", BASE, BASE, "WRONG", "native", BUSY, compare.WRONG, True,
     False),
    ("under valgrind", BASE, scaled(149), "ok", "valgrind -q", None, "ran differently",
     False, False),
    ("wrong under valgrind", BASE, BASE, "WRONG", "valgrind -q", None, "ran differently",
     True, False),
]


@pytest.mark.parametrize("case, a, b, result, how, busy, expected, fails, excused", CASES,
                         ids=[c[0] for c in CASES])
def test_verdict_and_threshold(case, a, b, result, how, busy, expected, fails, excused):
    found = compare.compare([row("orrery", a)], [row("orrery", b, result=result, how=how)],
                            overload_b=busy)
    reasons, not_failed = compare.failures(found, threshold=5)
    assert (bool(reasons), bool(not_failed)) == (fails, excused)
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
    if expected in (compare.FASTER, compare.SLOWER):
        assert line["p"] < compare.ALPHA
    if expected == compare.TOO_FEW:
        assert line["p"] is None
    if expected == compare.WRONG:
        # A wrong run's time is no timing: no ratio, no part of the mean.
        assert line["ratio"] is None and found["geomean"] is None
    if busy and expected != compare.WRONG:
        assert f"unreliable: B ran at {BUSY}" in compare.format_comparison(found, "a", "b")
        assert all(BUSY in reason for reason in not_failed)


def test_too_few_depends_on_what_the_test_can_reach():
    # Four a side can reach p = 2/70 < 0.05; three against four cannot (2/35).
    assert compare.verdict([1.0, 1.1, 1.2, 1.3], [2.0, 2.1, 2.2, 2.3])[0] == compare.SLOWER
    assert compare.verdict([1.0, 1.1, 1.2], [2.0, 2.1, 2.2, 2.3])[0] == compare.TOO_FEW


@pytest.mark.parametrize("n_a, n_b", [(1, 1), (3, 4), (20, 20), (21, 20), (8, 1000),
                                      (5, 10 ** 6), (300, 300)])
def test_smallest_p_is_two_over_the_binomial_coefficient(n_a, n_b):
    assert compare.smallest_p(n_a, n_b) == pytest.approx(
        min(1.0, 2 / math.comb(n_a + n_b, n_a)), rel=1e-6, abs=1e-300)


@pytest.mark.parametrize("seed", range(6))
def test_the_normal_approximation_agrees_with_scipys(seed):
    """On random samples with and without ties, of sizes on both sides of where the exact
    test stops."""
    from scipy.stats import mannwhitneyu

    rng = random.Random(seed)
    n_a, n_b = rng.choice([(21, 20), (5, 300), (200, 150)])
    spread, shift = rng.choice([(4, 0), (4, 1), (1e6, 0), (1e6, 2e5)])
    a = [round(rng.random() * spread) for _ in range(n_a)]
    b = [round(rng.random() * spread + shift) for _ in range(n_b)]
    expected = mannwhitneyu(a, b, alternative="two-sided", method="asymptotic")
    u, p = compare.u_test_normal(a, b)
    assert u == expected.statistic and p == pytest.approx(expected.pvalue, rel=1e-9)


def test_a_million_samples_against_five_get_a_verdict():
    """Where the exact test's table would take terabytes."""
    many = [1.0 + i * 1e-9 for i in range(10 ** 6)]
    assert compare.verdict([0.5, 0.6, 0.7, 0.8, 0.9], many)[0] == compare.SLOWER
    assert compare.verdict(many, many)[0] == compare.SAME


def test_rows_on_one_side_are_listed_and_a_wrong_one_fails():
    a = [row("orrery", BASE), row("spiral", BASE, workload="8")]
    b = [row("orrery", BASE), row("relay", BASE, result="WRONG", detail="line 1: '7'")]
    found = compare.compare(a, b)
    assert [r["program"] for r in found["only_a"]] == ["spiral"]
    assert [r["program"] for r in found["only_b"]] == ["relay"]
    text = compare.format_comparison(found, "a.json", "b.json")
    assert "only in A (1):\n  spiral x86-64 8 [gcc]" in text
    assert "only in B (1):\n  relay x86-64 [gcc]  WRONG (line 1: '7')" in text
    assert compare.failures(found, threshold=50) == (
        ["relay x86-64 [gcc]: WRONG output in B (line 1: '7')"], [])


def test_rows_pair_by_workload_and_configuration():
    a = [row("spiral", BASE, workload="8"), row("spiral", BASE, workload="8", config="clang")]
    b = [row("spiral", scaled(2), workload="11"), row("spiral", BASE, workload="8")]
    found = compare.compare(a, b)
    assert [(x["a"]["config"], x["verdict"]) for x in found["lines"]] == [("gcc", compare.SAME)]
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
    found = compare.compare(a, b)
    assert found["geomean_rows"] == 3
    assert math.isclose(found["geomean"], 2.0)


def test_the_table_shows_medians_counts_ratio_and_p():
    found = compare.compare([row("orrery", BASE, workload="5000000")],
                            [row("orrery", scaled(1.2, BASE + [1.0]), workload="5000000")])
    text = compare.format_comparison(found, "a", "b")
    (line,) = [t for t in text.splitlines() if t.startswith("orrery")]
    assert line.split() == ["orrery", "x86-64", "5000000", "gcc", "native", "1.00", "s", "5",
                            "1.20", "s", "6", "1.200", "slower",
                            f"(p={found['lines'][0]['p']:.2g})"]
    assert "geometric mean of B/A: 1.200 over 1 timings" in text


def write(tmp_path, name, doc):
    path = str(tmp_path / name)
    results.write(path, doc)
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
    assert "0.700  faster" in text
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
    write(tmp_path, "bench.json", results.document("bench", bench["context"], bench["rows"]))
    with pytest.raises(compare.CompareError, match=re.escape(message)):
        compare.command([str(tmp_path / p) for p in paths], configs, out=io.StringIO())


def test_command_writes_the_comparison_as_csv_markdown_and_json(tmp_path):
    a = write(tmp_path, "a.json", run_doc([row("orrery", BASE), row("spiral", BASE),
                                           row("greet", BASE)]))
    b = write(tmp_path, "b.json", run_doc([row("orrery", scaled(1.2)),
                                           row("spiral", scaled(30), how="valgrind -q"),
                                           row("relay", BASE)], load=5.0))
    files = {kind: str(tmp_path / f"c.{kind}") for kind in ("csv", "md", "json")}
    assert compare.command([a, b], [], threshold=5, out=io.StringIO(), csv_path=files["csv"],
                           markdown_path=files["md"], json_path=files["json"]) == 0
    with open(files["csv"]) as f:
        table = list(csv.DictReader(f))
    assert [(r["program"], r["how A"], r["how B"], r["verdict"][:15]) for r in table] == [
        ("orrery", "native", "native", "slower (p=0.012"), ("spiral", "native", "valgrind -q",
                                                            "ran differently"),
        ("greet", "native", "", "only in A"), ("relay", "", "native", "only in B")]
    assert math.isclose(float(table[0]["B/A"]), 1.2) and table[1]["B/A"] == ""
    # Numbers are bare in a CSV: the header names their unit.
    assert math.isclose(float(table[0]["median A (seconds)"]), statistics.median(BASE))
    markdown = open(files["md"]).read().splitlines()
    assert markdown[0].startswith("| program | target |") and len(markdown) == 2 + len(table)
    doc = json.load(open(files["json"]))
    assert doc["format"] == "machine-suite-comparison" and doc["b"]["load"] == 5.0
    assert [x["verdict"] for x in doc["lines"]] == [compare.SLOWER]
    assert doc["lines"][0]["unreliable"] == ["B ran at load 5 on 2 cores"]
    assert doc["failures"] == [] and len(doc["not_failed"]) == 1
    assert [x["b"]["how"] for x in doc["ran_differently"]] == ["valgrind -q"]


def test_suite_compare_exit_statuses(tmp_path, capsys, monkeypatch):
    from suite import cli, packages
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
