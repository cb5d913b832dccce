import hashlib
import json
import os
import shutil
import subprocess

import pytest
from conftest import ROOT
from results_fixtures import BASE, row, run_doc

from suite.store import redaction, result_rows, results_file, run_context


def test_round_trip_keeps_every_field(tmp_path):
    configs = {"clang": {"i386": {"preset": "clang-i386", "build_type": "Release",
                                  "cxx_compiler": {"path": "/usr/bin/clang++", "id": "Clang",
                                                   "version": "14.0.6"},
                                  "cxx_flags": "--target=i686-linux-gnu -O2",
                                  "run_under": "qemu-i386 -cpu pentium3", "remote": None,
                                  "how": "qemu-i386 -cpu pentium3"}}}
    ctx = run_context.context(ROOT, ["run", "--config", "clang"], configs)
    rows = [result_rows.make_row("clang", "spiral", "i386", "emulated", "8", "ok", "", BASE,
                                 output_sha256=hashlib.sha256(b"Ack(3,8): 2045\n").hexdigest(),
                                 size_bytes=15000, text_bytes=3000, build_seconds=2.5),
            result_rows.make_row("clang", "relay", "i386", "emulated", "200000", "WRONG",
                                 "line 1: '3', expected '2'", [0.5])]
    doc = results_file.document("run", ctx, rows)
    path = str(tmp_path / "out" / "r.json")
    results_file.write(path, doc)
    assert results_file.read(path) == doc
    assert os.listdir(tmp_path / "out") == ["r.json"]
    assert ctx["host"]["cores"] == os.cpu_count() and ctx["host"]["kernel"]


def git(*arguments, cwd):
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", *arguments], cwd=cwd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.mark.parametrize("checkout", ["clean", "changed", "export", "export inside a repository"])
def test_the_commit_is_the_checkout_own_or_unknown(tmp_path, checkout):
    if checkout != "export" and not shutil.which("git"):
        pytest.skip("git is not on this machine")
    root = tmp_path / "suite"
    root.mkdir()
    (root / "suite").write_text("#!/bin/sh\n")
    if checkout == "export inside a repository":
        git("init", "-q", cwd=tmp_path)
        git("add", ".", cwd=tmp_path)
        git("commit", "-q", "-m", "outer", cwd=tmp_path)
    elif checkout != "export":
        git("init", "-q", cwd=root)
        git("add", ".", cwd=root)
        git("commit", "-q", "-m", "first", cwd=root)
        if checkout == "changed":
            (root / "suite").write_text("changed\n")
    ctx = run_context.context(str(root), ["run"], {})
    if checkout.startswith("export"):
        assert ctx["commit"] is None and ctx["dirty"] is None
    else:
        assert len(ctx["commit"]) == 40 and ctx["dirty"] == (checkout == "changed")


def test_bench_documents_carry_comparisons_and_the_conversion_sweep(tmp_path):
    doc = results_file.document("bench", run_doc([])["context"],
                                [row("orrery / plain", BASE, side="ours", unit="step")],
                                comparisons=[{"what": "orrery / plain", "ratio": "0.50"}],
                                conversion={"ours": {"2": 1e-6}, "cpp_int": {"2": 1e-7}})
    path = str(tmp_path / "b.json")
    results_file.write(path, doc)
    assert results_file.read(path) == doc


def test_summary_of_samples():
    assert result_rows.summary([3.0, 1.0, 2.0, 10.0]) == {"median": 2.5, "min": 1.0, "max": 10.0,
                                                          "mad": 1.0}
    assert result_rows.summary([]) == {"median": None, "min": None, "max": None, "mad": None}


def edited(change):
    doc = run_doc([row("orrery", BASE)])
    change(doc)
    return doc


