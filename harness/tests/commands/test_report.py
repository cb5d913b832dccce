"""The report as a browser shows it: headless Chromium loads the page from disk; its DOM must
hold the overview's grid with the state of each program on each target, the table rows and a
chart per workload, each with a title, labelled axes and text readable at a phone's width; the
page must not scroll sideways on a phone; screenshots at a desktop's and a phone's width must
not be blank."""

import html
import io
import json
import os
import re
import subprocess
import tempfile
from html.parser import HTMLParser

import pytest
from conftest import SUITE
from matplotlib import image
from results_fixtures import BASE, context, row, run_doc, scaled

from suite.commands import report
from suite.store import recording, results_file

CHROMIUM = ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"]
PHONE_WIDTH = 360
LONG_LAUNCHER = "ssh runner@board-in-the-lab.example.org:2222 qemu-arm -L /usr/arm-linux-gnueabi"
PHONE = f"--window-size={PHONE_WIDTH},800"


def chromium(*arguments):
    with tempfile.TemporaryDirectory() as profile:
        r = subprocess.run(CHROMIUM + [f"--user-data-dir={profile}"] + list(arguments),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout


def probed(page, tmp_path, width, probe):
    """What a probe script found in the page, loaded into a frame of that width and 800
    pixels high, every folded part unfolded: headless windows have a smallest width of their
    own, so the page goes into a frame, and the probe writes its findings into the DOM."""
    unfold = "for (const d of this.contentDocument.querySelectorAll('details')) d.open = true;"
    frame = tmp_path / "probe.html"
    frame.write_text(
        f'<iframe style="width:{width}px;height:800px;border:0" '
        f'srcdoc="{html.escape(page.read_text())}" onload="{html.escape(unfold + probe)}">'
        "</iframe>")
    dom = Elements(chromium("--window-size=1400,900", "--dump-dom", frame.as_uri()))
    return json.loads(next(a["data-report"] for tag, a in dom.elements if tag == "body"))


class Elements(HTMLParser):
    """Every element of a document with its attributes, and the rows of each table body."""

    def __init__(self, text):
        super().__init__()
        self.elements, self.rows, self.table, self.in_body = [], {}, None, False
        self.feed(text)

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        self.elements.append((tag, attributes))
        if tag == "table":
            self.table = attributes.get("id")
        elif tag == "tbody":
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.rows.setdefault(self.table, []).append([])
        elif tag == "td" and self.in_body:
            self.rows[self.table][-1].append("")

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body = False

    def handle_data(self, data):
        if self.in_body and self.table in self.rows and self.rows[self.table][-1]:
            self.rows[self.table][-1][-1] += data


def on(machine, *rows):
    for r in rows:
        r["machine"] = machine
    return list(rows)


HERE = {"name": "testhost", "machine": "x86_64", "cpu": "Test CPU", "cores": 2,
        "kernel": "6.1.0", "launcher": None}
# What a history recorded before machines had names knows of this machine.
UNNAMED = dict(HERE, name=None)
BOARD = {"name": "board-in-the-lab", "machine": "aarch64", "cpu": "Cortex-A72 <r1>",
         "cores": 4, "kernel": "6.1.0-rpi", "launcher": "qemu-arm -L /usr/arm-linux-gnueabi"}


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """A history of two runs (the second with two configurations, a wrong output and a
    board) and a bench, and the report made from it."""
    where = tmp_path_factory.mktemp("report")
    db = str(where / "results.sqlite")
    recording.record(db, run_doc(on(UNNAMED, row("orrery", BASE, workload="5000000"),
                                    row("spiral", BASE, workload="8", target="i386")),
                                 date="2026-12-01T10:00:00+00:00", commit="1" * 40))
    latest = run_doc(on(HERE, row("orrery", scaled(0.9), workload="5000000"),
                        row("spiral", BASE, workload="8", target="i386"),
                        row("orrery", scaled(0.8), workload="5000000", config="clang"),
                        row("spiral", [0.1], workload="8", target="i386", config="clang",
                            result="WRONG", detail="line 1: 'Ack(3,8): 0'"))
                     # A long launcher: its series' name must not shrink the chart's text.
                     + on(BOARD, row("orrery", scaled(40), workload="5000000",
                                     how=LONG_LAUNCHER)),
                     date="2026-12-02T10:00:00+00:00", commit="2" * 40)
    recording.record(db, latest)
    sweep = {kind: {str(2 ** i): scale * 2 ** i * 1e-7 for i in range(1, 9)}
             for kind, scale in (("ours", 3), ("cpp_int", 1))}
    recording.record(db, results_file.document(
        "bench", context(), [row("greet / fwrite", BASE, side="ours")],
        comparisons=[{"what": "greet / fwrite", "ours": "2.50 ms/run", "reference": "2.49 ms/run",
                      "ratio": "1.07", "goal": "<= 1.05", "met": "NOT MET",
                      "instructions": ""}],
        conversion=sweep))
    report.command(db, str(where / "site"), out=io.StringIO())
    page = where / "site" / "index.html"
    return page, latest


TARGETS = ["x86-64", "i386", "armv7", "armhf", "aarch64", "mips64el", "mipsel", "ppc64el",
           "riscv64", "s390x"]
BOARD_LAUNCHER = "ssh pi@board-in-the-lab qemu-arm"


@pytest.fixture(scope="module")
def overview(tmp_path_factory):
    """A history of five runs here of two programs on ten targets and of a module on one, at
    the last of which orrery on armv7 ran 50% slower and zcheck on riscv64 went wrong; then a
    board's first run; and its report, written to a page of its own name."""
    where = tmp_path_factory.mktemp("overview with space")
    db = str(where / "results.sqlite")
    for i in range(5):
        last = i == 4
        rows = [row("zcheck", BASE, target=t, result="WRONG" if last and t == "riscv64" else "ok")
                for t in TARGETS]
        rows += [row("orrery", scaled(1.5 if last and t == "armv7" else 1.0), target=t,
                     workload="20000") for t in TARGETS]
        rows.append(row("widemath", BASE, target="armv7"))
        recording.record(db, run_doc(on(HERE, *rows), date=f"2026-12-0{i + 1}T10:00:00+00:00"))
    recording.record(db, run_doc(on(BOARD, row("zcheck", BASE, target="armv7",
                                               how=BOARD_LAUNCHER)),
                                 date="2026-12-06T10:00:00+00:00"))
    page = where / "report.html"
    report.command(db, str(page), out=io.StringIO())
    return page


OVERVIEW_PROBE = """
const doc = this.contentDocument, cells = [], heads = [];
for (const table of doc.querySelectorAll('table.overview')) {
  const title = table.closest('.blocks > div').querySelector('h3');
  const machine = title ? title.firstChild.textContent.trim() : '';
  const columns = [...table.querySelectorAll('thead th')];
  for (const th of columns) {
    const r = th.getBoundingClientRect();
    heads.push({text: th.textContent, right: r.right, bottom: r.bottom});
  }
  for (const td of table.querySelectorAll('td.cell')) {
    cells.push({machine: machine, program: td.parentElement.querySelector('th').textContent,
                target: columns[td.cellIndex].textContent, state: td.className,
                text: td.textContent,
                charts: [...td.querySelectorAll('a')].map(
                  a => !!doc.getElementById(a.getAttribute('href').slice(1)))});
  }
}
document.body.dataset.report = JSON.stringify({cells: cells, heads: heads,
  width: doc.documentElement.scrollWidth, window: this.contentWindow.innerWidth});
"""


def test_the_overview_shows_the_state_of_each_program_on_each_target(overview, tmp_path):
    found = probed(overview, tmp_path, 1280, OVERVIEW_PROBE)
    states = {(c["machine"], c["program"], c["target"]): c["state"] for c in found["cells"]}
    expected = {("testhost", program, t): "cell ok" for program in ("zcheck", "orrery")
                for t in TARGETS}
    expected.update({("testhost", "zcheck", "riscv64"): "cell WRONG",
                     ("testhost", "orrery", "armv7"): "cell slower",
                     ("testhost", "widemath", "armv7"): "cell ok",
                     ("board-in-the-lab", "zcheck", "armv7"): "cell ok"})
    assert states == expected
    text = {(c["machine"], c["program"], c["target"]): c["text"] for c in found["cells"]}
    assert text[("testhost", "orrery", "armv7")] == "✓ 1.50 s▲ 50% ⚑"
    assert text[("testhost", "orrery", "i386")] == "✓ 1.00 s= 0.0%"
    assert text[("testhost", "zcheck", "riscv64")] == "✗ WRONG"
    assert text[("board-in-the-lab", "zcheck", "armv7")] == "✓ 1.00 sfirst run"
    assert all(all(c["charts"]) and c["charts"] for c in found["cells"])  # each links a chart
    # The first screen of a desktop names every target.
    shown = {h["text"] for h in found["heads"] if h["right"] <= 1280 and h["bottom"] <= 800}
    assert set(TARGETS) <= shown


def test_a_phone_never_scrolls_the_page_sideways(overview, tmp_path):
    found = probed(overview, tmp_path, PHONE_WIDTH, OVERVIEW_PROBE)
    assert found["window"] == PHONE_WIDTH
    assert found["width"] <= PHONE_WIDTH  # the grid scrolls in its own box
    assert max(h["right"] for h in found["heads"]) > PHONE_WIDTH


def test_a_counted_series_shows_its_median_count():
    orrery, greet = row("orrery", BASE, workload="5000000"), row("greet", BASE)
    orrery["instructions"] = [1234567890, 1234567999, 1234567000]
    text = report.page([(1, run_doc(on(HERE, orrery, greet)))], [])
    cells = re.findall(r'<td class="cell ok">(.*?)</td>', text)
    assert len(cells) == 2 and "1.23 G instr" in cells[0] and "instr" not in cells[1]
    assert "1,234,567,890 instructions" in cells[0]
    runs = Elements(text).rows
    assert [r[-1] for r in runs["runs-orrery"]] == ["1.23 G"]
    assert "instructions" not in text[text.index('id="runs-greet"'):]


def test_runs_without_rows_give_a_page_that_says_so():
    text = report.page([(1, run_doc([]))], [])
    assert "The recorded runs hold no rows." in text and 'class="overview"' not in text


def test_the_configurations_chart_leaves_out_what_one_configuration_ran(rendered):
    page, _ = rendered
    text = page.read_text()
    names = [re.sub(r"\s", "", "".join(re.findall(r">([^<]*)</text>", group)))
             for group in re.findall(r'<g id="configurations-measurement-\d+">(.*?)</g>', text,
                                     re.S)]
    # The board's orrery ran on gcc alone: in the table, not in the chart.
    assert names == ["orreryx86-645000000", "spirali3868"]


def test_the_page_needs_nothing_from_outside(rendered):
    page, _ = rendered
    text = page.read_text()
    assert "<script" not in text and "@import" not in text and "<img" not in text
    # Charts are inline: their only references are to their own clip paths.
    assert set(re.findall(r"url\((.)", text)) <= {"#"}
    assert not re.search(r"""(?:src|href)=["'](?!#)""", text)


def test_the_browser_shows_the_latest_rows_and_a_chart_per_workload(rendered):
    page, latest = rendered
    dom = Elements(chromium(PHONE, "--dump-dom", page.as_uri()))
    shown = [(r[0], r[1], r[5], r[2], r[8]) for r in dom.rows["latest-table"]]
    assert shown == [(r["program"], r["target"], r["config"], r["result"], r["detail"])
                     for r in latest["rows"]]
    # A wrong run's time is no timing; sizes have units.
    wrong = dom.rows["latest-table"][3]
    assert wrong[2] == "WRONG" and wrong[3] == "-"
    assert dom.rows["latest-table"][0][12] == "12.1 KiB"
    assert [r[0] for r in dom.rows["configs-table"]] == [
        "orrery x86-64 5000000", "spiral i386 8", f"orrery x86-64 5000000 [{LONG_LAUNCHER}]"]
    assert dom.rows["configs-table"][1][2:] == ["WRONG", "WRONG"]
    assert [r[0] for r in dom.rows["bench-table"]] == ["greet / fwrite"]
    assert ("meta", {"name": "viewport", "content": "width=device-width, initial-scale=1"}) \
        in dom.elements
    figures = {a["id"] for tag, a in dom.elements if tag == "figure"}
    assert figures == {"chart-configurations", "chart-orrery-x86-64-5000000",
                       "chart-spiral-i386-8", "chart-conversion"}
    # Each machine with its latest run, the one recorded before machines had names last.
    assert [[r[0], r[1], r[2], r[6][:3], r[7]] for r in dom.rows["machines-table"]] == [
        ["board-in-the-lab", "aarch64", "Cortex-A72 <r1>", "2: ", "1/1"],
        ["testhost", "x86_64", "Test CPU", "2: ", "3/4 (1 WRONG)"],
        ["-", "x86_64", "Test CPU", "1: ", "2/2"]]
    # What must stand out does: WRONG, NOT MET and slower cells are marked.
    alarms = [a for tag, a in dom.elements if tag == "td" and "alarm" in a.get("class", "")]
    # The latest WRONG, two configs WRONG, a machine's, the run's in spiral's table, bench NOT MET.
    assert len(alarms) == 6


def test_a_chart_has_a_series_per_machine_and_tells_each_run(rendered):
    page, _ = rendered
    text = page.read_text()
    chart = text[text.index('id="chart-orrery-x86-64-5000000"'):]
    chart = chart[:chart.index("</figure>")]
    # The unnamed machine's run joins the series of the machine it was.
    tips = re.findall(r"<title>([^<]*)</title>", chart)
    assert [t.split(": ")[0] for t in tips] == [
        "gcc, testhost", "gcc, testhost", "clang, testhost",
        html.escape(f"gcc, board-in-the-lab, {LONG_LAUNCHER}")]
    assert tips[0].endswith("run 1, 2026-12-01 10:00 UTC, commit 1111111111")
    assert tips[1].endswith("run 2, 2026-12-02 10:00 UTC, commit 2222222222")


PROBE = """
const doc = this.contentDocument, report = {width: doc.documentElement.scrollWidth,
  window: this.contentWindow.innerWidth, charts: []};
for (const figure of doc.querySelectorAll('figure.chart')) {
  const svg = figure.querySelector('svg'), id = figure.id.slice('chart-'.length);
  const box = svg.getBoundingClientRect();
  const text = part => (svg.querySelector('[id="' + id + '-' + part + '"]') || {})
    .textContent || '';
  let smallest = 1e9, outside = [];
  for (const t of svg.querySelectorAll('text')) {
    const m = t.getScreenCTM(), r = t.getBoundingClientRect();
    smallest = Math.min(smallest, parseFloat(getComputedStyle(t).fontSize)
                                  * Math.hypot(m.a, m.b));
    if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1
        || r.bottom > box.bottom + 1) outside.push(t.textContent);
  }
  report.charts.push({id: id, title: text('title').trim(), x: text('xlabel').trim(),
                      y: text('ylabel').trim(), smallest: smallest, outside: outside,
                      width: box.width});
}
document.body.dataset.report = JSON.stringify(report);
"""


@pytest.mark.parametrize("width", [1280, PHONE_WIDTH])
def test_every_chart_has_a_title_labelled_axes_and_readable_text(rendered, tmp_path, width):
    page, _ = rendered
    report = probed(page, tmp_path, width, PROBE)
    assert report["window"] == width and report["width"] <= width  # no sideways scrolling
    titles = {c["id"]: c["title"] for c in report["charts"]}
    assert titles == {"configurations": "Configurations side by side",
                      "orrery-x86-64-5000000": "orrery x86-64 5000000",
                      "spiral-i386-8": "spiral i386 8",
                      "conversion": "Decimal text of a big integer"}
    for chart in report["charts"]:
        assert chart["x"] and chart["y"], chart
        assert chart["outside"] == [], chart  # no label cut off
        assert chart["smallest"] >= 10, chart
        assert chart["width"] <= width


LATEST_PROBE = """
const doc = this.contentDocument, shown = {};
for (const th of doc.querySelectorAll('#latest-table th'))
  shown[th.textContent] = th.getBoundingClientRect().right;
document.body.dataset.report = JSON.stringify(
  {window: this.contentWindow.innerWidth, right: shown});
"""


def test_a_phone_shows_each_rows_program_target_result_and_median(rendered, tmp_path):
    page, _ = rendered
    report = probed(page, tmp_path, PHONE_WIDTH, LATEST_PROBE)
    assert report["window"] == PHONE_WIDTH
    right = report["right"]
    # The rest of the table is a sideways scroll away.
    assert [h for h in right if right[h] <= PHONE_WIDTH][:4] == [
        "program", "target", "result", "median"], right


@pytest.mark.parametrize("width", [1280, PHONE_WIDTH])
def test_screenshots_are_not_blank(rendered, tmp_path, width):
    page, _ = rendered
    shot = tmp_path / "shot.png"
    chromium(f"--window-size={width},1600", f"--screenshot={shot}", page.as_uri())
    pixels = image.imread(str(shot))[:, :, :3]
    assert pixels.shape[:2] == (1600, width)
    not_white = (pixels < 0.9).any(axis=2).mean()
    colours = {tuple(p) for p in (pixels[::4, ::4] * 255).astype(int).reshape(-1, 3)}
    assert not_white > 0.02 and len(colours) > 20


# (case, what stands at the path first, --out, where the page goes)
OUT_PATHS = [
    ("a new directory", None, "site", "site/index.html"),
    ("a new directory in a new one", None, "a/site", "a/site/index.html"),
    ("a directory named like a page", "directory", "site.html", "site.html/index.html"),
    ("a new page", None, "my report.html", "my report.html"),
    ("a page ending in .HTM", None, "report.HTM", "report.HTM"),
    ("a page there", "file", "old.html", "old.html"),
    ("a FIFO", "fifo", "pipe", "pipe"),
]


@pytest.mark.parametrize("case, there, out, expected", OUT_PATHS, ids=[c[0] for c in OUT_PATHS])
def test_out_names_a_directory_or_the_page_itself(tmp_path, case, there, out, expected):
    where = tmp_path / "a directory with space"
    where.mkdir()
    path = where / out
    if there == "directory":
        path.mkdir()
    elif there == "file":
        path.write_text("old\n")
    elif there == "fifo":
        os.mkfifo(path)
    assert report.page_path(str(path)) == str(where / expected)
    assert (where / expected).parent.is_dir()
    assert not (where / "my report.html").is_dir() and not (where / "report.HTM").exists()


def test_the_page_goes_to_its_own_name_or_to_standard_output(overview):
    assert overview.is_file() and overview.read_text().startswith("<!DOCTYPE html>")
    r = subprocess.run([SUITE, "report", "--db", str(overview.parent / "results.sqlite"),
                        "--out", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=300)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    assert r.stdout == overview.read_text()


# (case, benches recorded oldest first as (filter, what was compared), what the report shows)
BENCHES = [
    ("one full bench", [(None, "greet / fwrite")], "greet / fwrite"),
    ("a filtered bench after it", [(None, "greet / fwrite"), ("spiral", "spiral 11 / C")],
     "greet / fwrite"),
    ("a full bench after a filtered one", [("spiral", "spiral 11 / C"), (None, "relay")],
     "relay"),
    ("a filtered bench alone", [("zzz", None)], None),
]


@pytest.mark.parametrize("case, benches, shown", BENCHES, ids=[b[0] for b in BENCHES])
def test_a_filtered_bench_never_replaces_the_full_one(case, benches, shown):
    recorded = [(i + 1, results_file.document("bench", context(), [],
                                              [{"what": what}] if what else [], bench_filter=f))
                for i, (f, what) in enumerate(benches)]
    dom = Elements(report.bench_section(recorded, set()))
    assert [r[0] for r in dom.rows.get("bench-table", [])] == ([shown] if shown else [])
