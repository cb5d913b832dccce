"""Results files and histories come from outside: a string in any text field is shown as
text (escaped for the terminal and for the page, never markup, mathematics or a control
sequence), and a number out of its range stops the command with one line and exit status 2,
never a traceback."""

import contextlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess

import pytest
from conftest import CONFIG, ROOT, SUITE, suite
from results_fixtures import BASE, context, row, scaled
from test_report import Elements, chromium

from suite.store import recording, results_file

# Markup, an attribute that breaks out of its quotes, mathematics for Matplotlib, and the
# control sequences that retitle and clear a terminal or overwrite its last line.
HOSTILE = ("</p></td><img src=x onerror=alert(1)><x-made data-made=1>\" data-made=\"1' "
           "data-made='1 $a_b_c$ \x1b]0;TITLE\x07\x1b[2J\x1b[1A\x1b[2Kall ok\r")


def hostile(what):
    return f"{what} {HOSTILE}"


def hostile_context(commit):
    compiler = {"path": hostile("/usr/bin/g++"), "id": hostile("GNU"),
                "version": hostile("12"), "version_text": hostile("g++ 12")}
    target = {"preset": hostile("preset"), "build_type": hostile("Release"),
              "toolchain_file": hostile("toolchain"), "cxx_compiler": compiler,
              "cxx_flags": hostile("-O2"), "c_compiler": compiler, "c_flags": hostile("-O2"),
              "build_seconds": 1.5, "run_under": hostile("under"), "remote": hostile("host"),
              "how": hostile("launcher")}
    # The commit first: only its first characters are shown.
    ctx = context(commit=HOSTILE + commit, cpu=hostile("cpu"))
    ctx["host"].update(kernel=hostile("kernel"), distribution=hostile("distribution"),
                       machine=hostile("machine"))
    ctx.update(command=["run", "--run-under", hostile("command line")],
               configs={hostile("config"): {hostile("target"): target}})
    return ctx


def hostile_rows(factor):
    """A right row and a wrong one, every text field hostile."""
    fields = dict(config=hostile("config"), target=hostile("target"), how=hostile("launcher"),
                  workload=hostile("workload"), timed=hostile("timed"))
    return [row(hostile("orrery"), scaled(factor), **fields),
            row(hostile("spiral"), BASE, result="WRONG",
                detail=hostile("line 1: program output"), **fields)]


def hostile_doc(factor, commit):
    return results_file.document("run", hostile_context(commit), hostile_rows(factor))


def hostile_bench(bench_filter):
    # Each its own run: the filtered bench as its command line names it.
    ctx = hostile_context("bench" if bench_filter is None else "filtered bench")
    return results_file.document(
        "bench", ctx,
        [row(hostile("greet / fwrite"), BASE, side="ours", unit=hostile("unit"))],
        comparisons=[{h: hostile(h) for h in ("what", "ours", "reference", "ratio", "goal",
                                              "met", "instructions")}],
        conversion={"ours": {"2": 1e-6, "8": 3e-6}, "cpp_int": {"2": 2e-6, "8": 4e-6}},
        bench_filter=bench_filter)


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """Two hostile results files, and a history of runs and benches made of the same."""
    where = tmp_path_factory.mktemp("hostile")
    for name, factor in (("a", 1.0), ("b", 1.5)):
        results_file.write(str(where / f"{name}.json"), hostile_doc(factor, name))
    db = str(where / "results.sqlite")
    for i, factor in enumerate([1.0] * 5 + [1.5] * 5):
        recording.record(db, hostile_doc(factor, f"commit {i}"))
    recording.record(db, hostile_bench(None))
    recording.record(db, hostile_bench(hostile("filter")))
    return where


def assert_shown_as_text(r, status):
    """The command's status, and its output free of control sequences."""
    assert r.returncode == status, r.stdout + r.stderr
    assert "Traceback" not in r.stderr
    for stream in (r.stdout, r.stderr):
        assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", stream), stream
    assert "\\x1b]0;TITLE\\x07\\x1b[2J\\x1b[1A\\x1b[2Kall ok\\x0d" in r.stdout