# (case, file content, message)
REFUSED = [
    ("newer version", edited(lambda d: d.update(version=5)),
     "results format version 5; this suite reads versions 1 to 4 (the file comes from a "
     "newer suite"),
    ("version as text", edited(lambda d: d.update(version="1")),
     "results format version '1'; this suite reads versions 1 to 4"),
    ("no version", edited(lambda d: d.pop("version")), "results format version None"),
    ("another format", {"benchmarks": []}, "not a results file of this suite"),
    ("bare rows of an older suite", [{"program": "orrery"}], "a bare list of rows"),
    ("unknown kind", edited(lambda d: d.update(kind="profile")), "\"kind\" is 'profile'"),
    ("row without samples", edited(lambda d: d["rows"][0].pop("samples")),
     "row 1 has no \"samples\""),
    ("negative sample", edited(lambda d: d["rows"][0].update(samples=[-1.0])),
     "\"samples\" must be seconds"),
    ("size as text", edited(lambda d: d["rows"][0].update(size_bytes="12 kB")),
     "\"size_bytes\" is str"),
    ("dirty as a number", edited(lambda d: d["context"].update(dirty=1)), "\"dirty\" is int"),
    ("result of its own", edited(lambda d: d["rows"][0].update(result="slow")),
     "\"result\" is 'slow'"),
    ("machine as text", edited(lambda d: d["rows"][0].update(machine="board")),
     "row 1: \"machine\" is not an object"),
    ("machine without its cores", edited(lambda d: d["rows"][0].update(
        machine={"name": "board", "machine": "armv7l", "cpu": None, "kernel": "6.1",
                 "launcher": None})), "row 1: the machine has no \"cores\""),
    ("cores as text", edited(lambda d: d["rows"][0].update(
        machine={"name": "board", "machine": "armv7l", "cpu": None, "cores": "4",
                 "kernel": "6.1", "launcher": None})), "\"cores\" is str"),
    ("identity as a number", edited(lambda d: d["context"].update(uuid=7)), "\"uuid\" is int"),
    ("processor times for fewer samples",
     edited(lambda d: d["rows"][0].update(user_seconds=[0.5], system_seconds=[0.1])),
     "\"user_seconds\" must be seconds, one per sample"),
    ("processor time as text",
     edited(lambda d: d["rows"][0].update(user_seconds=None, system_seconds=["1 ms"] * 5)),
     "\"system_seconds\" must be seconds, one per sample"),
    ("alternated as text", edited(lambda d: d.update(alternated="yes")),
     "\"alternated\" is str"),
    ("counts not whole", edited(lambda d: d["rows"][0].update(instructions=[1000.5, 1000])),
     "\"instructions\" must be whole numbers, a count per counted run"),
    ("a count as true", edited(lambda d: d["rows"][0].update(instructions=[True])),
     "\"instructions\" must be whole numbers"),
    ("a negative count", edited(lambda d: d["rows"][0].update(instructions=[-1])),
     "\"instructions\" must be whole numbers"),
    ("no counts in the list", edited(lambda d: d["rows"][0].update(instructions=[])),
     "\"instructions\" must be whole numbers"),
    ("peak memory for fewer samples", edited(lambda d: d["rows"][0].update(
        peak_rss_bytes=[4096])), "\"peak_rss_bytes\" must be whole numbers of bytes, one per"),
    ("digest not hex", edited(lambda d: d["rows"][0].update(program_sha256="z" * 64)),
     "\"program_sha256\" is 'zzzz"),
]


