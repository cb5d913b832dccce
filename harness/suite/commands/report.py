"""`./suite report`: one static HTML page from the history, with everything in it (charts as
inline SVG, styles inline, no script): first an overview, every program on every target with
its latest result and its change, each cell linking to its chart; then the latest run and the
machines (their tables folded), the configurations side by side, the history of each workload
as small multiples with its step changes, the speed comparisons and the big-integer conversion
chart."""

import html
import os
import re
import stat
import sys

from ..formats import charts, files, terminal, units
from ..paths import BUILD
from ..runner import machines
from ..stats import comparison, step_flags, verdicts
from ..store import database, result_rows, run_context, series
from .options import add_db_option, check_database, set_up


NAME = "report"
HELP = "the recorded results as one HTML page"


def add_options(parser):
    parser.add_argument("--out", metavar="DIR|FILE.html", default=os.path.join(BUILD, "report"),
                        help="a directory for index.html (build/report), or the page itself: "
                             "a path ending in .html, or - for standard output")
    add_db_option(parser)


def run(args):
    check_database(args)
    set_up("report", db=args.db)
    try:
        return command(args.db, args.out)
    except database.HistoryError as e:
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise
    except OSError as e:
        print(terminal.printable(f"suite: report not written: {e.filename or args.out}: "
                                 f"{e.strerror}"), file=sys.stderr)
        return 2


HISTORY_RUNS = 30  # of each machine

STYLE = """
body { font-family: sans-serif; margin: 0 auto; padding: 0 8px 24px; max-width: 1320px;
       color: #222; line-height: 1.4; }
h1 { font-size: 1.4em; margin: 0.5em 0 0.2em; } h2 { font-size: 1.15em; margin-top: 1.4em; }
h3 { font-size: 1em; margin: 1em 0 0.3em; }
p, figcaption, summary, code { overflow-wrap: anywhere; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 3px 8px; border-bottom: 1px solid #ddd; text-align: left;
         white-space: nowrap; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.WRONG td { background: #fbe3e1; }
td.alarm { color: #a61b0f; font-weight: bold; }
details { margin: 6px 0; } summary { cursor: pointer; color: #0b5394; }
figure { margin: 12px 0 20px; }
figure svg { width: 100%; max-width: 420px; height: auto; display: block; }
figcaption, .note { font-size: 0.85em; color: #555; }
.warning { font-size: 0.9em; color: #a61b0f; font-weight: bold; }
.summary { font-size: 1.05em; margin: 0.2em 0 0.6em; }
.blocks { display: flex; flex-wrap: wrap; gap: 4px 32px; align-items: flex-start; }
.blocks > div { max-width: 100%; min-width: 0; }
.blocks h3 { margin: 6px 0 2px; font-size: 0.95em; }
.blocks h3 small { font-weight: normal; color: #555; }
table.overview th, table.overview td { padding: 2px 3px; vertical-align: top; }
table.overview thead th { text-align: center; }
table.overview td { text-align: right; font-variant-numeric: tabular-nums; min-width: 5.5em; }
table.overview tbody th { position: sticky; left: 0; background: #fff; }
table.overview a { display: block; padding: 2px 6px; border-radius: 3px; color: inherit;
                   text-decoration: none; }
table.overview a:hover { outline: 2px solid #0072B2; }
table.overview small { display: block; color: #555; }
table.overview .tag { display: block; max-width: 9em; overflow: hidden;
                      text-overflow: ellipsis; color: #555; font-size: 0.85em; }
.key span { padding: 0 4px; border-radius: 3px; white-space: nowrap; }
.WRONG-key, table.overview a.WRONG { background: #D55E00; color: #fff; font-weight: bold; }
table.overview a.WRONG small, table.overview a.WRONG .tag { color: #fff; }
.slower-key, table.overview a.slower { background: #F5C470; }
.faster-key, table.overview a.faster { background: #BFDDF2; }
.multiples { display: grid; grid-template-columns: repeat(auto-fill, minmax(290px, 1fr));
             gap: 4px 12px; }
.multiples figure { margin: 4px 0 12px; min-width: 0; }
.multiples figure svg { max-width: none; }
"""

