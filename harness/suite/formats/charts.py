"""Every chart of the suite, drawn by Matplotlib as SVG text to be put inline in a page.

Charts are drawn for a phone first: 4.2 inches wide with 10-point text, so that scaled to a
360-pixel window every letter is at least 10 pixels high; the legend goes below the chart,
never over the data. The history's charts are small multiples, several to a row on a wide
screen: 3.9 inches, so that each letter is still 10 pixels high in a column of 290. Each
chart's title and axis labels carry ids (IDENT-title, IDENT-xlabel, IDENT-ylabel) so that a
reader of the page can find them."""

import contextlib
import html
import io
import math
import re
import textwrap

from .terminal import printable

WIDTH = 4.2  # inches
LINE = 40  # characters of 10-point text that fit the width; longer labels are wrapped
PANEL_WIDTH = 3.9  # inches: a small multiple
PANEL_LINE = 37
STYLE = {"svg.fonttype": "none", "font.size": 10, "axes.titlesize": 10.5,
         "axes.labelsize": 10, "xtick.labelsize": 10, "ytick.labelsize": 10,
         "legend.fontsize": 10, "font.family": "sans-serif", "axes.grid": True,
         "grid.color": "#e4e4e4", "axes.spines.top": False, "axes.spines.right": False,
         # Labels come from results: "$" is a dollar sign, never the start of mathematics.
         "text.parse_math": False}
# Colours apart for people who tell red from green badly (Okabe and Ito), then markers: each
# series has a colour and marker of its own. Red is kept for wrong outputs.
COLOURS = ["#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#000000", "#8C6D31",
           "#7F7F7F"]
MARKERS = ["o", "s", "^", "D", "v", "P"]
WRONG_COLOUR = "#C0392B"