@pytest.mark.parametrize("case, content, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_files_it_cannot_read_are_refused_with_the_reason(tmp_path, case, content, message):
    path = tmp_path / "r.json"
    path.write_text(json.dumps(content))
    with pytest.raises(results_file.ResultsError) as refused:
        results_file.read(str(path))
    assert str(refused.value).startswith(str(path))
    assert message in str(refused.value)


def test_a_first_version_file_is_read_with_what_version_1_implies(tmp_path):
    rows = [row("orrery", BASE), row("hexval", BASE), row("greet / fwrite", BASE, side="ours")]
    for r in rows:
        del r["timed"]
    ctx = run_doc([])["context"]
    del ctx["host"]["load_end"]
    old = [dict(results_file.document("run", ctx, rows[:2]), version=1),
           dict(results_file.document("bench", dict(ctx, command=["bench", "--filter", "greet"]),
                                      rows[2:]), version=1)]
    del old[1]["filter"]
    for i, doc in enumerate(old):
        (tmp_path / f"{i}.json").write_text(json.dumps(doc))
    run, bench = (results_file.read(str(tmp_path / f"{i}.json")) for i in range(2))
    assert run["version"] == bench["version"] == results_file.VERSION
    assert [r["timed"] for r in run["rows"]] == ["orrery", "libm_check"]
    assert all(r["user_seconds"] is r["system_seconds"] is None
               for r in run["rows"] + bench["rows"])
    assert run["context"]["host"]["load_end"] is None
    assert bench["filter"] == "greet" and bench["rows"][0]["timed"] == "greet / fwrite"


def test_a_second_version_file_is_read_with_what_version_2_implies(tmp_path):
    rows = [row("orrery", BASE), row("spiral", BASE, target="i386", how="qemu-i386"),
            row("greet", BASE, how="ssh pi@board:2222")]
    for r in rows:
        del r["machine"]
    ctx = run_doc([])["context"]
    del ctx["host"]["name"]
    (tmp_path / "2.json").write_text(json.dumps(dict(results_file.document("run", ctx, rows),
                                                     version=2)))
    doc = results_file.read(str(tmp_path / "2.json"))
    assert doc["version"] == results_file.VERSION and doc["context"]["host"]["name"] is None
    here = {"name": None, "machine": "x86_64", "cpu": "Test CPU", "cores": 2, "kernel": "6.1.0"}
    assert [r["machine"] for r in doc["rows"]] == [dict(here, launcher=None),
                                                   dict(here, launcher="qemu-i386"), None]


def test_a_run_names_itself_and_its_machine():
    first, second = (run_context.context(ROOT, ["run"], {}) for _ in range(2))
    assert first["uuid"] != second["uuid"] and len(first["uuid"]) == 36
    assert first["host"]["name"] == os.uname().nodename


def test_unreadable_files(tmp_path):
    (tmp_path / "half.json").write_text('{"format": "machine-suite-results", "rows": [')
    with pytest.raises(results_file.ResultsError, match="not JSON"):
        results_file.read(str(tmp_path / "half.json"))
    with pytest.raises(results_file.ResultsError, match="No such file"):
        results_file.read(str(tmp_path / "absent.json"))


def test_an_invalid_document_is_not_written(tmp_path):
    doc = edited(lambda d: d["rows"][0].update(result="slow"))
    path = tmp_path / "r.json"
    path.write_text("earlier results")
    with pytest.raises(results_file.ResultsError):
        results_file.write(str(path), doc)
    assert os.listdir(tmp_path) == ["r.json"]
    assert path.read_text() == "earlier results"


@pytest.mark.parametrize("argument, recorded", [
    ("postgresql://user:password@host/db", "postgresql://user@host/db"),
    ("--db=postgresql://user:p@ss:word@host:5432/db?sslmode=require",
     "--db=postgresql://user@host:5432/db?sslmode=require"),
    ("postgres://:secret@[::1]/db", "postgres://@[::1]/db"),
    ("postgresql://host/db?password=secret&sslmode=require",
     "postgresql://host/db?sslmode=require"),
    # libpq reads no fragment: "#part" is the password's.
    ("postgresql://host/db?sslmode=require&PASSWORD=secret#part",
     "postgresql://host/db?sslmode=require"),
    ("postgresql://user@host/db", "postgresql://user@host/db"),
    ("/tmp/user:password@host/results.sqlite", "/tmp/user:password@host/results.sqlite"),
    ("--filter", "--filter"),
])
def test_the_recorded_command_has_no_database_password(argument, recorded):
    assert redaction.redacted(argument) == recorded
    ctx = run_context.context(ROOT, ["run", "--db", argument], {})
    assert ctx["command"] == ["run", "--db", recorded]


def test_a_second_version_file_has_no_processor_times(tmp_path):
    doc = run_doc([row("orrery", BASE)])
    for r in doc["rows"]:
        del r["user_seconds"], r["system_seconds"]
    (tmp_path / "2.json").write_text(json.dumps(dict(doc, version=2)))
    read = results_file.read(str(tmp_path / "2.json"))
    assert read["version"] == results_file.VERSION
    assert read["rows"][0]["user_seconds"] is None and read["rows"][0]["samples"] == BASE


def test_processor_times_are_kept_one_per_sample(tmp_path):
    doc = run_doc([row("orrery", BASE)])
    doc["rows"][0].update(user_seconds=[s * 0.9 for s in BASE],
                          system_seconds=[0.01] * len(BASE))
    doc.update(alternated=True)
    results_file.write(str(tmp_path / "r.json"), doc)
    assert results_file.read(str(tmp_path / "r.json")) == doc
