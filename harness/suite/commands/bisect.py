"""./suite bisect PROGRAM GOOD BAD: the first revision between GOOD and BAD at which PROGRAM's
output turns wrong, or at which it runs slower than at GOOD by more than the threshold.

`git bisect run` chooses the revisions, in a worktree of its own (build/bisect/, its build
trees inside and kept, so that each revision rebuilds only what changed), and runs this
module's step() on each: it builds the revision and runs PROGRAM in alternation with GOOD's
build (build/baseline/GOOD/, as run --baseline makes it), both verified. A revision is bad when
its output is wrong, or when it is significantly slower than GOOD (verdicts.paired) by more
than the threshold; one that does not build or lacks the program is skipped. GOOD must be
good and BAD bad, as the same test finds them, before any bisecting starts."""

import json
import os
import subprocess
import sys
import tempfile

from ..formats import terminal
from ..formats.progress import progress_done
from ..paths import BUILD, ROOT
from ..runner import alternate, baseline, build, counting, launch, workloads
from ..stats import comparison, verdicts
from ..store import result_rows
from . import compare
from . import run as run_command
from .options import (OptionError, add_config_options, add_measure_option, add_target_option,
                      at_least, check_options, percentage, set_up, threshold_warning)


NAME = "bisect"
HELP = "the first revision at which a program's output turns wrong or it runs slower"


def add_options(parser):
    add_config_options(parser)
    add_target_option(parser)
    parser.add_argument("program", metavar="PROGRAM")
    parser.add_argument("good", metavar="GOOD", help="a revision where it is right and fast")
    parser.add_argument("bad", metavar="BAD", help="a later revision where it is not")
    parser.add_argument("--threshold", type=percentage,
                        default=THRESHOLD, metavar="PCT",
                        help="slower than at GOOD by more than PCT percent is bad "
                             f"({THRESHOLD:g})")
    parser.add_argument("--runs", type=at_least(1, int, "a whole number"), metavar="N",
                        help="at most N alternated runs of each revision")
    add_measure_option(parser)


def run(args):
    options = check_options(args)
    if len(options.configurations) != 1:
        raise OptionError("bisect takes one --config")
    known = {w.program for w in workloads.PROGRAMS} - {"libm"} | set(workloads.LIBM_MODULES)
    if args.program not in known:
        raise OptionError(f"unknown program {args.program} (known: "
                          + ", ".join(sorted(known)) + ")")
    warning = threshold_warning(args.threshold)
    if warning:
        print(warning, file=sys.stderr)
    set_up("run", options)
    if counting.INSTRUCTIONS in options.measures:
        run_command.set_up_counting()
    run_command.set_up_local_starter(options)
    try:
        return command(args.program, args.good, args.bad, options, args.threshold,
                       args.runs)
    except BisectError as e:
        progress_done()
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 2


DIRECTORY = os.path.join(BUILD, "bisect")
THRESHOLD = 5.0
GOOD_SIDE = "good"
GOOD, BAD, SKIP = 0, 1, 125  # as git bisect run takes a step's exit status
ABORT = 200  # above 127: git bisect run stops


class BisectError(Exception):
    pass


def workload_of(program, target):
    """The workload that runs PROGRAM on the target."""
    name = "libm" if program in workloads.LIBM_MODULES else program
    for w in workloads.workloads([target]):
        if w.program == name:
            return w
    return None


def judge(program, workload, good, candidate, threshold, max_runs=None):
    """(GOOD, BAD or SKIP, the evidence as text, GOOD's row) of a candidate's build run in
    alternation with GOOD's; both are alternate.Build."""
    rows = alternate.run_workload(workload, [good, candidate], max_runs=max_runs)
    theirs, ours = result_rows.sides(rows, GOOD_SIDE)
    found = comparison.compare(theirs, ours, paired=True, threshold=threshold)
    (line,) = [x for x in found["lines"] if x["b"]["program"] == program]
    if line["a"]["result"] != "ok":
        return SKIP, f"GOOD's output WRONG: {line['a']['detail']}", line["a"]
    if line["b"]["result"] != "ok":
        return BAD, f"output WRONG: {line['b']['detail']}", line["a"]
    if line["counts"]:
        return judge_counts(line, threshold)
    text = (f"{compare.ratio_text(line)} times the time at GOOD, {line['verdict']}"
            + ("" if line["p"] is None else f" (p={line['p']:.2g})")
            + f", over {len(line['b']['samples'])} rounds")
    if line["verdict"] == comparison.SLOWER and (line["ratio"] - 1) * 100 > threshold:
        return BAD, text, line["a"]
    return GOOD, text, line["a"]


