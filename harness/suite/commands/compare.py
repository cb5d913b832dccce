"""./suite compare: two sets of results side by side, for each row both medians, the ratio B/A
with its confidence interval and whether the difference is real (stats/comparison.py pairs the
rows, stats/verdicts.py has the model), as a table, CSV, Markdown and JSON. The table of a
comparison is the one run --baseline shows and writes too."""

import os
import sys

from .. import formats
from ..formats import files, json_document, terminal, text_table, units
from ..stats import comparison, verdicts
from ..store import result_rows, results_file, run_context
from .options import at_least, check_files, set_up


NAME = "compare"
HELP = "compare two results files, or two configurations of one"


def add_options(parser):
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--config", action="append", metavar="NAME",
                        help="twice: compare these two configurations")
    parser.add_argument("--threshold", type=at_least(0, float, "a percentage"), metavar="PCT",
                        help="exit status 1 on a significant slowdown beyond PCT percent or a "
                             "wrong output")
    parser.add_argument("--json", metavar="FILE", help="also write the comparison as JSON")
    formats.add_table_options(parser, "the comparison")


def run(args):
    check_files(args)
    set_up("compare")
    try:
        return command(args.files, args.config, args.threshold, outputs=vars(args))
    except (results_file.ResultsError, CompareError) as e:
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise  # the reader went away: main's concern
    except OSError as e:
        print(terminal.printable(f"suite: {e.filename}: {e.strerror}"), file=sys.stderr)
        return 2


class CompareError(Exception):
    pass


def _median(row):
    if row["result"] != "ok":
        return "-"
    text = units.seconds(row["median"])
    return text if row["unit"] == "run" else f"{text}/{row['unit']}"


def _verdict_text(line):
    if line["verdict"] == comparison.WRONG:
        sides = [s for s, r in (("A", line["a"]), ("B", line["b"])) if r["result"] != "ok"]
        return "WRONG in " + " and ".join(sides)
    if line["verdict"] == comparison.IDENTICAL:
        return "same program: byte-identical on both sides"
    text = line["verdict"] if line["p"] is None else f"{line['verdict']} (p={line['p']:.2g})"
    if line["by"]:
        text += f", by {line['by']}"
    if line["identical"]:
        text += ", identical programs"
    if line["unreliable"]:
        text += ", unreliable: " + " and ".join(line["unreliable"])
    return text


def _headers(found, with_config):
    headers = ["program", "target", "workload"]
    if any(x["a"]["side"] for x in found["lines"] + found["ran_differently"]):
        headers.append("side")
    if with_config:
        headers.append("config")
    return headers


def _name_cells(row, headers):
    cells = [row["program"], row["target"], row["workload"]]
    if "side" in headers:
        cells.append(row["side"] or "")
    if "config" in headers:
        cells.append(row["config"])
    return cells


def ratio_text(line):
    """B/A with its 95% interval."""
    if line["ratio"] is None:
        return "-"
    if line["low"] is None:
        return f"{line['ratio']:.3f}"
    return f"{line['ratio']:.3f} ({line['low']:.3f} to {line['high']:.3f})"


def counted(found):
    """Whether any line of the comparison was counted on a side."""
    return any(line["counts"] for line in found["lines"])


def count_text(row):
    """A row's median count of instructions, or why it has none."""
    if row["result"] != "ok":
        return "-"
    median = result_rows.median_instructions(row)
    if median is None:
        return "not counted" if row.get("not_counted") else "-"
    return units.count(median) + ("" if len(set(row["instructions"])) == 1 else " (varies)")


def count_verdict_text(line):
    """The verdict on a line's counts, with B/A where they differ."""
    counts = line["counts"]
    if counts is None:
        return "-"
    if counts.ratio is None or counts.verdict == verdicts.SAME_COUNT:
        return counts.verdict
    ratio = (f"{counts.ratio:.4f}" if counts.low == counts.high
             else f"{counts.ratio:.4f} ({counts.low:.4f} to {counts.high:.4f})")
    return f"{counts.verdict}, B/A {ratio}"


def shows_processor_time(found):
    """The processor time tells more than the wall time where a side may have waited for
    processors: a side that ran on a loaded machine, or alternated sides, on any machine."""
    return any((line["unreliable"] or line["paired"])
               and comparison.processor_ratio(line) is not None for line in found["lines"])


