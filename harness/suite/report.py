"""`./suite report`: one static HTML page from the history, with everything in it (charts as
data URIs, styles inline, no script): the latest table, the configurations side by side, each
program's history, the speed comparisons and the big-integer conversion chart."""

import base64
import html
import os
import sys

from . import charts, compare, history, results

HISTORY_RUNS = 30

STYLE = """
body { font-family: sans-serif; margin: 0 auto; padding: 0 12px 24px; max-width: 1100px;
       color: #222; line-height: 1.4; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { padding: 3px 8px; border-bottom: 1px solid #ddd; text-align: left;
         white-space: nowrap; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.WRONG td { background: #fbe3e1; }
figure { margin: 12px 0; }
figure img { width: 100%; max-width: 720px; height: auto; display: block; }
figcaption, .note { font-size: 0.85em; color: #555; }
"""


def _e(text):
    return html.escape(str(text))


def _table(table_id, headers, rows, numeric=(), classes=None):
    """An HTML table; `numeric` names the columns aligned right, `classes` gives each row's
    class."""
    out = [f'<div class="scroll"><table id="{table_id}"><thead><tr>']
    out += [f"<th>{_e(h)}</th>" for h in headers]
    out.append("</tr></thead><tbody>")
    for i, row in enumerate(rows):
        css = f' class="{_e(classes[i])}"' if classes else ""
        out.append(f"<tr{css}>" + "".join(
            f'<td class="number">{_e(c)}</td>' if h in numeric else f"<td>{_e(c)}</td>"
            for h, c in zip(headers, row)) + "</tr>")
    out.append("</tbody></table></div>")
    return "".join(out)


def _figure(chart_id, svg, caption):
    data = base64.b64encode(svg.encode()).decode()
    return (f'<figure class="chart" id="chart-{_e(chart_id)}">'
            f'<img alt="{_e(caption)}" src="data:image/svg+xml;base64,{data}">'
            f"<figcaption>{_e(caption)}</figcaption></figure>")


def _run_label(doc):
    ctx = doc["context"]
    return (f"{ctx['date'][:16].replace('T', ' ')}, commit "
            f"{(ctx['commit'] or 'none')[:10]}{' (dirty)' if ctx['dirty'] else ''}")


def _size(row):
    return "-" if row["size_bytes"] is None else f"{row['size_bytes']:,}"


def _build(row):
    return "-" if row["build_seconds"] is None else f"{row['build_seconds']:.1f} s"


def latest_section(doc):
    ctx = doc["context"]
    host = ctx["host"]
    headers = ["config", "program", "target", "how", "workload", "result", "median", "n",
               "mad", "min", "max", "size", "build", "output sha-256"]
    rows = [[r["config"], r["program"], r["target"], r["how"], r["workload"],
             r["result"] + (f" ({r['detail']})" if r["detail"] else ""),
             results.format_seconds(r["median"]), len(r["samples"]),
             results.format_seconds(r["mad"]), results.format_seconds(r["min"]),
             results.format_seconds(r["max"]), _size(r), _build(r),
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
        _table("latest-table", headers, rows,
               numeric={"median", "n", "mad", "min", "max", "size", "build"},
               classes=[r["result"] for r in doc["rows"]]),
        "<h3>Compilers and launchers</h3>",
        _table("compilers-table", ["config", "target", "C++ compiler", "C++ flags",
                                   "C flags", "ran"], compilers),
        "</section>"])