ALARMS = re.compile(r"\bWRONG\b|^NOT MET\b|\bslower\b|\bunreliable\b")


def _e(text):
    return html.escape(str(text))


def _table(table_id, headers, rows, numeric=(), classes=None):
    """An HTML table; `numeric` names the columns aligned right, `classes` gives each row's
    class. Cells that say WRONG, NOT MET, slower or unreliable stand out."""
    out = [f'<div class="scroll"><table id="{table_id}"><thead><tr>']
    out += [f"<th>{_e(h)}</th>" for h in headers]
    out.append("</tr></thead><tbody>")
    for i, row in enumerate(rows):
        css = f' class="{_e(classes[i])}"' if classes else ""
        cells = []
        for h, c in zip(headers, row):
            kinds = (["number"] if h in numeric else []) + (
                ["alarm"] if ALARMS.search(str(c)) else [])
            cells.append(f'<td class="{" ".join(kinds)}">{_e(c)}</td>' if kinds
                         else f"<td>{_e(c)}</td>")
        out.append(f"<tr{css}>" + "".join(cells) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


def _ident(text, taken):
    """An id for a chart, from its title, unique in the page."""
    base = re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower() or "chart"
    ident, n = base, 1
    while ident in taken:
        n += 1
        ident = f"{base}-{n}"
    taken.add(ident)
    return ident


def _figure(ident, svg, caption):
    return (f'<figure class="chart" id="chart-{_e(ident)}">{svg}'
            f"<figcaption>{_e(caption)}</figcaption></figure>")


def _run_label(doc):
    ctx = doc["context"]
    return (f"{ctx['date'][:16].replace('T', ' ')}, commit "
            f"{(ctx['commit'] or 'none')[:10]}{' (dirty)' if ctx['dirty'] else ''}")


def _load_note(doc):
    """The run's load, and a warning when it was more than the machine's cores."""
    text = run_context.load_text(doc["context"]["host"])
    why = run_context.overload(doc["context"])
    if why:
        return (f'<p class="warning">These times are unreliable: the run shared the machine '
                f"({_e(why)}).</p>")
    return f'<p class="note">{_e(text)}.</p>'


def _build(row):
    return units.seconds(row["build_seconds"])


def _workload(row):
    """The chart a row's series is drawn in: its program, target and workload."""
    return result_rows.describe(row, with_config=False, with_how=False)


def chart_idents(found, taken):
    """{workload: the id of its chart}, the charts in the order the history shows them:
    program by program, each on every target."""
    programs, targets = _orders(found)
    placed = {}
    for points in found.values():
        row = points[-1][2]
        placed.setdefault(_workload(row), (programs.index(row["program"]),
                                           targets.index(row["target"])))
    return {w: _ident(w, taken) for w in sorted(placed, key=placed.get)}


def _orders(found):
    """The programs and the targets in the order the runs first measured them."""
    rows = [points[-1][2] for points in found.values()]
    return (list(dict.fromkeys(r["program"] for r in rows)),
            list(dict.fromkeys(r["target"] for r in rows)))


def _count(value):
    """A count of instructions in three figures: 1.23 G."""
    for scale, name in ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= scale:
            return f"{value / scale:#.3g}".rstrip(".") + f" {name}"
    return f"{value:.0f}"


def _instructions(row):
    """The instructions a row's run counted, or None: the median of the counts of its runs."""
    return result_rows.median_instructions(row)


def _percent(ratio):
    change = (ratio - 1) * 100
    if abs(change) < 0.05:
        return "= 0.0%"
    shown = f"{abs(change):.1f}" if abs(change) < 10 else f"{abs(change):.0f}"
    return f"{'▲' if change > 0 else '▼'} {shown}%"


FLAG_STATUS = {step_flags.NEW: "new, not confirmed yet",
               step_flags.PENDING: "not confirmed yet",
               step_flags.CONFIRMED: "confirmed"}


def _entry(points, change, tag, chart, latest_of_machine):
    """One series in an overview cell: (its state, its HTML). `change` is its
    series.latest_change. The state is WRONG when its latest run's output was, else slower or
    faster when a step flag stands at its latest runs, else ok."""
    run_id, doc, row = points[-1]
    ratio, flag = change
    name = series.measurement(row)
    tip = [f"{name}: {_tip(run_id, doc)}"]
    lines = []
    if row["result"] != "ok":
        state = "WRONG"
        first = "✗ WRONG"
        tip.append("output WRONG" + (f": {row['detail']}" if row["detail"] else ""))
    else:
        state = ("slower" if flag.slower else "faster") if flag else "ok"
        first = "✓ " + units.seconds(row["median"])
        tip.append(f"median {units.seconds(row['median'])} of {len(row['samples'])} runs")
        if ratio is None:
            lines.append("first run")
            tip.append("no run before it")
        elif flag:
            right = series.right_points(points)
            lines.append(f"{_percent(ratio)} ⚑")
            tip.append(f"step flagged ({FLAG_STATUS[flag.status]}): ×{ratio:.3f} from run "
                       f"{right[flag.start][0]} on, against the {flag.reference} runs before")
        else:
            lines.append(_percent(ratio))
            tip.append(f"×{ratio:.3f} against the level of the runs before it; no step "
                       "flagged")
    count = _instructions(row)
    if count is not None:
        lines.append(f"{_count(count)} instr")
        tip.append(f"{count:,.0f} instructions")
    if run_id != latest_of_machine:
        lines.append(f"in run {run_id}")
        tip.append(f"not in the machine's latest run, run {latest_of_machine}")
    text = "".join([f'<span class="tag">{_e(tag)}</span>' if tag else "", _e(first)]
                   + [f"<small>{_e(line)}</small>" for line in lines])
    return state, (f'<a class="{state}" href="#chart-{_e(chart)}" '
                   f'title="{_e("; ".join(tip))}">{text}</a>')


def _tags(rows):
    """What tells apart the series of one cell: their workload, side or way of running,
    whichever differ; "" for a cell of one series."""
    if len(rows) < 2:
        return [""] * len(rows)
    fields = [f for f in ("workload", "side", "how") if len({r[f] for r in rows}) > 1]
    return [" ".join(str(r[f] or "-") for f in fields) for r in rows]


STATES = ("WRONG", "slower", "faster", "ok")  # a cell of several series takes the first


def _by_machine(found):
    """{machine key: {(program, config, target): [the key of each series]}}, the machines
    in the order of the machines' table: by name, the unnamed last."""
    grouped = {}
    for key, points in found.items():
        row = points[-1][2]
        grouped.setdefault(key[1], {}).setdefault(
            (row["program"], row["config"], row["target"]), []).append(key)
    return dict(sorted(grouped.items(), key=lambda item: (
        item[0][0] is None, tuple("" if v is None else str(v) for v in item[0]))))


def _machine_block(found, changes, cells, programs, targets, configs, charts_of, counts):
    """One machine's grid: a row per program (and configuration, where there are several),
    a column per target it ran; counts takes the state of each of its series."""
    latest_run = max(found[key][-1][0] for of_cell in cells.values() for key in of_cell)
    ran = [t for t in targets if any(key[2] == t for key in cells)]
    body = []
    for program in programs:
        for config in configs:
            in_row = [cells.get((program, config, t)) for t in ran]
            if not any(in_row):
                continue
            label = program + (f" {config}" if len(configs) > 1 else "")
            out = [f'<tr><th scope="row">{_e(label)}</th>']
            for of_cell in in_row:
                if not of_cell:
                    out.append('<td class="none"></td>')
                    continue
                tags = _tags([found[key][-1][2] for key in of_cell])
                entries = [_entry(found[key], changes[key], tag,
                                  charts_of[_workload(found[key][-1][2])], latest_run)
                           for key, tag in zip(of_cell, tags)]
                for state, _ in entries:
                    counts[state] += 1
                state = min((s for s, _ in entries), key=STATES.index)
                out.append(f'<td class="cell {state}">' + "".join(h for _, h in entries)
                           + "</td>")
            body.append("".join(out) + "</tr>")
    head = "".join(f'<th scope="col">{_e(t)}</th>' for t in ran)
    return (f'<div class="scroll"><table class="overview"><thead><tr><th scope="col">program'
            f'</th>{head}</tr></thead><tbody>{"".join(body)}</tbody></table></div>')


def overview_section(found, changes, charts_of, latest):
    """Every program on every target: a grid of each machine, side by side where they fit,
    with a row per configuration where there are several; in each cell the latest result of
    a series, its change (`changes`: series.latest_change of each series), and a link to its
    chart."""
    if not found:
        return ('<section id="overview"><h2>Overview</h2><p class="note">The recorded runs '
                "hold no rows.</p></section>")
    programs, targets = _orders(found)
    configs = list(dict.fromkeys(key[0][0] for key in found))
    grouped = _by_machine(found)
    counts = dict.fromkeys(STATES, 0)
    blocks = []
    for cells in grouped.values():
        facts = found[next(iter(cells.values()))[0]][-1][2]["machine"] or {}
        about = ", ".join(str(facts[f]) for f in ("machine", "cpu") if facts.get(f))
        blocks.append("<div>" + (f"<h3>{_e(machines.name(facts))} <small>{_e(about)}</small>"
                                 "</h3>" if len(grouped) > 1 else "")
                      + _machine_block(found, changes, cells, programs, targets, configs,
                                       charts_of, counts)
                      + "</div>")
    only = found[next(iter(next(iter(grouped.values())).values()))[0]][-1][2]["machine"]
    where = (f"{len(targets)} target{'s' if len(targets) > 1 else ''} on "
             + (f"{len(grouped)} machines" if len(grouped) > 1 else machines.name(only)))
    total = sum(counts.values())
    verdict = ", ".join(
        [f"{counts['WRONG']} WRONG" if counts["WRONG"] else "every output right"]
        + [f"{counts[s]} flagged {s}" for s in ("slower", "faster") if counts[s]]
        + (["no step flagged"] if not counts["slower"] + counts["faster"] else []))
    css = "summary warning" if counts["WRONG"] or counts["slower"] else "summary"
    return "".join([
        '<section id="overview"><h2>Overview</h2>',
        f'<p class="{css}">{total} measurements on {_e(where)}: {_e(verdict)}.</p>',
        f'<p class="note key">Latest run {_e(_run_label(latest))}. Each cell: the latest '
        "result, its median time and its change against the runs before it (▲ slower, "
        '▼ faster); coloured: <span class="WRONG-key">✗ WRONG</span> output, a step flagged '
        '<span class="slower-key">▲ slower ⚑</span> or <span class="faster-key">▼ faster '
        "⚑</span> (as <code>./suite history --regressions</code> flags them); an arrow alone "
        "is no flagged step. A cell links to its chart.</p>",
        _load_note(latest) if run_context.overload(latest["context"]) else "",
        f'<div class="blocks">{"".join(blocks)}</div></section>'])


def latest_section(doc):
    ctx = doc["context"]
    host = ctx["host"]
    # What a phone shows without scrolling comes first: which program, and how it did.
    headers = ["program", "target", "result", "median", "n", "config", "how", "workload",
               "detail", "mad", "min", "max", "size", ".text", "build", "output sha-256"]
    rows = [[r["program"], r["target"], r["result"], result_rows.row_time(r), len(r["samples"]),
             r["config"], r["how"], r["workload"], r["detail"], result_rows.row_time(r, "mad"),
             result_rows.row_time(r, "min"), result_rows.row_time(r, "max"),
             units.size(r["size_bytes"]),
             units.size(r["text_bytes"]), _build(r),
             (r["output_sha256"] or "-")[:12]] for r in doc["rows"]]
    compilers = [[config, target, (t.get("cxx_compiler") or {}).get("version_text") or "-",
                  t.get("cxx_flags") or "-", t.get("c_flags") or "-", t.get("how") or "-"]
                 for config, targets in ctx["configs"].items()
                 for target, t in targets.items()]
    wrong = sum(r["result"] != "ok" for r in doc["rows"])
    return "".join([
        '<section id="latest"><h2>Latest run</h2>',
        f'<p class="note">{_e(_run_label(doc))}; {_e(host.get("cpu"))}, '
        f'{_e(host.get("cores"))} cores, {_e(host.get("distribution"))}, kernel '
        f'{_e(host.get("kernel"))}; <code>./suite {_e(" ".join(ctx["command"]))}</code></p>',
        _load_note(doc),
        f"<details><summary>Its {len(rows)} rows"
        + (f", {wrong} WRONG" if wrong else "") + "</summary>",
        _table("latest-table", headers, rows,
               numeric={"median", "n", "mad", "min", "max", "size", ".text", "build"},
               classes=[r["result"] for r in doc["rows"]]),
        "</details><details><summary>Compilers and launchers</summary>",
        _table("compilers-table", ["config", "target", "C++ compiler", "C++ flags",
                                   "C flags", "ran"], compilers),
        "</details></section>"])


def _verdict(doc_a, doc_b, a, b):
    """compare's verdict on two rows: paired where their configurations alternated in one
    run, else as two separate runs, each with the noise of its machine."""
    return verdicts.judge(a["samples"], b["samples"], doc_a is doc_b and doc_a.get("alternated"),
                          run_context.overload(doc_a["context"]),
                          run_context.overload(doc_b["context"]))


def _verdict_text(found):
    interval = "" if found.low is None else f" ({found.low:.3f} to {found.high:.3f})"
    return ("" if found.ratio is None else f"{found.ratio:.3f}{interval} ") + found.verdict


def configs_section(recorded, ident):
    """Each configuration's latest rows, the first configuration as the baseline; rows that
    ran differently are measurements of their own. The table holds every measurement; the
    chart, with the id `ident`, those that every configuration ran."""
    latest = {}
    for _, doc in recorded:
        for config in dict.fromkeys(r["config"] for r in doc["rows"]):
            latest[config] = doc
    out = ['<section id="configurations"><h2>Configurations side by side</h2>']
    if len(latest) < 2:
        out.append('<p class="note">Only one configuration has been recorded'
                   + (f" ({_e(next(iter(latest)))})" if latest else "")
                   + ": <code>./suite run --config gcc --config clang</code> records two.</p>"
                   "</section>")
        return "".join(out)
    configs = list(latest)
    by_config = {c: {result_rows.row_key(r, False): r for r in latest[c]["rows"]
                     if r["config"] == c} for c in configs}
    keys = list(dict.fromkeys(k for c in configs for k in by_config[c]))
    base = configs[0]
    headers = ["measurement"] + [f"{c} median" for c in configs] + [
        f"{c}/{base} (95% interval)" for c in configs[1:]]
    rows, labels = [], []
    ratios = {c: [] for c in configs}
    intervals = {c: [] for c in configs}
    wrong = {c: [] for c in configs}
    for key in keys:
        found = [by_config[c].get(key) for c in configs]
        first = found[0]
        label = result_rows.describe(next(r for r in found if r), with_config=False)
        row = [label] + ["-" if r is None else (units.seconds(r["median"])
                                                if r["result"] == "ok" else "WRONG")
                         for r in found]
        shared = all(found)
        for config, r in zip(configs, found):
            judged = None
            if config != base:
                if not shared:
                    row.append("-")
                elif r["result"] != "ok" or first["result"] != "ok":
                    row.append(comparison.WRONG)
                else:
                    judged = _verdict(latest[base], latest[config], first, r)
                    row.append(_verdict_text(judged))
            if shared:
                ratios[config].append(judged.ratio if judged else None)
                intervals[config].append((judged.low, judged.high)
                                         if judged and judged.low is not None else None)
                wrong[config].append(r["result"] != "ok")
        rows.append(row)
        if shared:
            labels.append(label)
    out.append('<p class="note">Each configuration\'s latest run: '
               + "; ".join(f"{_e(c)}: {_e(_run_label(latest[c]))}" for c in configs)
               + ". Verdicts as <code>./suite compare</code> gives them: round by round "
                 "where the configurations alternated in one run, otherwise allowing for the "
                 "noise between runs.</p>")
    only_some = len(keys) - len(labels)
    if labels:
        out.append(_figure(ident, charts.configs_chart(ident, labels, ratios, intervals, wrong),
                           f"Each configuration's time over {base}'s, with its 95% interval, "
                           "on a log axis around 1"
                           + (f"; not drawn: {only_some} measurement"
                              f"{'s' if only_some > 1 else ''} that not every configuration "
                              "ran (in the table)" if only_some else "")))
    else:
        out.append('<p class="note">No measurement was run by every configuration.</p>')
    out += [f"<details><summary>Every measurement ({len(keys)})</summary>",
            _table("configs-table", headers, rows), "</details></section>"]
    return "".join(out)


def machines_section(found):
    """Every machine that ran the recorded runs, with its latest run and how many of that
    run's rows there were right; the table folded under a line that names them."""
    rows = [[m["name"] or "-", m["machine"] or "-", m["cpu"] or "-",
             "-" if m["cores"] is None else m["cores"], m["kernel"] or "-", m["runs"],
             f"{m['latest'][0]}: {_run_label(m['latest'][1])}",
             f"{m['ok']}/{m['rows']}" + (f" ({m['rows'] - m['ok']} WRONG)"
                                         if m["ok"] < m["rows"] else "")]
            for m in found]
    names = ", ".join(m["name"] or m["machine"] or "unnamed" for m in found)
    return "".join([
        '<section id="machines"><h2>Machines</h2>',
        f"<details><summary>{len(found)} machine{'s' if len(found) != 1 else ''}: "
        f"{_e(names)}</summary>",
        '<p class="note">Each machine that ran the recorded runs, and its latest run: a remote '
        "host by its own name, a program under an emulator or a run-under command by this "
        "machine's. A machine with no name was recorded before machines had one.</p>",
        _table("machines-table", ["machine", "uname -m", "CPU", "cores", "kernel", "runs",
                                  "latest run", "rows ok"], rows,
               numeric={"cores", "runs"}),
        "</details></section>"])


def _series_label(row):
    machine = row["machine"]
    return ", ".join([row["config"]] + ([machines.name(machine)] if machine else [])
                     + ([] if row["how"] == "native" else [row["how"]]))


def _tick(run_id, doc):
    return f"{run_id}\n{doc['context']['date'][5:10]}"


def _tip(run_id, doc):
    ctx = doc["context"]
    return (f"run {run_id}, {ctx['date'][:16].replace('T', ' ')} UTC, commit "
            f"{(ctx['commit'] or 'none')[:10]}{' (dirty)' if ctx['dirty'] else ''}")


def _runs_table(ident, program, by_workload):
    """Every run of a program's charts as a table: what the charts draw, as text.
    by_workload is {workload: {series label: (points, change)}}."""
    rows, classes = [], []
    counted = any(_instructions(r) is not None for by_label in by_workload.values()
                  for points, _ in by_label.values() for _, _, r in points)
    for workload, by_label in by_workload.items():
        for label, (points, _) in by_label.items():
            for run_id, doc, r in points:
                ctx = doc["context"]
                rows.append([workload, label, run_id, ctx["date"][:16].replace("T", " "),
                             (ctx["commit"] or "-")[:10] + (" (dirty)" if ctx["dirty"] else ""),
                             r["result"], result_rows.row_time(r),
                             result_rows.row_time(r, "min"), result_rows.row_time(r, "max"),
                             len(r["samples"])]
                            + ([_count(_instructions(r)) if _instructions(r) is not None
                                else "-"] if counted else []))
                classes.append(r["result"])
    headers = ["measurement", "series", "run", "date (UTC)", "commit", "result", "median",
               "min", "max", "n"] + (["instructions"] if counted else [])
    return (f"<details><summary>The runs of {_e(program)} as a table ({len(rows)})</summary>"
            + _table(ident, headers, rows,
                     numeric={"run", "median", "min", "max", "n", "instructions"},
                     classes=classes)
            + "</details>")


def history_section(found, changes, charts_of, taken):
    """Small multiples: one chart per workload, program by program, a series for each
    configuration, machine and way of running it, with the step changes found in each; each
    program's runs as a folded table. Each chart's x axis holds the runs that measured its
    workload; `changes` holds series.latest_change of each series."""
    workloads = {}
    for key, points in found.items():
        row = points[-1][2]
        labels = workloads.setdefault(_workload(row), {})
        label = _series_label(row)
        if label in labels:  # two machines of one name: their processors tell them apart
            label += f" ({(row['machine'] or {}).get('cpu') or 'another machine'})"
        while label in labels:
            label += "'"
        labels[label] = (points, changes[key])
    by_program = {}
    for workload in charts_of:
        program = next(iter(workloads[workload].values()))[0][-1][2]["program"]
        by_program.setdefault(program, {})[workload] = workloads[workload]
    out = ['<section id="history"><h2>History</h2>',
           f'<p class="note">The last {HISTORY_RUNS} recorded runs of each machine, oldest '
           "first: one chart per workload, medians with bars from the fastest to the slowest "
           "sample; the axis names each run by its number and date, and pointing at a median "
           "shows its run's time and commit. A dashed line marks a change point, a dotted "
           "one with ⚑ a step flagged at the latest runs (both as <code>./suite history "
           "--regressions</code> finds them), a red cross a run whose output was wrong. Under "
           "each program, its runs as a table.</p>"]
    for program, by_workload in by_program.items():
        out.append(f'<h3 id="{_e(_ident(f"history {program}", taken))}">{_e(program)}</h3>'
                   '<div class="multiples">')
        for workload, by_label in by_workload.items():
            out.append(_history_figure(charts_of[workload], workload, by_label))
        out.append("</div>" + _runs_table(_ident(f"runs {program}", taken), program,
                                          by_workload))
    out.append("</section>")
    return "".join(out)


def _history_figure(ident, workload, by_label):
    """One workload's chart: by_label is {series label: (points, series.latest_change)}."""
    shown = sorted({run_id: doc for points, _ in by_label.values()
                    for run_id, doc, _ in points}.items())
    position = {run_id: i for i, (run_id, _) in enumerate(shown)}
    ticks = [_tick(run_id, doc) for run_id, doc in shown]
    tips = {i: _tip(run_id, doc) for i, (run_id, doc) in enumerate(shown)}
    medians, wrong, steps, flags, notes = {}, [], [], [], []
    for label, (points, (ratio, flag)) in by_label.items():
        medians[label] = [(position[run_id], r["median"], r["min"], r["max"])
                          for run_id, _, r in points if r["result"] == "ok"]
        wrong += [position[run_id] for run_id, _, r in points if r["result"] != "ok"]
        if flag:
            first = series.right_points(points)[flag.start][0]
            flags.append((label, position[first], ratio))
            notes.append(f"flagged {label}: ×{ratio:.3f} from run {first} on "
                         f"({FLAG_STATUS[flag.status]})")
        for step, before, after in series.series_steps(points):
            steps.append((label, position[after[0]], step.ratio))
            notes.append(f"step {label}: ×{step.ratio:.3f} between commits "
                         f"{(before[1]['context']['commit'] or '-')[:7]} and "
                         f"{(after[1]['context']['commit'] or '-')[:7]} "
                         f"(p={step.p:.2g})")
    # A chart of one series has no legend: its caption names the series.
    caption = workload + (f" ({next(iter(by_label))})" if len(by_label) == 1 else "") + (
        ": " + "; ".join(notes) if notes else "")
    return _figure(ident, charts.history_chart(ident, workload, ticks, medians, wrong, steps,
                                               tips, flags), caption)


def bench_section(benches, taken):
    """The latest full bench; a later bench of some comparisons only (--filter) does not
    take its place."""
    out = ['<section id="bench"><h2>Speed comparisons</h2>']
    full = [b for b in benches if not b[1].get("filter")]
    if not full:
        out.append('<p class="note">No full <code>./suite bench</code> recorded yet.</p>'
                   "</section>")
        return "".join(out)
    run_id, doc = full[-1]
    out.append(f'<p class="note">{_e(_run_label(doc))}. Ratio: ours over the reference, '
               "medians of alternated runs.</p>")
    later = [d for i, d in benches if i > run_id]
    if later:
        out.append(f'<p class="note">Not shown: {len(later)} later bench'
                   f"{'es' if len(later) > 1 else ''} of some comparisons only (--filter "
                   + _e(", ".join(repr(d["filter"]) for d in later)) + ").</p>")
    out.append(_load_note(doc))
    headers = ["what", "ours", "reference", "ratio", "goal", "met", "instructions"]
    out.append(_table("bench-table", headers,
                      [[c.get(h, "") for h in headers] for c in doc.get("comparisons", [])]))
    sweep = doc.get("conversion") or {}
    if any(sweep.values()):
        ident = _ident("conversion", taken)
        out.append(_figure(ident, charts.conversion_chart(ident, sweep),
                           "Decimal text of a big integer against its number of limbs, "
                           "ours and cpp_int, on log scales"))
    else:
        out.append('<p class="note">This bench ran without the conversion sweep.</p>')
    out.append("</section>")
    return "".join(out)


def page(recorded, benches, found_machines=()):
    """The page's HTML."""
    taken = set()
    body = []
    if recorded:
        found = series.series(recorded, last=HISTORY_RUNS)
        changes = {key: series.latest_change(points) for key, points in found.items()}
        configs_ident = _ident("configurations", taken)
        charts_of = chart_idents(found, taken)
        body += [overview_section(found, changes, charts_of, recorded[-1][1]),
                 latest_section(recorded[-1][1]), machines_section(found_machines),
                 configs_section(recorded, configs_ident),
                 history_section(found, changes, charts_of, taken)]
    else:
        body.append('<p class="note">No <code>./suite run</code> recorded yet.</p>')
    body.append(bench_section(benches, taken))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            f"<title>Machine suite results</title><style>{STYLE}</style></head><body>"
            "<h1>Machine suite results</h1>" + "".join(body) + "</body></html>\n")


def page_path(out):
    """Where the page goes for --out: into an existing directory as index.html; "-", a path
    ending in .html or .htm, or what stands there and is neither a directory nor a regular
    file (a FIFO, a device) is the page itself; any other path is a directory, made where
    missing, for index.html."""
    if out == "-":
        return out
    try:
        found = os.stat(out)
    except FileNotFoundError:
        found = None
    if found and stat.S_ISDIR(found.st_mode):
        return os.path.join(out, "index.html")
    if out.lower().endswith((".html", ".htm")) or (found and not stat.S_ISREG(found.st_mode)):
        return out
    os.makedirs(out, exist_ok=True)
    return os.path.join(out, "index.html")


def command(location, out_path, out=sys.stdout):
    with database.opened(location, create=False) as store:
        recorded = store.runs("run", HISTORY_RUNS, per_machine=True)
        benches = store.runs("bench")
        found_machines = store.machines("run")
    text = page(recorded, benches, found_machines)
    path = page_path(out_path)
    try:
        files.write_whole(path, text, private=True)
    except OSError as e:  # named by the page's path, not by its temporary file's
        raise OSError(e.errno, e.strerror, path) from None
    if path != "-":
        print(f"report: {path}", file=out)
    return 0
