"""The report as a browser shows it: headless Chromium loads the page from disk, its DOM must
hold the table rows and every chart, and a screenshot must not be blank."""

import base64
import html
import io
import re
import subprocess
import tempfile
from html.parser import HTMLParser

import pytest
from matplotlib import image

from results_fixtures import BASE, context, row, run_doc, scaled
from suite import history, report, results

CHROMIUM = ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"]
PHONE_WIDTH = 360
PHONE = f"--window-size={PHONE_WIDTH},800"


def chromium(*arguments):
    with tempfile.TemporaryDirectory() as profile:
        r = subprocess.run(CHROMIUM + [f"--user-data-dir={profile}"] + list(arguments),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout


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


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """A history of two runs (the second with two configurations and a wrong output) and a
    bench, and the report made from it."""
    where = tmp_path_factory.mktemp("report")
    db = str(where / "results.sqlite")
    history.record(db, run_doc([row("orrery", BASE, workload="5000000"),
                                row("spiral", BASE, workload="8", target="i386")],
                               date="2026-12-01T10:00:00+00:00", commit="1" * 40))
    latest = run_doc([row("orrery", scaled(0.9), workload="5000000"),
                      row("spiral", BASE, workload="8", target="i386"),
                      row("orrery", scaled(0.8), workload="5000000", config="clang"),
                      row("spiral", [0.1], workload="8", target="i386", config="clang",
                          result="WRONG", detail="line 1: 'Ack(3,8): 0'")],
                     date="2026-12-02T10:00:00+00:00", commit="2" * 40)
    history.record(db, latest)
    sweep = {kind: {str(2 ** i): scale * 2 ** i * 1e-7 for i in range(1, 9)}
             for kind, scale in (("ours", 3), ("cpp_int", 1))}
    history.record(db, results.document(
        "bench", context(), [row("greet / fwrite", BASE, side="ours")],
        comparisons=[{"what": "greet / fwrite", "ours": "2.50 ms/run", "reference": "2.49 ms/run",
                      "ratio": "1.01", "goal": "<= 1.05", "met": "met", "instructions": ""}],
        conversion=sweep))
    report.command(db, str(where / "site"), out=io.StringIO())
    page = where / "site" / "index.html"
    return page, latest


def test_the_page_needs_nothing_from_outside(rendered):
    page, _ = rendered
    text = page.read_text()
    assert "<script" not in text and "@import" not in text and "url(" not in text
    links = [a.get("src") or a.get("href") for _, a in Elements(text).elements
             if a.get("src") or a.get("href")]
    assert links and all(link.startswith("data:image/svg+xml;base64,") for link in links)


def test_the_browser_shows_the_latest_rows_and_every_chart(rendered):
    page, latest = rendered
    dom = Elements(chromium(PHONE, "--dump-dom", page.as_uri()))
    shown = [(r[1], r[2], r[0], r[5]) for r in dom.rows["latest-table"]]
    assert shown == [(r["program"], r["target"], r["config"],
                      r["result"] + (f" ({r['detail']})" if r["detail"] else ""))
                     for r in latest["rows"]]
    assert [r[0] for r in dom.rows["configs-table"]] == ["orrery x86-64 5000000",
                                                         "spiral i386 8"]
    assert dom.rows["configs-table"][1][3].endswith("WRONG")
    assert [r[0] for r in dom.rows["bench-table"]] == ["greet / fwrite"]
    assert ("meta", {"name": "viewport", "content": "width=device-width, initial-scale=1"}) \
        in dom.elements
    figures = {a["id"] for tag, a in dom.elements if tag == "figure"}
    assert figures == {"chart-configurations", "chart-history-orrery", "chart-history-spiral",
                       "chart-conversion"}
    images = [a["src"] for tag, a in dom.elements if tag == "img"]
    assert len(images) == len(figures)
    for source in images:
        svg = base64.b64decode(source.split(",", 1)[1]).decode()
        assert svg.lstrip().startswith("<?xml") and "<svg" in svg
        assert len(re.findall(r"<path ", svg)) > 20  # axes, ticks, glyphs and data


def test_a_phone_sized_window_shows_the_page_without_sideways_scrolling(rendered, tmp_path):
    page, _ = rendered
    # Headless windows are at least 500 pixels wide: the page goes into a frame of a phone's
    # width, and a probe writes the width its content takes into the DOM.
    probe = tmp_path / "probe.html"
    probe.write_text(
        f'<iframe id="phone" style="width:{PHONE_WIDTH}px;height:800px;border:0" '
        f'srcdoc="{html.escape(page.read_text())}" '
        "onload=\"document.body.dataset.width = [this.contentDocument.documentElement"
        '.scrollWidth, this.contentWindow.innerWidth].join(\' \')"></iframe>')
    dom = Elements(chromium("--dump-dom", probe.as_uri()))
    (width, window) = map(int, next(a["data-width"] for tag, a in dom.elements
                                    if tag == "body").split())
    assert window == PHONE_WIDTH and width <= window


def test_the_screenshot_is_not_blank(rendered, tmp_path):
    page, _ = rendered
    shot = tmp_path / "shot.png"
    chromium(PHONE, f"--screenshot={shot}", page.as_uri())
    pixels = image.imread(str(shot))[:, :, :3]
    assert pixels.shape[:2] == (800, PHONE_WIDTH)
    not_white = (pixels < 0.9).any(axis=2).mean()
    colours = {tuple(p) for p in (pixels[::4, ::4] * 255).astype(int).reshape(-1, 3)}
    assert not_white > 0.02 and len(colours) > 20
