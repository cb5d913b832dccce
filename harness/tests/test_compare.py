import io
import math
import re

import pytest

from results_fixtures import BASE, row, run_doc, scaled
from suite import compare, results

NOISE = [1.01, 0.99, 1.02, 1.00, 0.98]

# (case, baseline samples, new samples, new result, verdict, fails a 5% threshold)
CASES = [
    ("clearly faster", BASE, scaled(0.8), "ok", compare.FASTER, False),
    ("clearly slower", BASE, scaled(1.2), "ok", compare.SLOWER, True),
    ("slower within the threshold", BASE, scaled(1.03), "ok", compare.SLOWER, False),
    ("noise", BASE, NOISE, "ok", compare.SAME, False),
    # Medians twice as large, yet three samples a side cannot reach significance.
    ("too few samples", [1.0, 1.01, 0.99], [2.0, 2.02, 1.98], "ok", compare.TOO_FEW, False),
    ("one sample a side", [1.0], [3.0], "ok", compare.TOO_FEW, False),
    ("all samples equal", [1.0] * 5, [1.0] * 5, "ok", compare.SAME, False),
    ("wrong output", BASE, BASE, "WRONG", compare.WRONG, True),
]


@pytest.mark.parametrize("case, a, b, result, expected, fails", CASES,
                         ids=[c[0] for c in CASES])
def test_verdict_and_threshold(case, a, b, result, expected, fails):
    found = compare.compare([row("orrery", a)], [row("orrery", b, result=result)])
    (line,) = found["lines"]
    assert line["verdict"] == expected
    if expected in (compare.FASTER, compare.SLOWER):
        assert line["p"] < compare.ALPHA
    if expected == compare.TOO_FEW:
        assert line["p"] is None
    assert bool(compare.failures(found, threshold=5)) == fails


def test_too_few_depends_on_what_the_test_can_reach():
    # Four a side can reach p = 2/70 < 0.05; three against four cannot (2/35).
    assert compare.verdict([1.0, 1.1, 1.2, 1.3], [2.0, 2.1, 2.2, 2.3])[0] == compare.SLOWER
    assert compare.verdict([1.0, 1.1, 1.2], [2.0, 2.1, 2.2, 2.3])[0] == compare.TOO_FEW


def test_rows_on_one_side_are_listed_and_a_wrong_one_fails():
    a = [row("orrery", BASE), row("spiral", BASE, workload="8")]
    b = [row("orrery", BASE), row("relay", BASE, result="WRONG", detail="line 1: '7'")]
    found = compare.compare(a, b)
    assert [r["program"] for r in found["only_a"]] == ["spiral"]
    assert [r["program"] for r in found["only_b"]] == ["relay"]
    text = compare.format_comparison(found, "a.json", "b.json")
    assert "only in A (1):\n  spiral x86-64 8 [gcc]" in text
    assert "only in B (1):\n  relay x86-64 [gcc]  WRONG (line 1: '7')" in text
    assert compare.failures(found, threshold=50) == [
        "relay x86-64 [gcc]: WRONG output in B (line 1: '7')"]


def test_rows_pair_by_workload_and_configuration():
    a = [row("spiral", BASE, workload="8"), row("spiral", BASE, workload="8", config="clang")]
    b = [row("spiral", scaled(2), workload="11"), row("spiral", BASE, workload="8")]
    found = compare.compare(a, b)
    assert [(x["a"]["config"], x["verdict"]) for x in found["lines"]] == [("gcc", compare.SAME)]
    assert [(r["config"], r["workload"]) for r in found["only_a"]] == [("clang", "8")]
    assert [r["workload"] for r in found["only_b"]] == ["11"]


def test_geometric_mean_of_the_ratios_leaves_out_wrong_rows():
    a = [row("orrery", BASE), row("spiral", BASE), row("relay", BASE)]
    b = [row("orrery", scaled(2)), row("spiral", scaled(0.5)),
         row("relay", scaled(100), result="WRONG")]
    found = compare.compare(a, b)
    assert found["geomean_rows"] == 2
    assert math.isclose(found["geomean"], 1.0)


def test_the_table_shows_medians_counts_ratio_and_p():
    found = compare.compare([row("orrery", BASE, workload="5000000")],
                            [row("orrery", scaled(1.2, BASE + [1.0]), workload="5000000")])
    text = compare.format_comparison(found, "a", "b")
    (line,) = [t for t in text.splitlines() if t.startswith("orrery")]
    assert line.split() == ["orrery", "x86-64", "5000000", "gcc", "1.00", "s", "5", "1.20",
                            "s", "6", "1.200", "slower", f"(p={found['lines'][0]['p']:.2g})"]
    assert "geometric mean of B/A: 1.200 over 1 rows" in text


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
])
def test_command_refuses_what_it_cannot_compare(tmp_path, paths, configs, message):
    write(tmp_path, "r.json", run_doc([row("orrery", BASE)]))
    bench = run_doc([row("orrery", BASE, side="ours")])
    bench["kind"] = "bench"
    write(tmp_path, "bench.json", results.document("bench", bench["context"], bench["rows"]))
    with pytest.raises(compare.CompareError, match=re.escape(message)):
        compare.command([str(tmp_path / p) for p in paths], configs, out=io.StringIO())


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
