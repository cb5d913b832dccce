"""Every chart of the suite, drawn by Matplotlib as SVG text. Text is drawn as paths, so a
chart needs no font on the machine that shows it."""

import contextlib
import io
import math

STYLE = {"svg.fonttype": "path", "font.size": 9, "axes.grid": True, "grid.color": "#e4e4e4",
         "axes.spines.top": False, "axes.spines.right": False}
COLOURS = ["#c0392b", "#2e6da4", "#27ae60", "#8e44ad", "#d68910", "#17a589", "#555555"]


@contextlib.contextmanager
def _figure(width, height):
    """A figure in the suite's style. Matplotlib is imported on first use, after the set-up
    that installs it, so that the driver starts without it."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    with matplotlib.rc_context(STYLE):
        yield Figure(figsize=(width, height))


def _svg(figure):
    out = io.StringIO()
    figure.savefig(out, format="svg", bbox_inches="tight", metadata={"Date": None})
    return out.getvalue()


def _time_scale(seconds):
    """The unit, and its size in seconds, in which the largest value reads best."""
    largest = max(seconds, default=1)
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "us")):
        if largest >= scale:
            return scale, name
    return 1e-9, "ns"


def conversion_chart(sweep):
    """Decimal text of a big integer: time against limbs, on log scales, one line per
    implementation. `sweep` is {"ours"|"cpp_int": {limbs: seconds}}; limbs may be text, as
    they come back from JSON."""
    names = {"ours": "INTZ_BIG append_in, traced and checked", "cpp_int": "cpp_int str()"}
    with _figure(6.4, 4.0) as figure:
        axes = figure.add_subplot()
        for colour, (kind, points) in zip(COLOURS, sweep.items()):
            if not points:
                continue
            pairs = sorted((int(n), t) for n, t in points.items())
            axes.plot([n for n, _ in pairs], [t for _, t in pairs], marker="o", markersize=3,
                      color=colour, label=names.get(kind, kind))
        axes.set_xscale("log", base=2)
        limbs = sorted({int(n) for points in sweep.values() for n in points})
        axes.set_xticks(limbs, [str(n) for n in limbs])
        axes.minorticks_off()
        axes.set_yscale("log")
        axes.set_xlabel("limbs (64 bits each)")
        axes.set_ylabel("seconds per conversion")
        axes.set_title("Decimal text of a big integer: time against size")
        axes.legend(loc="upper left")
        return _svg(figure)


def history_chart(title, ticks, lines):
    """One measurement family over runs. `ticks` labels the runs (x = 0, 1, ...); `lines` is
    {label: [(x, median, min, max)]} in seconds, drawn as medians with min-to-max bars."""
    values = [v for points in lines.values() for p in points for v in p[1:] if v is not None]
    scale, unit = _time_scale(values)
    spread = max(values) / min(values) if values and min(values) > 0 else 1
    with _figure(6.4, 3.4) as figure:
        axes = figure.add_subplot()
        for colour, (label, points) in zip(COLOURS * 4, lines.items()):
            points = [p for p in points if p[1] is not None]
            if not points:
                continue
            xs = [p[0] for p in points]
            medians = [p[1] / scale for p in points]
            below = [(p[1] - p[2]) / scale for p in points]
            above = [(p[3] - p[1]) / scale for p in points]
            axes.errorbar(xs, medians, yerr=[below, above], marker="o", markersize=4,
                          capsize=3, color=colour, label=label)
        if spread > 20:  # quick and full workloads on one chart
            axes.set_yscale("log")
        step = max(1, math.ceil(len(ticks) / 6))  # labels that still read on a phone
        shown = list(range(0, len(ticks), step))
        axes.set_xticks(shown, [ticks[i] for i in shown], fontsize=7)
        axes.set_xlim(-0.5, len(ticks) - 0.5)
        axes.set_ylabel(f"median, {unit} (bars: min to max)")
        axes.set_title(title)
        axes.legend(fontsize=7, loc="best")
        return _svg(figure)


def configs_chart(labels, ratios):
    """Configurations side by side: for each measurement (`labels`), each configuration's
    median over the first configuration's. `ratios` is {config: [ratio or None]}."""
    height = 1.2 + 0.28 * len(labels) * max(1, len(ratios) - 1)
    with _figure(6.4, height) as figure:
        axes = figure.add_subplot()
        others = list(ratios.items())[1:]
        bar = 0.8 / max(1, len(others))
        for i, (colour, (config, values)) in enumerate(zip(COLOURS[1:] * 4, others)):
            ys = [y + i * bar for y, v in enumerate(values) if v is not None]
            # Bars grow from 1, the first configuration, so that small differences show.
            axes.barh(ys, [v - 1 for v in values if v is not None], left=1, height=bar,
                      color=colour, label=config)
        axes.axvline(1, color="#333333", linewidth=1)
        present = [abs(v - 1) for _, values in others for v in values if v is not None]
        reach = 1.15 * max([0.02] + present)
        axes.set_xlim(1 - reach, 1 + reach)  # 1 in the middle: faster left, slower right
        axes.set_yticks([y + bar * (len(others) - 1) / 2 for y in range(len(labels))], labels,
                        fontsize=7)
        axes.invert_yaxis()
        first = next(iter(ratios), "")
        axes.set_xlabel(f"median over {first}'s (below 1: faster)")
        axes.set_title("Configurations side by side")
        axes.legend(fontsize=7, loc="best")
        return _svg(figure)
