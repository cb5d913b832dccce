"""`./suite report`: one static HTML page from the history, with everything in it (charts as
inline SVG, styles inline, no script): the latest table, the machines, the configurations
side by side, the history of each workload on each machine with its step changes, the speed
comparisons and the big-integer conversion chart."""

import html
import os
import re
import sys

from ..formats import charts, files, terminal, units
from ..paths import BUILD
from ..runner import machines
from ..stats import comparison, verdicts
from ..store import database, result_rows, run_context, series
from .options import add_db_option, check_database, set_up


NAME = "report"
HELP = "the recorded results as one HTML page"


def add_options(parser):
    parser.add_argument("--out", metavar="DIR", default=os.path.join(BUILD, "report"),
                        help="where index.html goes (build/report)")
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
body { font-family: sans-serif; margin: 0 auto; padding: 0 12px 24px; max-width: 1100px;
       color: #222; line-height: 1.4; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
h3 { font-size: 1em; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 3px 8px; border-bottom: 1px solid #ddd; text-align: left;
         white-space: nowrap; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.WRONG td { background: #fbe3e1; }
td.alarm { color: #a61b0f; font-weight: bold; }
figure { margin: 12px 0 20px; }
figure svg { width: 100%; max-width: 640px; height: auto; display: block; }
figcaption, .note { font-size: 0.85em; color: #555; }
.warning { font-size: 0.9em; color: #a61b0f; font-weight: bold; }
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
    return "".join([
        '<section id="latest"><h2>Latest run</h2>',
        f'<p class="note">{_e(_run_label(doc))}; {_e(host.get("cpu"))}, '
        f'{_e(host.get("cores"))} cores, {_e(host.get("distribution"))}, kernel '
        f'{_e(host.get("kernel"))}; <code>./suite {_e(" ".join(ctx["command"]))}</code></p>',
        _load_note(doc),
        _table("latest-table", headers, rows,
               numeric={"median", "n", "mad", "min", "max", "size", ".text", "build"},
               classes=[r["result"] for r in doc["rows"]]),
        "<h3>Compilers and launchers</h3>",
        _table("compilers-table", ["config", "target", "C++ compiler", "C++ flags",
                                   "C flags", "ran"], compilers),
        "</section>"])


def _verdict(doc_a, doc_b, a, b):
    """compare's verdict on two rows: paired where their configurations alternated in one
    run, else as two separate runs, each with the noise of its machine."""
    return verdicts.judge(a["samples"], b["samples"], doc_a is doc_b and doc_a.get("alternated"),
                          run_context.overload(doc_a["context"]),
                          run_context.overload(doc_b["context"])).verdict


def configs_section(recorded, taken):
    """Each configuration's latest rows, the first configuration as the baseline; rows that
    ran differently are measurements of their own."""
    latest = {}
    for _, doc in recorded:
        for config in {r["config"] for r in doc["rows"]}:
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
        f"{c}/{base}" for c in configs[1:]]
    rows, labels = [], []
    ratios = {c: [] for c in configs}
    wrong = {c: [] for c in configs}
    for key in keys:
        found = [by_config[c].get(key) for c in configs]
        first = found[0]
        label = result_rows.describe(next(r for r in found if r), with_config=False)
        row = [label] + ["-" if r is None else (units.seconds(r["median"])
                                                if r["result"] == "ok" else "WRONG")
                         for r in found]
        for config, r in zip(configs, found):
            both_right = r and first and r["result"] == "ok" and first["result"] == "ok"
            ratio = (r["median"] / first["median"]
                     if both_right and r["median"] and first["median"] else None)
            ratios[config].append(ratio)
            wrong[config].append(bool(r and r["result"] != "ok"))
            if config == base:
                continue
            if r is None or first is None:
                row.append("-")
            elif not both_right:
                row.append(comparison.WRONG)
            else:
                row.append(f"{ratio:.3f} {_verdict(latest[base], latest[config], first, r)}")
        rows.append(row)
        labels.append(label)
    out.append('<p class="note">Each configuration\'s latest run: '
               + "; ".join(f"{_e(c)}: {_e(_run_label(latest[c]))}" for c in configs)
               + ". Verdicts as <code>./suite compare</code> gives them: round by round "
                 "where the configurations alternated in one run, otherwise allowing for the "
                 "noise between runs.</p>")
    out.append(_table("configs-table", headers, rows))
    ident = _ident("configurations", taken)
    out.append(_figure(ident, charts.configs_chart(ident, labels, ratios, wrong),
                       f"Each configuration's median over {base}'s, on a log axis around 1"))
    out.append("</section>")
    return "".join(out)


def machines_section(found):
    """Every machine that ran the recorded runs, with its latest run and how many of that
    run's rows there were right."""
    rows = [[m["name"] or "-", m["machine"] or "-", m["cpu"] or "-",
             "-" if m["cores"] is None else m["cores"], m["kernel"] or "-", m["runs"],
             f"{m['latest'][0]}: {_run_label(m['latest'][1])}",
             f"{m['ok']}/{m['rows']}" + (f" ({m['rows'] - m['ok']} WRONG)"
                                         if m["ok"] < m["rows"] else "")]
            for m in found]
    return "".join([
        '<section id="machines"><h2>Machines</h2>',
        '<p class="note">Each machine that ran the recorded runs, and its latest run: a remote '
        "host by its own name, a program under an emulator or a run-under command by this "
        "machine's. A machine with no name is one that rows did not record: rows recorded "
        "before rows kept their machine, or by run --baseline and runs of several --config "
        "before those kept it.</p>",
        _table("machines-table", ["machine", "uname -m", "CPU", "cores", "kernel", "runs",
                                  "latest run", "rows ok"], rows,
               numeric={"cores", "runs"}),
        "</section>"])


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


def history_section(recorded, taken):
    """One chart per workload, a series for each configuration, machine and way of running
    it, with the step changes found in each. Each chart's x axis holds the runs that
    measured its workload."""
    workloads = {}
    for key, points in series.series(recorded, last=HISTORY_RUNS).items():
        row = points[-1][2]
        workload = result_rows.describe(row, with_config=False, with_how=False)
        labels = workloads.setdefault(workload, {})
        label = _series_label(row)
        if label in labels:  # two machines of one name: their processors tell them apart
            label += f" ({(row['machine'] or {}).get('cpu') or 'another machine'})"
        while label in labels:
            label += "'"
        labels[label] = points
    out = ['<section id="history"><h2>History</h2>',
           f'<p class="note">The last {HISTORY_RUNS} recorded runs of each machine, oldest '
           "first: one chart per workload, medians with bars from the fastest to the slowest "
           "sample; the axis names each run by its number and date, and pointing at a median "
           "shows its run's time and commit. A dashed line marks a step change "
           "(<code>./suite history --regressions</code>), a red cross a run whose output was "
           "wrong.</p>"]
    for workload, by_label in workloads.items():
        shown = sorted({run_id: doc for points in by_label.values()
                        for run_id, doc, _ in points}.items())
        position = {run_id: i for i, (run_id, _) in enumerate(shown)}
        ticks = [_tick(run_id, doc) for run_id, doc in shown]
        tips = {i: _tip(run_id, doc) for i, (run_id, doc) in enumerate(shown)}
        medians, wrong, steps, notes = {}, [], [], []
        for label, points in by_label.items():
            medians[label] = [(position[run_id], r["median"], r["min"], r["max"])
                              for run_id, _, r in points if r["result"] == "ok"]
            wrong += [position[run_id] for run_id, _, r in points if r["result"] != "ok"]
            for step, before, after in series.series_steps(points):
                steps.append((label, position[after[0]], step.ratio))
                notes.append(f"{label}: ×{step.ratio:.3f} between commits "
                             f"{(before[1]['context']['commit'] or '-')[:7]} and "
                             f"{(after[1]['context']['commit'] or '-')[:7]} "
                             f"(p={step.p:.2g})")
        ident = _ident(workload, taken)
        caption = workload + (": step " + "; step ".join(notes) if notes else "")
        out.append(_figure(ident, charts.history_chart(ident, workload, ticks, medians, wrong,
                                                       steps, tips), caption))
    out.append("</section>")
    return "".join(out)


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
        body += [latest_section(recorded[-1][1]), machines_section(found_machines),
                 configs_section(recorded, taken), history_section(recorded, taken)]
    else:
        body.append('<p class="note">No <code>./suite run</code> recorded yet.</p>')
    body.append(bench_section(benches, taken))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            f"<title>Machine suite results</title><style>{STYLE}</style></head><body>"
            "<h1>Machine suite results</h1>" + "".join(body) + "</body></html>\n")


def command(location, out_dir, out=sys.stdout):
    with database.opened(location, create=False) as store:
        recorded = store.runs("run", HISTORY_RUNS, per_machine=True)
        benches = store.runs("bench")
        found_machines = store.machines("run")
    text = page(recorded, benches, found_machines)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "index.html")
    files.write_whole(path, text, private=True)
    print(f"report: {path}", file=out)
    return 0
