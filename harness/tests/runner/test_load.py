"""The load of a run: measured over the programs' runs, not read from the one-minute average,
which still shows work that stopped a minute ago."""

import pytest

from suite.runner import load
from suite.store import run_context

HOST = {"name": "h", "cpu": "c", "cores": 2, "kernel": "k", "distribution": "d",
        "machine": "x86_64"}


# (case, load average at the start and end, runnable processes over the run, the note's text)
LOADS = [
    # Three busy loops stopped 30 s before: the average still says 2.12; the run was alone.
    ("after busy loops stopped", 2.12, 1.4, 1.0, None),
    ("busy while the programs ran", 0.3, 0.5, 4.0,
     "load 4 on 2 cores while the programs ran"),
    ("as many as the cores", 3.0, 3.0, 2.0, None),
    # A run recorded before the load was measured over it: the average, as it was.
    ("recorded before", 2.12, 1.4, None, "load 2.12 on 2 cores"),
]


@pytest.mark.parametrize("case, start, end, over_the_run, said", LOADS,
                         ids=[c[0] for c in LOADS])
def test_a_run_is_unreliable_by_the_load_over_its_runs(case, start, end, over_the_run, said):
    ctx = {"host": dict(HOST, load=start)}
    ctx["host"]["load_end"] = end
    if over_the_run is not None:
        ctx["host"]["run_load"] = over_the_run
    assert run_context.overload(ctx) == said


@pytest.mark.parametrize("running, expected", [("1/300", 0), ("3/300", 2), ("9/300", 8)])
def test_the_meter_counts_the_runnable_processes_but_itself(tmp_path, monkeypatch, running,
                                                              expected):
    fake = tmp_path / "loadavg"
    fake.write_text(f"0.10 0.20 0.30 {running} 4242\n")
    monkeypatch.setattr(load, "LOADAVG", str(fake))
    meter = load.Meter(interval=0.01).start()
    while len(meter.readings) < 3:
        pass
    assert meter.stop() == expected


def test_a_meter_without_the_kernels_count_measures_nothing(tmp_path, monkeypatch):
    monkeypatch.setattr(load, "LOADAVG", str(tmp_path / "missing"))
    assert load.Meter(interval=0.01).start().stop() is None