def main_table(found, with_config=True):
    """(headers, rows) of the rows compared, as text."""
    headers = _headers(found, with_config)
    names = list(headers)
    cpu = shows_processor_time(found)
    headers += ["how", "A median", "n", "B median", "n", "B/A (95% interval)"]
    headers += ["cpu B/A"] if cpu else []
    headers.append("verdict")
    counts = counted(found)
    headers += ["instructions A", "instructions B", "instructions verdict"] if counts else []
    rows = []
    for line in found["lines"]:
        a, b = line["a"], line["b"]
        cells = _name_cells(a, names) + [
            a["how"], _median(a), str(len(a["samples"])), _median(b), str(len(b["samples"])),
            ratio_text(line)]
        if cpu:
            used = comparison.processor_ratio(line)
            cells.append("-" if used is None else f"{used:.3f}")
        cells.append(_verdict_text(line))
        if counts:
            cells += [count_text(a), count_text(b), count_verdict_text(line)]
        rows.append(cells)
    return headers, rows


def method_text(found):
    if found["lines"] and found["lines"][0]["paired"]:
        return ("verdicts: the samples alternated, B/A from the rounds' ratios (Hodges-Lehmann, "
                f"Wilcoxon signed-rank interval, alpha {verdicts.ALPHA}); n is each side's number "
                "of samples")
    return (f"verdicts: separate runs, each run's level uncertain by its samples' spread and "
            f"never by less than {verdicts.RUN_NOISE:.0%}, {verdicts.LOADED_RUN_NOISE:.0%} on a "
            f"loaded machine (Student's t, alpha {verdicts.ALPHA}); n is each side's number of "
            "samples")


def format_comparison(found, label_a, label_b, with_config=True):
    headers, rows = main_table(found, with_config)
    out = [f"A: {label_a}", f"B: {label_b}", "", text_table.text(headers, rows), ""]
    if found["geomean"] is None:
        out.append("geometric mean of B/A: no row measured on both sides")
    else:
        out.append(f"geometric mean of B/A: {found['geomean']:.3f} over "
                   f"{found['geomean_rows']} timings")
    if found["lines"]:
        out.append(method_text(found))
    if found["ran_differently"]:
        out.append(f"ran differently ({len(found['ran_differently'])}), no verdict "
                   "across launchers:")
        for pair in found["ran_differently"]:
            a, b = pair["a"], pair["b"]
            out.append(f"  {result_rows.describe(a, with_config, with_how=False)}: "
                       f"A {a['how']}, B {b['how']}"
                       + "".join(f"  WRONG in {side} ({r['detail']})"
                                 for side, r in (("A", a), ("B", b)) if r["result"] != "ok"))
    for side, rows_only in (("A", found["only_a"]), ("B", found["only_b"])):
        if rows_only:
            out.append(f"only in {side} ({len(rows_only)}):")
            out += [f"  {result_rows.describe(r, with_config)}"
                    + ("" if r["result"] == "ok" else f"  WRONG ({r['detail']})")
                    for r in rows_only]
    return "\n".join(out)


def _each_row(found):
    """Every row of the comparison as (verdict, A row or None, B row or None, line or None)."""
    for line in found["lines"]:
        yield _verdict_text(line), line["a"], line["b"], line
    for pair in found["ran_differently"]:
        yield "ran differently", pair["a"], pair["b"], None
    for r in found["only_a"]:
        yield "only in A", r, None, None
    for r in found["only_b"]:
        yield "only in B", None, r, None


FILE_HEADERS = ["program", "target", "workload", "side", "config A", "config B", "how A",
                "how B", "result A", "result B", "median A", "n A", "median B", "n B", "B/A",
                "B/A low", "B/A high", "verdict"]
# The CSV's numbers are bare: their headers name the unit.
CSV_HEADERS = [{"median A": "median A (seconds)",
                "median B": "median B (seconds)"}.get(h, h) for h in FILE_HEADERS]


def file_table(found, for_machines):
    """(headers, rows) of every row of the comparison, compared, run differently or on one
    side only: numbers bare for machines (CSV), text for people (Markdown)."""
    if for_machines:
        return CSV_HEADERS, file_rows(found, False)
    return FILE_HEADERS, file_rows(found, True)