def judge_counts(line, threshold):
    """(GOOD, BAD or SKIP, the evidence, GOOD's row) of a line counted on both sides: BAD with
    more instructions than at GOOD beyond the threshold; SKIP where a side was not counted."""
    counts = line["counts"]
    if counts.verdict == verdicts.NOT_COUNTED:
        why = line["a"].get("not_counted") or line["b"].get("not_counted") or "not counted"
        return SKIP, why, line["a"]
    text = (f"{compare.count_text(line['b'])} instructions against {compare.count_text(line['a'])}"
            f" at GOOD, {compare.count_verdict_text(line)}")
    if comparison.count_failure(line, threshold):
        return BAD, text, line["a"]
    return GOOD, text, line["a"]


def _builds(good_tree, candidate_tree, config, target, workload, run_under,
            measures=(counting.TIME,)):
    launcher = launch.launcher(good_tree, target, run_under, measures=measures)
    return (alternate.Build(config, {target: good_tree}, {target: launcher},
                            {target: [workload]}, GOOD_SIDE),
            alternate.Build(config, {target: candidate_tree}, {target: launcher},
                            {target: [workload]}))


def candidate(commit, path, config, target, preset, workload):
    """The candidate's build tree, built at the commit checked out at path; BisectError when
    it does not build or lacks the program."""
    base = baseline.Baseline(commit, commit, path, commit[:10])
    try:
        baseline.build_tree(base, config, target, preset)
    except baseline.BaselineError as e:
        raise BisectError(str(e)) from None
    tree = base.tree(config, target)
    if not launch.present(workload, tree):
        raise BisectError(f"{commit[:10]} has no {workload.program} for {target}")
    return tree


def step(arguments):
    """One revision of `git bisect run`, checked out in the current directory: its exit
    status. The evidence goes to a file of the evidence directory, named by the commit."""
    (program, good_tree, config, target, preset, threshold, runs, evidence, run_under,
     measures) = arguments
    measures = counting.measures(measures)
    preset = preset or None
    run_under = json.loads(run_under)
    _, commit, _ = baseline.git("rev-parse", "HEAD", root=os.getcwd())
    workload = workload_of(program, target)
    try:
        tree = candidate(commit, os.getcwd(), config, target, preset, workload)
    except BisectError as e:
        verdict, text = SKIP, str(e)
    else:
        good, ours = _builds(good_tree, tree, config, target, workload, run_under, measures)
        verdict, text, _ = judge(program, workload, good, ours, float(threshold),
                                 int(runs) if runs else None)
    progress_done()
    with open(os.path.join(evidence, commit), "w") as f:
        json.dump({"verdict": verdict, "evidence": text}, f)
    return verdict


def _subject(commit):
    _, subject, _ = baseline.git("log", "-1", "--format=%s", commit)
    return subject


