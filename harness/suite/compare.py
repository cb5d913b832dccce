"""Two sets of results side by side: for each row both medians, their ratio, and whether the
difference is real, decided by a Mann-Whitney U test on the samples, never by the medians
alone."""

import math
import statistics
import sys

from . import results

ALPHA = 0.05
FASTER = "faster"
SLOWER = "slower"
SAME = "no significant difference"
TOO_FEW = "too few samples"
WRONG = "WRONG"


class CompareError(Exception):
    pass


def smallest_p(n_a, n_b):
    """The smallest two-sided p-value the exact test can give with these sample sizes, reached
    when every sample of one side is below every sample of the other."""
    if n_a == 0 or n_b == 0:
        return 1.0
    return min(1.0, 2 / math.comb(n_a + n_b, n_a))


def verdict(a, b, alpha=ALPHA):
    """(verdict, p-value) of samples b against the baseline a. With so few samples that even a
    complete separation could not reach alpha, the verdict is TOO_FEW and p is None."""
    if smallest_p(len(a), len(b)) >= alpha:
        return TOO_FEW, None
    from scipy.stats import mannwhitneyu  # on first use: the set-up installs SciPy

    test = mannwhitneyu(a, b, alternative="two-sided")
    p = float(test.pvalue)
    if not p < alpha:  # also when p is NaN
        return SAME, p
    # U counts the pairs in which a's sample is the larger: over half of them, b is faster.
    return (FASTER if test.statistic > len(a) * len(b) / 2 else SLOWER), p


def compare(rows_a, rows_b, with_config=True):
    """Rows paired by program, target, workload and side (and configuration when
    `with_config`), in A's order, with the rows found on one side only."""
    index_a = {results.row_key(r, with_config): r for r in rows_a}
    index_b = {results.row_key(r, with_config): r for r in rows_b}
    lines = []
    for key, a in index_a.items():
        b = index_b.get(key)
        if b is None:
            continue
        line = {"a": a, "b": b, "ratio": None, "verdict": WRONG, "p": None}
        if a["median"] and b["median"]:
            line["ratio"] = b["median"] / a["median"]
        if a["result"] == "ok" and b["result"] == "ok":
            line["verdict"], line["p"] = verdict(a["samples"], b["samples"])
        lines.append(line)
    ratios = [line["ratio"] for line in lines if line["verdict"] != WRONG and line["ratio"]]
    return {
        "lines": lines,
        "only_a": [r for k, r in index_a.items() if k not in index_b],
        "only_b": [r for k, r in index_b.items() if k not in index_a],
        "geomean": math.exp(statistics.fmean(map(math.log, ratios))) if ratios else None,
        "geomean_rows": len(ratios),
    }


def failures(comparison, threshold):
    """Why a CI job should fail: every WRONG output, on either side, and every significant
    slowdown of more than `threshold` percent."""
    reasons = []
    for line in comparison["lines"]:
        name = results.describe(line["b"])
        if line["verdict"] == WRONG:
            detail = "; ".join(f"{side}: {r['detail'] or 'WRONG'}"
                               for side, r in (("A", line["a"]), ("B", line["b"]))
                               if r["result"] != "ok")
            reasons.append(f"{name}: WRONG output ({detail})")
        elif line["verdict"] == SLOWER and (line["ratio"] - 1) * 100 > threshold:
            reasons.append(f"{name}: {(line['ratio'] - 1) * 100:.1f}% slower "
                           f"(p={line['p']:.3g}), beyond {threshold:g}%")
    for side, rows in (("A", comparison["only_a"]), ("B", comparison["only_b"])):
        for r in rows:
            if r["result"] != "ok":
                reasons.append(f"{results.describe(r)}: WRONG output in {side} "
                               f"({r['detail'] or 'WRONG'})")
    return reasons


def _median(row):
    text = results.format_seconds(row["median"])
    return text if row["unit"] == "run" else f"{text}/{row['unit']}"


def _verdict_text(line):
    if line["verdict"] == WRONG:
        sides = [s for s, r in (("A", line["a"]), ("B", line["b"])) if r["result"] != "ok"]
        return "WRONG in " + " and ".join(sides)
    if line["p"] is None:
        return line["verdict"]
    return f"{line['verdict']} (p={line['p']:.2g})"


