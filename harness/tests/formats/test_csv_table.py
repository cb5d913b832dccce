"""CSV that a spreadsheet opens: text from results files (a program's name, what it said) is
never taken for a formula, and never makes a row or a cell of its own."""

import csv
import subprocess

from conftest import SUITE
from results_fixtures import BASE, context, row

from suite.store import results_file

# (a program's name as a results file has it, the cell a spreadsheet must show)
NAMES = [
    ("=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"),
    ("+1+1", "'+1+1"),
    ("-2+3", "'-2+3"),
    ("@SUM(A1)", "'@SUM(A1)"),
    ("\t=1", "'\t=1"),
    ("\r=1", "'\r=1"),
    ("a line\n=1,2", "a line\n=1,2"),
    ("a return\r=1", "a return\r=1"),
    ("orrery", "orrery"),
]


def test_hostile_names_stay_one_text_cell_each(tmp_path):
    rows = [row(name, BASE) for name, _ in NAMES]
    for side in ("a", "b"):
        results_file.write(str(tmp_path / f"{side}.json"),
                           results_file.document("run", context(), rows))
    out = tmp_path / "c.csv"
    r = subprocess.run([SUITE, "compare", str(tmp_path / "a.json"), str(tmp_path / "b.json"),
                        "--csv", str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    with open(out, newline="") as f:
        table = list(csv.reader(f))
    assert table[0][:2] == ["program", "target"]
    assert [line[0] for line in table[1:]] == [shown for _, shown in NAMES]
    # Numbers stay numbers.
    assert all(float(line[table[0].index("B/A")]) == 1.0 for line in table[1:])