def file_rows(found, formatted):
    """One row per measurement, paired or not, for --csv (numbers, seconds) and --markdown
    (text). A wrong run's median is no timing, and is left out."""
    def median(row):
        value = row["median"] if row and row["result"] == "ok" else None
        if not formatted:
            return value
        return "-" if value is None else units.seconds(value)

    def ratio(line, key="ratio"):
        value = line[key] if line else None
        if not formatted:
            return value
        return "-" if value is None else f"{value:.3f}"

    rows = []
    for verdict_text, a, b, line in _each_row(found):
        one = a or b
        rows.append([one["program"], one["target"], one["workload"], one["side"] or "",
                     a["config"] if a else "", b["config"] if b else "",
                     a["how"] if a else "", b["how"] if b else "",
                     a["result"] if a else "", b["result"] if b else "",
                     median(a), len(a["samples"]) if a else "",
                     median(b), len(b["samples"]) if b else "", ratio(line),
                     ratio(line, "low"), ratio(line, "high"), verdict_text])
    return rows


def _side_json(path, doc, config, baseline=False):
    ctx = doc["context"]
    side = {"file": path, "kind": doc["kind"], "date": ctx["date"], "commit": ctx["commit"],
            "dirty": ctx["dirty"], "load": ctx["host"].get("load"),
            "load_end": ctx["host"].get("load_end"), "cores": ctx["host"].get("cores"),
            "config": config, "baseline": baseline}
    if baseline:
        side.update(commit=doc["baseline"]["commit"], dirty=False)
    return side


def _row_json(row):
    return {k: row[k] for k in ("config", "program", "target", "workload", "side", "how",
                                "result", "detail", "median")} | {
        "n": len(row["samples"]), "median_instructions": result_rows.median_instructions(row)}


def as_json(found, side_a, side_b, threshold, reasons, remarks):
    """The comparison as a document of its own, machine-suite-comparison version 2."""
    return {
        "format": "machine-suite-comparison", "version": 2, "a": side_a, "b": side_b,
        "lines": [{"a": _row_json(x["a"]), "b": _row_json(x["b"]), "ratio": x["ratio"],
                   "low": x["low"], "high": x["high"], "verdict": x["verdict"], "p": x["p"],
                   "paired": x["paired"], "processor_ratio": comparison.processor_ratio(x),
                   "unreliable": x["unreliable"], "by": x["by"], "identical": x["identical"],
                   "instructions": None if x["counts"] is None else vars(x["counts"])}
                  for x in found["lines"]],
        "ran_differently": [{"a": _row_json(x["a"]), "b": _row_json(x["b"])}
                            for x in found["ran_differently"]],
        "only_a": [_row_json(r) for r in found["only_a"]],
        "only_b": [_row_json(r) for r in found["only_b"]],
        "geomean": found["geomean"], "geomean_timings": found["geomean_rows"],
        "threshold": threshold, "failures": reasons, "notes": remarks,
    }


def _label(path, doc, config=None, baseline=False):
    ctx = doc["context"]
    commit = (ctx["commit"] or "no commit")[:10] + (" (dirty)" if ctx["dirty"] else "")
    if baseline:
        commit = f"its baseline {doc['baseline']['revision']}, {doc['baseline']['commit'][:10]}"
    configs = config or ", ".join(sorted({r["config"] for r in doc["rows"]})) or "no rows"
    return (f"{path}: {doc['kind']} of {ctx['date']}, {commit}, "
            f"{run_context.load_text(ctx['host'])}, {configs}")


def _own_rows(doc, side=None):
    """The rows of the checkout that ran (side None), or those of its baseline; the
    baseline's rows stand as the checkout's would, so that the two pair."""
    theirs, ours = result_rows.sides(doc["rows"])
    return ours if side is None else theirs


def _select(path, doc, config, side=None):
    rows = _own_rows(doc, side)
    if config is None:
        return rows
    rows = [r for r in rows if r["config"] == config]
    if not rows:
        present = sorted({r["config"] for r in doc["rows"]})
        raise CompareError(f"{path} has no rows of configuration '{config}' (it has: "
                           + (", ".join(present) or "none") + ")")
    return rows


def _check_configurations(paths, docs):
    """Two files of different configurations pair no row: say how to compare them."""
    found = [sorted({r["config"] for r in doc["rows"]}) for doc in docs]
    if all(found) and not set(found[0]) & set(found[1]):
        raise CompareError(
            f"{paths[0]} has configuration {', '.join(found[0])} and {paths[1]} "
            f"{', '.join(found[1])}: no row pairs up; to compare two configurations, add "
            f"--config {found[0][0]} --config {found[1][0]}")