@pytest.mark.parametrize("arguments, status", [
    (["compare", "{d}/a.json", "{d}/b.json", "--threshold", "5"], 1),  # a wrong output
    (["history", "--db", "{d}/results.sqlite"], 0),
    (["history", hostile("orrery"), "--db", "{d}/results.sqlite"], 0),
    (["history", "--regressions", "--db", "{d}/results.sqlite"], 0),
], ids=["compare", "history", "history of a program", "history --regressions"])
def test_the_terminal_shows_hostile_strings_as_text(recorded, arguments, status):
    r = subprocess.run([SUITE] + [a.format(d=recorded) for a in arguments],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    assert_shown_as_text(r, status)
    if arguments[0] == "compare":
        assert "slower" in r.stdout  # the hostile rows paired and were judged
    if "--regressions" in arguments:
        assert "x1.500" in r.stdout  # the step in the hostile series was found


def test_the_page_shows_hostile_strings_as_text(recorded):
    out = recorded / "site"
    r = subprocess.run([SUITE, "report", "--db", str(recorded / "results.sqlite"), "--out",
                        str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=300)
    assert r.returncode == 0 and "Traceback" not in r.stderr, r.stderr
    dumped = chromium("--window-size=1280,800", "--dump-dom", (out / "index.html").as_uri())
    dom = Elements(dumped)
    made = [(tag, a) for tag, a in dom.elements
            if tag in ("img", "x-made") or {"onerror", "data-made"} & set(a)]
    assert made == []
    # Each field is on the page, as text.
    for what in ("orrery", "line 1: program output", "launcher", "cpu", "kernel", "g++ 12",
                 "filter", "command line", "config", "met"):
        assert f"{what} &lt;/p&gt;&lt;/td&gt;&lt;img src=x onerror=alert(1)&gt;" in dumped, what
    assert "commit &lt;/p&gt;&lt;/td&gt;&lt;" in dumped
    wrong = dom.rows["latest-table"][1]
    assert "WRONG" in wrong
    assert any(cell.startswith(hostile("line 1: program output")[:40]) for cell in wrong)


def test_a_program_that_says_hostile_things_is_shown_as_text(tmp_path):
    script = tmp_path / "under"
    script.write_text("#!/bin/sh\nprintf '\\033]0;TITLE\\007\\033[2J<b>said</b>\\n' >&2\n"
                      "exit 3\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    results_file = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--target", "x86_64", "--run-under", f"x86_64={script}",
              "--json", str(results_file), "greet", timeout=600)
    assert r.returncode == 1 and "Traceback" not in r.stderr, r.stderr
    assert "exit status 3: \\x1b]0;TITLE\\x07\\x1b[2J<b>said</b>" in r.stdout
    assert "\x1b" not in r.stdout + r.stderr
    (recorded_row,) = json.loads(results_file.read_text())["rows"]
    assert recorded_row["detail"] == "exit status 3: \x1b]0;TITLE\x07\x1b[2J<b>said</b>"


def edited(change, raw=None):
    """A results file's text: a right document with one change, or raw text."""
    if raw is not None:
        return raw
    doc = results_file.document("run", context(), [row("orrery", BASE)])
    change(doc)
    return json.dumps(doc)


def test_an_imported_hostile_file_stays_data(recorded, tmp_path):
    db = str(tmp_path / "imported.sqlite")
    r = subprocess.run([SUITE, "import", str(recorded / "a.json"), "--db", db],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 0 and "Traceback" not in r.stderr, r.stderr
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", r.stdout + r.stderr)
    r = subprocess.run([SUITE, "history", "--db", db], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    assert_shown_as_text(r, 0)


DEEP = "[" * 100000 + "]" * 100000

# (case, the file's text, what the line says)
OUT_OF_RANGE = [
    ("negative median", edited(lambda d: d["rows"][0].update(median=-1.0)),
     '"median" is -1.0, not a number from 0 to'),
    ("median of 10^400", edited(lambda d: d["rows"][0].update(median=10 ** 400)),
     '"median" is 1000'),
    ("median of 1e400", edited(lambda d: d["rows"][0].update(median="@")).replace('"@"', "1e400"),
     '"median" is inf'),
    ("sample of 10^400", edited(lambda d: d["rows"][0].update(samples=[1.0, 10 ** 400])),
     '"samples" must be seconds'),
    ("sample NaN", edited(lambda d: d["rows"][0].update(samples=[float("nan"), 1.0])),
     '"samples" must be seconds'),
    ("100,000 nested brackets", edited(None, raw=DEEP), "nested too deeply"),
    ("cores as text", edited(lambda d: d["context"]["host"].update(cores="two")),
     '"cores" is str'),
    ("negative load", edited(lambda d: d["context"]["host"].update(load=-3)),
     '"load" is -3'),
    ("configuration of no targets",
     edited(lambda d: d["context"].update(configs={"gcc": "x86-64"})),
     "must name an object per target"),
    ("size past 2^63", edited(lambda d: d["rows"][0].update(size_bytes=2 ** 64)),
     '"size_bytes" is 1844'),
    ("size of 2^63", edited(lambda d: d["rows"][0].update(size_bytes=2 ** 63)),
     '"size_bytes" is 9223372036854775808, not a number from 0 to'),
    ("baseline commit a number",
     edited(lambda d: d.update(baseline={"revision": "HEAD~1", "commit": 7})),
     'the baseline: "commit" is int: 7'),
    ("baseline with no commit", edited(lambda d: d.update(baseline={"revision": "HEAD~1"})),
     'the baseline has no "commit"'),
    ("user times without system times",
     edited(lambda d: d["rows"][0].update(user_seconds=[0.5] * 5, system_seconds=None)),
     '"user_seconds" and "system_seconds" come both or neither'),
    ("right row with no samples", edited(lambda d: d["rows"][0].update(samples=[])),
     'a right row\'s "samples" must be times above 0'),
    ("right row with a sample of 0", edited(lambda d: d["rows"][0].update(
        samples=[0.0, 1.0, 1.0, 1.0, 1.0])), 'a right row\'s "samples" must be times above 0'),
]


@pytest.mark.parametrize("case, text, message", OUT_OF_RANGE, ids=[c[0] for c in OUT_OF_RANGE])
def test_compare_refuses_a_number_out_of_range_in_one_line(tmp_path, case, text, message):
    (tmp_path / "bad.json").write_text(text)
    results_file.write(str(tmp_path / "good.json"),
                       results_file.document("run", context(), [row("orrery", BASE)]))
    r = subprocess.run([SUITE, "compare", str(tmp_path / "good.json"),
                        str(tmp_path / "bad.json"), "--threshold", "5"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 2 and r.stdout == "", r.stderr
    assert r.stderr.count("\n") == 1 and "Traceback" not in r.stderr
    assert r.stderr.startswith(f"suite: {tmp_path / 'bad.json'}") and message in r.stderr


@pytest.mark.parametrize("case, text, message", OUT_OF_RANGE, ids=[c[0] for c in OUT_OF_RANGE])
def test_import_refuses_a_number_out_of_range_and_imports_nothing(tmp_path, case, text,
                                                                  message):
    (tmp_path / "bad.json").write_text(text)
    results_file.write(str(tmp_path / "good.json"),
                       results_file.document("run", context(), [row("orrery", BASE)]))
    db = tmp_path / "results.sqlite"
    r = subprocess.run([SUITE, "import", str(tmp_path / "good.json"), str(tmp_path / "bad.json"),
                        "--db", str(db)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 2 and "Traceback" not in r.stderr, r.stderr
    assert r.stderr.count("\n") == 1 and message in r.stderr
    assert not db.exists() or recording.runs(str(db)) == []


# (case, change to a recorded run's context or its samples in the database, what the line
#  says)
RECORDED_OUT_OF_RANGE = [
    ("cores as text", "UPDATE runs SET context = json_set(context, '$.host.cores', 'two')",
     '"cores" is str'),
    ("negative sample", "UPDATE samples SET seconds = -1 WHERE position = 0",
     '"samples" must be seconds'),
    ("infinite sample", "UPDATE samples SET seconds = 9e999 WHERE position = 0",
     '"samples" must be seconds'),
    ("sample as text", "UPDATE samples SET seconds = 'fast' WHERE position = 0",
     '"samples" must be seconds'),
    ("context not JSON", "UPDATE runs SET context = '{'", "is not a recorded run"),
]


@pytest.mark.parametrize("case, change, message", RECORDED_OUT_OF_RANGE,
                         ids=[c[0] for c in RECORDED_OUT_OF_RANGE])
@pytest.mark.parametrize("command", ["history", "report"])
def test_a_history_with_a_number_out_of_range_is_refused_in_one_line(tmp_path, case, change,
                                                                     message, command):
    import sqlite3

    db = str(tmp_path / "results.sqlite")
    recording.record(db, results_file.document("run", context(), [row("orrery", BASE)]))
    with sqlite3.connect(db) as edit:
        edit.execute(change)
    arguments = ["--out", str(tmp_path / "site")] if command == "report" else []
    r = subprocess.run([SUITE, command, "--db", db] + arguments, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 2 and r.stdout == "", r.stderr
    assert r.stderr.count("\n") == 1 and "Traceback" not in r.stderr
    assert r.stderr.startswith(f"suite: {db}: run 1") and message in r.stderr
    assert not os.path.exists(tmp_path / "site")


@pytest.mark.parametrize("command", [["history", "--regressions"], ["history", "orrery"],
                                     ["report"]], ids=" ".join)
def test_a_history_holding_a_right_run_timed_at_0_is_read(tmp_path, command):
    """A history that a suite which took a time of 0 s for a right run (a host's clock) wrote:
    that run is no timing, and the others are read as they are."""
    import sqlite3

    db = str(tmp_path / "results.sqlite")
    for i, factor in enumerate([1.0] * 6 + [1.5] * 6):
        recording.record(db, results_file.document(
            "run", context(date=f"2026-12-{i + 1:02d}T10:00:00+00:00"),
            [row("orrery", scaled(factor))]))
    with sqlite3.connect(db) as edit:
        edit.execute("UPDATE samples SET seconds = 0 WHERE row_id = 3 AND position = 0")
        edit.execute("DELETE FROM samples WHERE row_id = 5")
    arguments = ["--out", str(tmp_path / "site")] if command == ["report"] else []
    r = subprocess.run([SUITE] + command + ["--db", db] + arguments, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    assert r.returncode == 0 and "Traceback" not in r.stderr, r.stderr
    if "--regressions" in command:
        assert "x1.500" in r.stdout  # the step is still found


def test_a_run_after_a_recorded_time_of_0_is_judged_without_it(tmp_path):
    """The run after one whose time was recorded as 0 s, as a host's clock gave it: flagged
    and recorded as any run is."""
    import sqlite3

    from conftest import built_tree

    built_tree("x86_64")
    db = str(tmp_path / "results.sqlite")
    for _ in range(2):
        r = suite("run", "--runs", "1", "--target", "x86_64", "--db", db, "greet", timeout=600)
        assert r.returncode == 0 and "Traceback" not in r.stderr, r.stderr
        with sqlite3.connect(db) as edit:
            edit.execute("UPDATE samples SET seconds = 0")
    assert len(recording.runs(db)) == 2


def test_a_run_under_word_with_semicolons_stays_one_word(tmp_path):
    """The tests' launcher `sh -c "ulimit -c 0; exec ..."` must run each test's program: a
    program that always fails fails under it. Split at its ";", the launcher would run
    `ulimit -c 0` alone, and every test would pass."""
    from suite.runner import build

    project = tmp_path / "project with space"
    project.mkdir()
    (project / "fails.c").write_text("int main(void) { return 1; }\n")
    (project / "passes.c").write_text('#include <stdio.h>\nint main(void) { puts("ok"); }\n')
    root = ROOT
    (project / "CMakeLists.txt").write_text(f"""\
cmake_minimum_required(VERSION 3.25)
project(launcher C)
set(PROJECT_SOURCE_DIR "{root}")
include("{root}/cmake/suite.cmake")
suite_find_emulator()
enable_testing()
add_executable(fails fails.c)
add_executable(passes passes.c)
add_test(NAME fails.direct COMMAND fails)
suite_program_case(fails.case fails "" "" 0)
suite_program_case(passes.case passes "" "ok\\n" 0)
""")
    words = ["sh", "-c", 'ulimit -c 0; exec "$0" "$@"']
    tree = tmp_path / "tree"
    subprocess.run(["cmake", "-S", str(project), "-B", str(tree), "-G", "Ninja",
                    build.emulator_argument(words)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(tree)], check=True, stdout=subprocess.DEVNULL)
    r = subprocess.run(["ctest", "--test-dir", str(tree)], stdout=subprocess.PIPE, text=True)
    assert r.returncode != 0
    failed = re.findall(r"\d+ - (\S+) \(Failed\)", r.stdout)
    assert sorted(failed) == ["fails.case", "fails.direct"], r.stdout


@pytest.mark.parametrize("word, reason", [
    ("sh -c '[ -x \"$0\" ; exec \"$0\"'", "its square brackets do not pair up"),
    ("sh -c 'exec \"$0\"' ''", "an empty word"),
    ("sh -c 'exec \"$0\"' 'x\\'", "it ends with a backslash"),
])
def test_a_run_under_word_no_cmake_list_can_keep_is_refused_by_test(monkeypatch, capsys, word,
                                                                    reason):
    from suite import cli
    from suite.commands import test
    from suite.runner import build

    # In this process, so that a refusal that failed could configure no tree.
    def must_not_build(*arguments, **options):
        raise AssertionError("the command went on to build")

    monkeypatch.setattr(test, "set_up", must_not_build)
    monkeypatch.setattr(build, "build_config", must_not_build)
    status = cli.main(["test", "--config", CONFIG, "--target", "x86_64", "--run-under",
                       f"x86_64={word}"])
    out, err = capsys.readouterr()
    assert status == 2 and out == "", err
    assert err.count("\n") == 1 and err.startswith("suite: --run-under x86_64: the word ")
    assert reason in err and "put the command in a script" in err


FAKE_HOST = """\
#!/bin/sh
# A host that answers as the test's mode file says (or SUITE_FAKE, which a host alias of the
# client's configuration sends): its directory, its machine or its timings are garbage, it
# never tells its machine, or its programs flood their output; every other command runs as
# asked.
mode=${{SUITE_FAKE:-$(cat "{home}/mode")}}
printf '%s\\n' "$SSH_ORIGINAL_COMMAND" >> "{home}/commands"
case "$SSH_ORIGINAL_COMMAND" in
*cpuinfo*)
  if [ "$mode" = silent ]; then
    echo $$ >> "{home}/silent"
    exec sleep 3600
  fi ;;
*mktemp*)
  case "$mode" in
  directory) mkdir -p "{home}/decoy"
             sh -c "$SSH_ORIGINAL_COMMAND" | sed 's|^/.*|{home}/decoy|'; exit 0 ;;
  machine) sh -c "$SSH_ORIGINAL_COMMAND" | head -n 1; printf 'x86_64\\033[2J; rm -rf /\\n'
           exit 0 ;;
  esac ;;
*suite_timer*)
  if [ "$mode" = flood ]; then
    exec yes flood
  fi
  if [ "$mode" = timings ]; then
    sh -c "$SSH_ORIGINAL_COMMAND" 2>/dev/null
    echo "suite_timer: 1.2.3 0" >&2
    exit 0
  fi
  if [ "$mode" = zero ]; then
    sh -c "$SSH_ORIGINAL_COMMAND" 2>/dev/null
    echo "suite_timer: 0.000000000 0 0.000000 0.000000" >&2
    exit 0
  fi ;;
esac
exec sh -c "$SSH_ORIGINAL_COMMAND"
"""


@pytest.fixture(scope="module")
def fake_host(tmp_path_factory):
    """(ssh configuration, host, its home) of an sshd whose every command goes through
    FAKE_HOST (ForceCommand)."""
    import test_remote

    home, remote_tmp = test_remote.ssh_home(tmp_path_factory)
    (home / "fake").write_text(FAKE_HOST.format(home=home))
    (home / "fake").chmod(0o755)
    sshd, port, host_key = test_remote.start_sshd(
        home, "fake", f'ForceCommand "{home}/fake"\nAcceptEnv SUITE_FAKE\n')
    try:
        config = test_remote.client_config(home, "fake", f"[127.0.0.1]:{port} {host_key}\n",
                                           remote_tmp)
        # Host aliases that send the mode themselves, before the configuration for every host
        # (ssh takes the first value it finds).
        aliases = "".join(f"Host {mode}\n  HostName 127.0.0.1\n  Port {port}\n"
                          f"  SetEnv TMPDIR={remote_tmp} SUITE_FAKE={mode}\n"
                          for mode in ("good", "silent", "flood"))
        with open(config) as f:
            every = f.read()
        with open(config, "w") as f:
            f.write(aliases + every)
        yield config, f"127.0.0.1:{port}", home
    finally:
        test_remote.stop(sshd)
        # What a silent host was left doing.
        for pid in (home / "silent").read_text().split() if (home / "silent").exists() else []:
            for waiting in [int(pid)] + test_remote.descendants(int(pid)):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(waiting, signal.SIGKILL)


# (mode, exit status, what the one line or the rows say)
FAKE_HOST_CASES = [
    ("timings", 1, "did not report a time: suite_timer: 1.2.3 0"),
    ("zero", 1, "did not report a time: suite_timer: 0.000000000 0 0.000000 0.000000"),
    ("flood", 1, "stopped: its output passed 16 MiB"),
    ("silent", 1, "did not answer in 30 s (telling its machine)"),
    ("directory", 1, "cannot make a directory"),
    ("machine", 1, "uname -m printed 'x86_64\\x1b[2J; rm -rf /', not a machine"),
]


@pytest.mark.parametrize("mode, status, message", FAKE_HOST_CASES,
                         ids=[c[0] for c in FAKE_HOST_CASES])
def test_a_host_that_prints_garbage(fake_host, tmp_path, mode, status, message):
    from conftest import built_tree

    built_tree("x86_64")
    config, host, home = fake_host
    (home / "mode").write_text(mode)
    (home / "commands").write_text("")
    results_file = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--target", "x86_64", "--ssh-config", config,
              "--remote", f"x86_64={host}", "--json", str(results_file), "zcheck", "greet",
              timeout=600)
    assert r.returncode == status and "Traceback" not in r.stderr, r.stderr
    assert "\x1b" not in r.stdout + r.stderr
    commands = (home / "commands").read_text()
    if mode in ("timings", "zero"):
        rows = json.loads(results_file.read_text())["rows"]
        assert [(x["program"], x["result"], x["detail"]) for x in rows] == [
            (p, "WRONG", f"{host} {message}") for p in ("zcheck", "greet")]
    elif mode == "flood":
        rows = json.loads(results_file.read_text())["rows"]
        assert [(x["program"], x["result"], x["detail"]) for x in rows] == [
            (p, "WRONG", message) for p in ("zcheck", "greet")]
    else:
        assert r.stdout == "" and r.stderr.count("\n") == 1 and message in r.stderr, r.stderr
        assert not results_file.exists()
    if mode == "directory":
        # What the host named is not the directory asked for: it is never removed.
        assert (home / "decoy").is_dir() and "rm " not in commands
        shutil.rmtree(home / "remote")
        (home / "remote").mkdir()
    else:
        # The directory made is removed, also when the set-up failed after it was made.
        assert "rm -rf -- " in commands and os.listdir(home / "remote") == []


def test_a_good_host_keeps_its_rows_beside_a_silent_and_a_flooding_one(fake_host, tmp_path):
    """The silent host never tells its machine; the flooding one's programs write without
    end. Each fails alone, within its limits, and the good host's rows are recorded."""
    from conftest import CONFIG, built_tree

    built_tree("x86_64")
    config, _, home = fake_host
    (home / "mode").write_text("")
    results, db = tmp_path / "results.json", tmp_path / "results.sqlite"
    r = subprocess.run([SUITE, "run", "--config", CONFIG, "--db", str(db), "--runs", "1",
                        "--target", "x86_64", "--ssh-config", config, "--json", str(results)]
                       + [a for host in ("good", "silent", "flood")
                          for a in ("--remote", f"x86_64={host}")] + ["zcheck", "greet"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    assert r.returncode == 2 and "Traceback" not in r.stderr, r.stderr
    rows = json.loads(results.read_text())["rows"]
    assert [(x["program"], x["how"], x["result"], x["detail"]) for x in rows] == [
        (program, f"ssh {host}", result, detail) for program in ("zcheck", "greet")
        for host, result, detail in (
            ("good", "ok", ""),
            ("silent", "WRONG", "not run: silent did not answer in 30 s (telling its machine)"),
            ("flood", "WRONG", "stopped: its output passed 16 MiB"))]
    assert recording.runs(str(db))[0][1]["rows"] == rows


ESCAPES = "\\033]0;TITLE\\007\\033[2J"  # as C writes them
SHOWN = "\\x1b]0;TITLE\\x07\\x1b[2J"  # as the terminal must show them


@pytest.mark.parametrize("command", ["run --baseline", "bisect"])
def test_what_a_revision_says_reaches_the_terminal_escaped(tmp_path, command):
    """A revision whose greet says control sequences on standard error and fails, its commit
    subject holding them too: run --baseline's table and FAIL line, and bisect's evidence and
    subjects, show them escaped."""
    from scratch import greet, repository

    repo = repository(tmp_path / "repo")
    good = repo.git("rev-parse", "HEAD")
    body = f'fputs("{ESCAPES}said\\\\n", stderr); return 3;'
    bad = repo.commit("greet fails \x1b]0;SUBJECT\x07", {"greet.c": greet(body)})
    if command == "bisect":
        bad = repo.commit("a comment", {"greet.c": "/* later */\n" + greet(body)})
        r = repo.suite("bisect", "greet", good, bad, "--target", "x86_64", "--runs", "3")
        assert r.returncode == 0, r.stdout + r.stderr
        assert "greet fails \\x1b]0;SUBJECT\\x07" in r.stdout
    else:
        r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", "HEAD~1", "--runs",
                       "3", "--threshold", "5")
        assert r.returncode == 1, r.stdout + r.stderr
        assert any(line.startswith("FAIL ") and f"exit status 3: {SHOWN}said" in line
                   for line in r.stdout.splitlines()), r.stdout
    assert f"exit status 3: {SHOWN}said" in r.stdout and "Traceback" not in r.stderr
    assert not re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", r.stdout + r.stderr)


@pytest.mark.parametrize("companion", ["", "-journal"], ids=["database", "journal"])
@pytest.mark.parametrize("command", ["import", "run"])
def test_a_link_planted_at_the_database_is_refused(tmp_path, command, companion):
    """A link where the database or SQLite's journal goes, pointing where no file is: the
    command stops in one line before it runs anything, and makes no file there."""
    db = tmp_path / "results.sqlite"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere / "made", f"{db}{companion}")
    good = tmp_path / "good.json"
    results_file.write(str(good), results_file.document("run", context(), [row("orrery", BASE)]))
    if command == "import":
        r = subprocess.run([SUITE, "import", str(good), "--db", str(db)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=300)
    else:
        r = suite("run", "--runs", "1", "--target", "x86_64", "--db", str(db), "greet",
                  timeout=600)
    assert r.returncode == 2 and r.stdout == "" and "Traceback" not in r.stderr, r.stderr
    assert r.stderr.count("\n") == 1 and f"{db}{companion} is a symbolic link" in r.stderr
    assert os.listdir(elsewhere) == []