def table(headers, rows):
    widths = [max(len(h), *(len(row[i]) for row in rows)) if rows else len(h)
              for i, h in enumerate(headers)]
    text = ["  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip()]
    text.append("-" * len(text[0]))
    text += ["  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(text)


def format_comparison(comparison, label_a, label_b, with_config=True):
    headers = ["program", "target", "workload"]
    if any(line["a"]["side"] for line in comparison["lines"]):
        headers.append("side")
    if with_config:
        headers.append("config")
    headers += ["A median", "n", "B median", "n", "B/A", "verdict"]
    rows = []
    for line in comparison["lines"]:
        a, b = line["a"], line["b"]
        row = [a["program"], a["target"], a["workload"]]
        if "side" in headers:
            row.append(a["side"] or "")
        if with_config:
            row.append(a["config"])
        row += [_median(a), str(len(a["samples"])), _median(b), str(len(b["samples"])),
                "-" if line["ratio"] is None else f"{line['ratio']:.3f}", _verdict_text(line)]
        rows.append(row)
    out = [f"A: {label_a}", f"B: {label_b}", "", table(headers, rows), ""]
    if comparison["geomean"] is None:
        out.append("geometric mean of B/A: no row measured on both sides")
    else:
        out.append(f"geometric mean of B/A: {comparison['geomean']:.3f} over "
                   f"{comparison['geomean_rows']} rows (verdicts: Mann-Whitney U, two-sided, "
                   f"alpha {ALPHA}; n is each side's number of samples)")
    for side, label, rows in (("A", label_a, comparison["only_a"]),
                              ("B", label_b, comparison["only_b"])):
        if rows:
            out.append(f"only in {side} ({len(rows)}):")
            out += [f"  {results.describe(r, with_config)}"
                    + ("" if r["result"] == "ok" else f"  WRONG ({r['detail']})")
                    for r in rows]
    return "\n".join(out)


def _label(path, doc, config=None):
    ctx = doc["context"]
    commit = (ctx["commit"] or "no commit")[:10] + (" (dirty)" if ctx["dirty"] else "")
    configs = config or ", ".join(sorted({r["config"] for r in doc["rows"]})) or "no rows"
    return (f"{path}: {doc['kind']} of {ctx['date']}, {commit}, load {ctx['host'].get('load')} "
            f"at the start, {configs}")


def _select(path, doc, config):
    if config is None:
        return doc["rows"]
    rows = [r for r in doc["rows"] if r["config"] == config]
    if not rows:
        present = sorted({r["config"] for r in doc["rows"]})
        raise CompareError(f"{path} has no rows of configuration '{config}' (it has: "
                           + (", ".join(present) or "none") + ")")
    return rows


def command(paths, configs, threshold=None, out=sys.stdout):
    """`./suite compare`: two files, or one file and two configurations. Exit status 1 when a
    threshold is given and something fails it, else 0."""
    configs = configs or []
    if len(paths) == 1 and len(configs) != 2:
        raise CompareError("one results file: name the two configurations to compare, "
                           "as in --config gcc --config clang")
    if len(paths) not in (1, 2) or len(configs) > 2:
        raise CompareError("compare takes two results files, or one file and two --config")
    docs = [results.read(p) for p in paths]
    if len(docs) == 2 and docs[0]["kind"] != docs[1]["kind"]:
        raise CompareError(f"{paths[0]} holds a {docs[0]['kind']} and {paths[1]} a "
                           f"{docs[1]['kind']}: their rows measure different things")
    path_a, path_b = paths[0], paths[-1]
    doc_a, doc_b = docs[0], docs[-1]
    config_a = configs[0] if configs else None
    config_b = configs[-1] if configs else None
    with_config = not configs
    rows_a, rows_b = _select(path_a, doc_a, config_a), _select(path_b, doc_b, config_b)
    comparison = compare(rows_a, rows_b, with_config)
    print(format_comparison(comparison, _label(path_a, doc_a, config_a),
                            _label(path_b, doc_b, config_b), with_config), file=out)
    host_a, host_b = doc_a["context"]["host"], doc_b["context"]["host"]
    if (host_a.get("cpu"), host_a.get("cores")) != (host_b.get("cpu"), host_b.get("cores")):
        print(f"note: different machines: {host_a.get('cpu')}, {host_a.get('cores')} cores / "
              f"{host_b.get('cpu')}, {host_b.get('cores')} cores", file=out)
    if threshold is None:
        return 0
    reasons = failures(comparison, threshold)
    for reason in reasons:
        print(f"FAIL {reason}", file=out)
    return 1 if reasons else 0
