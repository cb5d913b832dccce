"""Small results documents for the tests of comparison, history and report."""

from suite.store import result_rows, results_file

COMPILER = {"path": "/usr/bin/g++", "id": "GNU", "version": "12.2.0",
            "version_text": "g++ (Debian 12.2.0-14) 12.2.0"}
CONFIGS = {"gcc": {"x86-64": {"preset": "gcc-x86_64", "build_type": "Release",
                              "toolchain_file": None, "cxx_compiler": COMPILER,
                              "cxx_flags": "-O2", "c_compiler": dict(COMPILER, path="/usr/bin/gcc"),
                              "c_flags": "-O2", "build_seconds": 61.5, "run_under": None,
                              "remote": None, "how": "native"}}}


def context(date="2026-12-01T10:00:00+00:00", commit="a" * 40, dirty=False, cpu="Test CPU",
            load=0.5, load_end=0.7):
    return {"date": date, "commit": commit, "dirty": dirty,
            "host": {"name": "testhost", "cpu": cpu, "cores": 2, "kernel": "6.1.0",
                     "distribution": "Debian 12",
                     "machine": "x86_64", "load": load, "load_end": load_end},
            "command": ["run"], "configs": CONFIGS}


def row(program, samples, result="ok", config="gcc", target="x86-64", workload="",
        detail="", side=None, unit="run", how="native", timed=None):
    return result_rows.make_row(config, program, target, how, workload, result, detail,
                                samples, side=side, unit=unit, output_sha256="0" * 64,
                                size_bytes=12345, text_bytes=2345, build_seconds=1.25, timed=timed)


def run_doc(rows, **ctx):
    return results_file.document("run", context(**ctx), rows)


BASE = [1.00, 1.02, 0.99, 1.01, 1.00]


def scaled(factor, samples=BASE):
    return [s * factor for s in samples]