def series_style(i):
    """(colour, marker) of the i-th series of a chart."""
    return COLOURS[i % len(COLOURS)], MARKERS[(i // len(COLOURS)) % len(MARKERS)]


@contextlib.contextmanager
def _figure(ident, height, width=WIDTH):
    """A figure in the suite's style. Matplotlib is imported on first use, after the set-up
    that installs it, so that the driver starts without it. The ids Matplotlib makes in the
    SVG are salted with the chart's own: the same in every report of one history, and
    different from another chart's in the page."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    with matplotlib.rc_context(dict(STYLE, **{"svg.hashsalt": ident})):
        yield Figure(figsize=(width, height), layout="constrained")


def _label(axes, ident, title, xlabel, ylabel):
    axes.set_title(printable(title), loc="left", wrap=True).set_gid(f"{ident}-title")
    axes.set_xlabel(printable(xlabel)).set_gid(f"{ident}-xlabel")
    axes.set_ylabel(printable(ylabel)).set_gid(f"{ident}-ylabel")


def _legend_below(figure, axes, line=LINE):
    """The legend under the whole chart, one entry a line, out of the way of the data."""
    handles, labels = axes.get_legend_handles_labels()
    if handles:
        figure.legend(handles, [textwrap.fill(printable(label), line) for label in labels],
                      loc="upper left", bbox_to_anchor=(0, 0), frameon=False,
                      borderaxespad=0, handlelength=1.5)


def _svg(figure):
    """The figure as an <svg> element for a page: no XML prologue, and no fixed size, so
    that it scales to the width it is given."""
    out = io.StringIO()
    figure.savefig(out, format="svg", bbox_inches="tight", pad_inches=0.05,
                   metadata={"Date": None})
    text = out.getvalue()
    text = text[text.index("<svg"):]
    return re.sub(r'<svg([^>]*?) width="[^"]*" height="[^"]*"', r"<svg\1", text, count=1)


def _time_scale(seconds):
    """The unit, and its size in seconds, in which the largest value reads best."""
    largest = max(seconds, default=1)
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if largest >= scale:
            return scale, name
    return 1e-9, "ns"


def conversion_chart(ident, sweep):
    """Decimal text of a big integer: time against limbs, on log scales, one line per
    implementation. `sweep` is {"ours"|"cpp_int": {limbs: seconds}}; limbs may be text, as
    they come back from JSON."""
    names = {"ours": "INTZ_BIG append_in, traced and checked", "cpp_int": "cpp_int str()"}
    times = [t for points in sweep.values() for t in points.values()]
    scale, unit = _time_scale(times)
    with _figure(ident, 3.2) as figure:
        axes = figure.add_subplot()
        for i, (kind, points) in enumerate(sweep.items()):
            if not points:
                continue
            colour, marker = series_style(i)
            pairs = sorted((int(n), t / scale) for n, t in points.items())
            axes.plot([n for n, _ in pairs], [t for _, t in pairs], marker=marker,
                      markersize=4, color=colour, label=names.get(kind, kind))
        axes.set_xscale("log", base=2)
        limbs = sorted({int(n) for points in sweep.values() for n in points})
        shown = limbs[::max(1, math.ceil(len(limbs) / 5))]
        axes.set_xticks(shown, [str(n) for n in shown])
        axes.set_yscale("log")
        axes.yaxis.set_major_formatter("{x:g}")
        axes.minorticks_off()
        _label(axes, ident, "Decimal text of a big integer", "size, limbs of 64 bits (log)",
               f"time per conversion, {unit} (log)")
        _legend_below(figure, axes)
        return _svg(figure)


def _with_titles(svg, titles):
    """The SVG with tooltips: titles is {id: [text]}, one text for each marker (<use>) of
    the group of that id, in the order drawn. A group whose markers are not as many as its
    texts keeps none, rather than tell a point what another is."""
    for gid, texts in titles.items():
        # The line's group holds its path and then a group of its markers.
        start = svg.find(f'<g id="{gid}">')
        inner = svg.find("<g ", start + 1)
        end = svg.find("</g>", inner)
        if start < 0 or inner < 0 or svg.find("</g>", start) < inner:
            continue
        group = svg[inner:end]
        markers = list(re.finditer(r"<use [^>]*/>", group))
        if len(markers) != len(texts):
            continue
        for found, text in reversed(list(zip(markers, texts))):
            group = (group[:found.end() - 2] + f"><title>{html.escape(text)}</title></use>"
                     + group[found.end():])
        svg = svg[:inner] + group + svg[end:]
    return svg


def history_chart(ident, title, ticks, series, wrong=(), steps=(), tips=None, flags=()):
    """One workload over the recorded runs. `ticks` labels the runs (x = 0, 1, ...);
    `series` is {label: [(x, median, min, max)]} in seconds, drawn as medians with
    min-to-max bars, each series in a colour of its own; `wrong` lists the x of runs whose
    output was wrong, marked at the foot of the chart, since a wrong run's time is no
    timing; `steps` is [(label, x of the first run after the step, ratio)], the change points,
    drawn dashed, and `flags` the same of the step flags standing at the latest runs, dotted;
    `tips` is
    {x: text}, what a reader pointing at a run's median is told of it. A chart of one series
    and no wrong run has no legend: the page names its series."""
    values = [v for points in series.values() for p in points for v in p[1:] if v is not None]
    scale, unit = _time_scale(values)
    spread = max(values) / min(values) if values and min(values) > 0 else 1
    colours = {}
    titles = {}
    with _figure(ident, 2.3, PANEL_WIDTH) as figure:
        axes = figure.add_subplot()
        for i, (label, points) in enumerate(series.items()):
            colour, marker = series_style(i)
            colours[label] = colour
            points = [p for p in points if p[1] is not None]
            if not points:
                continue
            medians = [p[1] / scale for p in points]
            drawn = axes.errorbar([p[0] for p in points], medians,
                                  yerr=[[(p[1] - p[2]) / scale for p in points],
                                        [(p[3] - p[1]) / scale for p in points]],
                                  marker=marker, markersize=4, capsize=3, color=colour,
                                  label=label)
            if tips:
                # Each median's marker tells its run.
                gid = f"{ident}-series-{i}"
                drawn.lines[0].set_gid(gid)
                titles[gid] = [f"{label}: {median:.4g} {unit}, {tips.get(p[0], '')}"
                               for p, median in zip(points, medians)]
        if wrong:
            # At the foot of the axes, whatever the times: a wrong run has none.
            axes.scatter(sorted(set(wrong)), [0.04] * len(set(wrong)), marker="X", s=60,
                         color=WRONG_COLOUR, transform=axes.get_xaxis_transform(),
                         label="WRONG output (no time)", zorder=3)
        for label, x, ratio in flags:
            axes.axvline(x - 0.5, color=colours.get(label, "#333333"), linestyle=":",
                         linewidth=1.5)
            # A flag stands at the latest runs: its text goes left of its line.
            axes.text(x - 0.55, 0.97, f"⚑×{ratio:.2f}", transform=axes.get_xaxis_transform(),
                      color=colours.get(label, "#333333"), va="top", ha="right", fontsize=10)
        for label, x, ratio in steps:
            axes.axvline(x - 0.5, color=colours.get(label, "#333333"), linestyle="--",
                         linewidth=1.2)
            axes.text(x - 0.45, 0.97, f"×{ratio:.2f}", transform=axes.get_xaxis_transform(),
                      color=colours.get(label, "#333333"), va="top", fontsize=10)
        if spread > 20:  # launchers far apart: a log axis keeps each readable
            axes.set_yscale("log")
            axes.yaxis.set_major_formatter("{x:g}")
        step = max(1, math.ceil(len(ticks) / 4))  # labels that still read on a phone
        shown = list(range(0, len(ticks), step))
        axes.set_xticks(shown, [printable(ticks[i]) for i in shown])
        axes.set_xlim(-0.5, len(ticks) - 0.5)
        _label(axes, ident, title, "run number and date",
               f"median, {unit}" + (" (log)" if spread > 20 else ""))
        if len(series) > 1 or wrong:
            _legend_below(figure, axes, PANEL_LINE)
        return _with_titles(_svg(figure), titles)


def ratio_ticks(low, high):
    """Ticks of a ratio axis around 1 between low and high, far enough apart on a log axis
    to read: 1, then outwards on each side."""
    candidates = [0.1, 0.2, 0.25, 0.33, 0.5, 0.67, 0.8, 0.9, 1.11, 1.25, 1.5, 2, 3, 4, 5, 10]
    gap = (math.log(high) - math.log(low)) / 5
    ticks = [1]
    for side in ([c for c in reversed(candidates) if c < 1], [c for c in candidates if c > 1]):
        last = 1
        for c in side:
            if low <= c <= high and abs(math.log(c) - math.log(last)) >= gap:
                ticks.append(c)
                last = c
    return sorted(ticks)


NAME_LINE = 22  # characters of a measurement's name beside its bars; longer ones are wrapped


def configs_chart(ident, labels, ratios, intervals=None, wrong=None):
    """Configurations side by side: for each measurement (`labels`), each other
    configuration's time over the first configuration's, as a bar from 1 on a log axis (a
    ratio and its inverse stand equally far from 1), with its 95% interval as a whisker. Each
    measurement's name stands beside its bars, left of the axes, never over them; its tick
    label has the id IDENT-measurement-I. `ratios` is {config: [ratio or None]}, the first
    configuration's own first; `intervals` is {config: [(low, high) or None]}; `wrong` is
    {config: [bool]}, the measurements whose output was wrong there, marked WRONG instead of
    a bar (a wrong output of the first configuration at each other's)."""
    wrong = wrong or {}
    intervals = intervals or {}
    first = next(iter(ratios), "")
    others = list(ratios.items())[1:]
    names = [textwrap.fill(printable(label), NAME_LINE) for label in labels]
    # Each measurement takes as many lines as its name or its bars need, and a gap.
    bands = [max(name.count("\n") + 1, len(others)) + 0.6 for name in names]
    tops = [sum(bands[:i]) for i in range(len(bands))]
    bar = 0.8
    height = 1.5 + 0.19 * sum(bands) + 0.17 * len(others)
    with _figure(ident, height) as figure:
        axes = figure.add_subplot()
        for i, (config, values) in enumerate(others):
            colour, _ = series_style(i + 1)
            place = [top + (band - len(others)) / 2 + i + 0.5 for top, band in zip(tops, bands)]
            present = [(y, v, found) for y, v, found
                       in zip(place, values, intervals.get(config) or [None] * len(values))
                       if v is not None]
            axes.barh([y for y, _, _ in present], [v - 1 for _, v, _ in present], left=1,
                      height=bar, color=colour, label=config)
            whiskers = [(y, v, found) for y, v, found in present if found]
            if whiskers:
                axes.errorbar([v for _, v, _ in whiskers], [y for y, _, _ in whiskers],
                              xerr=[[v - found[0] for _, v, found in whiskers],
                                    [found[1] - v for _, v, found in whiskers]],
                              fmt="none", ecolor="#333333", elinewidth=1, capsize=3)
            base = wrong.get(first) or [False] * len(values)
            for y, bad, base_bad in zip(place, wrong.get(config) or base, base):
                if bad or base_bad:
                    axes.text(1, y, " WRONG" if bad else f" {printable(first)} WRONG",
                              color=WRONG_COLOUR, va="center", fontweight="bold")
        axes.axvline(1, color="#333333", linewidth=1)
        present = [max(v, 1 / v) for _, values in others for v in values if v]
        present += [max(found[1], 1 / found[0]) for _, found_all in intervals.items()
                    for found in found_all if found]
        reach = max([1.05] + present) * 1.15
        axes.set_xscale("log")
        axes.set_xlim(1 / reach, reach)  # 1 in the middle: faster left, slower right
        ticks = ratio_ticks(1 / reach, reach)
        axes.set_xticks(ticks, [f"{t:g}" for t in ticks])
        axes.minorticks_off()
        axes.set_ylim(sum(bands), 0)
        axes.set_yticks([top + band / 2 for top, band in zip(tops, bands)], names)
        axes.tick_params(axis="y", length=0)
        for i, name in enumerate(axes.get_yticklabels()):
            name.set_gid(f"{ident}-measurement-{i}")
        axes.grid(axis="y", visible=False)
        _label(axes, ident, "Configurations side by side",
               f"time over {first}'s (log)\nbelow 1 faster, above 1 slower", "measurement")
        _legend_below(figure, axes)
        return _svg(figure)