def command(program, good, bad, options, threshold=THRESHOLD, max_runs=None, out=sys.stdout):
    """`./suite bisect`: exit status 0 with the first bad revision found, 2 when GOOD is not
    good, BAD not bad, or the bisection cannot end on one revision."""
    chosen = [t for t in options.targets if workload_of(program, t)]
    if not chosen:
        raise BisectError(f"no chosen target builds {program}")
    target = chosen[0]
    config, presets = next(iter(options.configurations.items()))
    preset = presets[target]
    workload = workload_of(program, target)
    good_commit, bad_commit = baseline.resolve(good, "GOOD"), baseline.resolve(bad, "BAD")
    status, _, _ = baseline.git("merge-base", "--is-ancestor", good_commit, bad_commit)
    if status != 0:
        raise BisectError(f"{good} ({good_commit[:10]}) is not an ancestor of {bad} "
                          f"({bad_commit[:10]}): bisecting goes from an older revision to a "
                          "newer one")
    run_under = list(options.run_under.get(target, []))
    checkout = alternate.Build(config, {target: build.tree(config, target)}, {},
                               {target: [workload]})
    base = baseline.prepare(good, [checkout], {config: {target: preset}}, "GOOD")
    good_tree = base.tree(config, target)
    path = DIRECTORY
    with baseline.locked(path + ".lock"):
        if os.path.lexists(path) and not baseline.foreign(path):
            baseline.git("bisect", "reset", root=path)  # what a killed bisection left
        baseline.worktree(bad_commit, path)
        try:
            tree = candidate(bad_commit, path, config, target, preset, workload)
        except BisectError as e:
            raise BisectError(f"{bad} is not bad: {e}") from None
        good_build, bad_build = _builds(good_tree, tree, config, target, workload, run_under,
                                        options.measures)
        verdict, text, good_row = judge(program, workload, good_build, bad_build, threshold,
                                        max_runs)
        progress_done()
        if good_row["result"] != "ok":
            raise BisectError(f"{good} ({good_commit[:10]}) is not good: its {program} output "
                              f"is wrong ({good_row['detail']})")
        if verdict != BAD:
            raise BisectError(f"{bad} ({bad_commit[:10]}) is not bad: {program} ran {text}, "
                              f"not slower than at {good} by more than {threshold:g}%")
        print(terminal.printable(f"{bad} ({bad_commit[:10]}) is bad: {program} {text}"),
              file=out)
        return _bisect(path, program, good_commit, (bad_commit, text), good_tree, config,
                       target, preset, threshold, max_runs, run_under, out, options.measures)


def _bisect(path, program, good_commit, bad, good_tree, config, target, preset, threshold,
            max_runs, run_under, out, measures=(counting.TIME,)):
    bad_commit, bad_text = bad
    evidence = tempfile.mkdtemp(prefix="suite-bisect-")
    try:
        status, _, errors = baseline.git("bisect", "start", bad_commit, good_commit, "--",
                                         root=path)
        if status != 0:
            raise BisectError(f"git bisect start failed: {baseline.first_line(errors)}")
        step_command = [sys.executable, "-m", "suite.commands.bisect", program, good_tree, config,
                        target, preset or "", str(threshold), str(max_runs or ""), evidence,
                        json.dumps(run_under), ",".join(measures)]
        environment = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "harness"))
        r = subprocess.run(["git", "-C", path, "bisect", "run"] + step_command,
                           stdout=subprocess.PIPE, stderr=None, text=True, env=environment)
        progress_done()
        tried = _tried(evidence)
        for commit, (verdict, text) in tried.items():
            name = {GOOD: "good", BAD: "bad", SKIP: "skipped"}.get(verdict, str(verdict))
            print(terminal.printable(f"  {commit[:10]} {name}: {text}  ({_subject(commit)})"),
                  file=out)
        if "is the first bad commit" not in r.stdout:
            lines = [line for line in r.stdout.splitlines() if line.strip()]
            raise BisectError("git bisect run ended without one first bad revision: "
                              + " / ".join(lines[-3:]))
        _, first, _ = baseline.git("rev-parse", "refs/bisect/bad", root=path)
        verdict, text = tried.get(first, (BAD, bad_text))
        # Commit subjects and what the programs said come from outside: escaped.
        print(terminal.printable(f"first bad revision: {first} {_subject(first)}"), file=out)
        print(terminal.printable(f"  {program}: {text}"), file=out)
        return 0
    finally:
        baseline.git("bisect", "reset", root=path)
        for name in os.listdir(evidence):
            os.remove(os.path.join(evidence, name))
        os.rmdir(evidence)


def _tried(evidence):
    """{commit: (verdict, evidence)} of the steps run, in the order they ran."""
    found = []
    for name in os.listdir(evidence):
        path = os.path.join(evidence, name)
        with open(path) as f:
            record = json.load(f)
        found.append((os.path.getmtime(path), name, (record["verdict"], record["evidence"])))
    return {name: value for _, name, value in sorted(found)}


if __name__ == "__main__":
    try:
        sys.exit(step(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(ABORT)
    except Exception as e:  # a step that cannot judge must stop the bisection, not vote
        print(f"suite bisect: {e!r}", file=sys.stderr)
        sys.exit(ABORT)