def configs_section(recorded):
    """Each configuration's latest rows, the first configuration as the baseline."""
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
    by_config = {c: {results.row_key(r, False): r for r in latest[c]["rows"]
                     if r["config"] == c} for c in configs}
    keys = list(dict.fromkeys(k for c in configs for k in by_config[c]))
    base = configs[0]
    headers = ["measurement"] + [f"{c} median" for c in configs] + [
        f"{c}/{base}" for c in configs[1:]]
    rows, labels, ratios = [], [], {c: [] for c in configs}
    for key in keys:
        found = [by_config[c].get(key) for c in configs]
        first = found[0]
        label = results.describe(next(r for r in found if r), with_config=False)
        row = [label] + ["-" if r is None else results.format_seconds(r["median"])
                         + ("" if r["result"] == "ok" else " WRONG") for r in found]
        for config, r in zip(configs, found):
            ratio = (r["median"] / first["median"]
                     if r and first and r["median"] and first["median"] else None)
            ratios[config].append(ratio)
            if config == base:
                continue
            if ratio is None:
                row.append("-")
                continue
            if r["result"] == "ok" and first["result"] == "ok":
                found_verdict, _ = compare.verdict(first["samples"], r["samples"])
            else:
                found_verdict = compare.WRONG
            row.append(f"{ratio:.3f} {found_verdict}")
        rows.append(row)
        labels.append(label)
    out.append('<p class="note">Each configuration\'s latest run: '
               + "; ".join(f"{_e(c)}: {_e(_run_label(latest[c]))}" for c in configs)
               + ". Verdicts from a Mann-Whitney U test on the samples.</p>")
    out.append(_table("configs-table", headers, rows))
    out.append(_figure("configurations", charts.configs_chart(labels, ratios),
                       f"Each configuration's median over {base}'s"))
    out.append("</section>")
    return "".join(out)


def history_section(recorded):
    """One chart per program: its measurements' medians over the recorded runs."""
    ticks = [f"{doc['context']['date'][5:16].replace('T', ' ')}\n"
             f"{(doc['context']['commit'] or '-')[:7]}" for _, doc in recorded]
    position = {run_id: i for i, (run_id, _) in enumerate(recorded)}
    programs = list(dict.fromkeys(r["program"] for _, doc in recorded for r in doc["rows"]))
    out = ['<section id="history"><h2>History</h2>',
           f'<p class="note">The last {len(recorded)} recorded runs, oldest first.</p>']
    for program in programs:
        lines = {}
        for key, points in history.series(recorded, program).items():
            label = " ".join(k for k in (key[0],) + key[2:] if k)
            lines[label] = [(position[run_id], r["median"], r["min"], r["max"])
                            for run_id, _, r in points]
        out.append(_figure(f"history-{program}", charts.history_chart(program, ticks, lines),
                           f"{program}: median of each run, bars from fastest to slowest "
                           "sample"))
    out.append("</section>")
    return "".join(out)


def bench_section(bench):
    out = ['<section id="bench"><h2>Speed comparisons</h2>']
    if bench is None:
        out.append('<p class="note">No <code>./suite bench</code> recorded yet.</p></section>')
        return "".join(out)
    doc = bench[1]
    out.append(f'<p class="note">{_e(_run_label(doc))}. Ratio: ours over the reference, '
               "medians of alternated runs.</p>")
    headers = ["what", "ours", "reference", "ratio", "goal", "met", "instructions"]
    out.append(_table("bench-table", headers,
                      [[c.get(h, "") for h in headers] for c in doc.get("comparisons", [])]))
    sweep = doc.get("conversion") or {}
    if any(sweep.values()):
        out.append(_figure("conversion", charts.conversion_chart(sweep),
                           "Decimal text of a big integer against its number of limbs, "
                           "ours and cpp_int, on log scales"))
    else:
        out.append('<p class="note">This bench ran without the conversion sweep.</p>')
    out.append("</section>")
    return "".join(out)


def page(recorded, bench):
    """The page's HTML."""
    body = []
    if recorded:
        body += [latest_section(recorded[-1][1]), configs_section(recorded),
                 history_section(recorded)]
    else:
        body.append('<p class="note">No <code>./suite run</code> recorded yet.</p>')
    body.append(bench_section(bench))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            f"<title>Machine suite results</title><style>{STYLE}</style></head><body>"
            "<h1>Machine suite results</h1>" + "".join(body) + "</body></html>\n")


def command(db_path, out_dir, out=sys.stdout):
    recorded = history.runs(db_path, kind="run", last=HISTORY_RUNS)
    benches = history.runs(db_path, kind="bench", last=1)
    text = page(recorded, benches[-1] if benches else None)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "index.html")
    partial = path + ".partial"
    with open(partial, "w") as f:
        f.write(text)
    os.replace(partial, path)
    print(f"report: {path}", file=out)
    return 0