def command(paths, configs, threshold=None, out=sys.stdout, outputs=None):
    """`./suite compare`: two files, or one file and two configurations. Exit status 1 when a
    threshold is given and something fails it, else 0. The files asked for are written
    whole; OSError when one cannot be."""
    configs = configs or []
    if len(paths) not in (1, 2) or len(configs) > 2:
        raise CompareError("compare takes two results files, or one file and two --config")
    docs = [results_file.read(p) for p in paths]
    if len(paths) == 1 and not configs and docs[0].get("baseline"):
        return _baseline_command(paths[0], docs[0], threshold, out, outputs or {})
    if len(paths) == 1 and len(configs) != 2:
        raise CompareError("one results file: name the two configurations to compare, "
                           "as in --config gcc --config clang (or give the results of "
                           "run --baseline REV, whose two sides it compares)")
    if len(docs) == 2 and docs[0]["kind"] != docs[1]["kind"]:
        raise CompareError(f"{paths[0]} holds a {docs[0]['kind']} and {paths[1]} a "
                           f"{docs[1]['kind']}: their rows measure different things")
    if len(docs) == 2 and not configs:
        _check_configurations(paths, docs)
    path_a, path_b = paths[0], paths[-1]
    doc_a, doc_b = docs[0], docs[-1]
    config_a = configs[0] if configs else None
    config_b = configs[-1] if configs else None
    with_config = not configs
    rows_a, rows_b = _select(path_a, doc_a, config_a), _select(path_b, doc_b, config_b)
    # Two configurations of one alternated run were timed round by round.
    paired = len(paths) == 1 and bool(doc_a.get("alternated"))
    warnings = []
    if len(paths) == 2 and (os.path.realpath(path_a) == os.path.realpath(path_b)
                            or doc_a == doc_b):
        warnings.append(f"warning: A and B are the same results ({path_a}"
                        + ("" if path_a == path_b else f", {path_b}")
                        + "): nothing can differ")
    return _finish(found=comparison.compare(rows_a, rows_b, with_config,
                                            run_context.overload(doc_a["context"]),
                                            run_context.overload(doc_b["context"]), paired,
                                            threshold),
                   sides=((path_a, doc_a, config_a, False), (path_b, doc_b, config_b, False)),
                   with_config=with_config, threshold=threshold, out=out,
                   outputs=outputs or {}, warnings=warnings)


def _baseline_command(path, doc, threshold, out, outputs):
    """One file of run --baseline: its baseline's rows against the checkout's, sample by
    sample as they alternated."""
    overload = run_context.overload(doc["context"])
    found = comparison.compare(_own_rows(doc, result_rows.BASELINE), _own_rows(doc), True,
                               overload, overload, paired=True, threshold=threshold)
    return _finish(found, ((path, doc, None, True), (path, doc, None, False)), True,
                   threshold, out, outputs)


def _finish(found, sides, with_config, threshold, out, outputs,
            warnings=()):
    """Prints the comparison, writes the files asked for and gates on the threshold."""
    (path_a, doc_a, config_a, base_a), (path_b, doc_b, config_b, base_b) = sides
    print(terminal.printable(format_comparison(found, _label(path_a, doc_a, config_a, base_a),
                                               _label(path_b, doc_b, config_b, base_b),
                                               with_config)), file=out)
    host_a, host_b = doc_a["context"]["host"], doc_b["context"]["host"]
    if (host_a.get("cpu"), host_a.get("cores")) != (host_b.get("cpu"), host_b.get("cores")):
        print(terminal.printable(f"note: different machines: {host_a.get('cpu')}, "
                                 f"{host_a.get('cores')} cores / {host_b.get('cpu')}, "
                                 f"{host_b.get('cores')} cores"), file=out)
    remarks = list(warnings) + comparison.notes(found, run_context.overload(doc_a["context"]),
                                                run_context.overload(doc_b["context"]))
    for remark in remarks:
        print(terminal.printable(remark if remark.startswith("warning") else f"note: {remark}"),
              file=out)
    reasons = comparison.failures(found, threshold) if threshold is not None else []
    for path, text in formats.table_files(outputs, lambda machines: file_table(found, machines)):
        files.write_whole(path, text())
    if outputs.get("json"):
        document = as_json(found, _side_json(path_a, doc_a, config_a, base_a),
                           _side_json(path_b, doc_b, config_b, base_b), threshold, reasons,
                           remarks)
        files.write_whole(outputs["json"], json_document.text(document))
    if threshold is None:
        return 0
    for reason in reasons:
        print(terminal.printable(f"FAIL {reason}"), file=out)
    for remark in comparison.inconclusive(found, threshold):
        print(terminal.printable(f"note: {remark}"), file=out)
    return 1 if reasons else 0
