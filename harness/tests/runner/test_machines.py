"""What a host says about itself, as the suite reads it: its name, machine, kernel and cores,
and its processor from /proc/cpuinfo, whatever the architecture writes there."""

import pytest

from suite.runner import machines
from suite.store import run_context

X86 = """processor\t: 0
vendor_id\t: GenuineIntel
model name\t: Intel(R) Xeon(R) Processor @ 2.00GHz
processor\t: 1
model name\t: Intel(R) Xeon(R) Processor @ 2.00GHz
"""
ARM64 = """processor\t: 0
BogoMIPS\t: 108.00
CPU implementer\t: 0x41
CPU part\t: 0xd08

processor\t: 1
CPU implementer\t: 0x41
CPU part\t: 0xd08
"""
ARMV7_BOARD = """processor\t: 0
model name\t: ARMv7 Processor rev 4 (v7l)
Hardware\t: BCM2835
"""
RISCV = """processor\t: 0
hart\t\t: 1
isa\t\t: rv64imafdc
mmu\t\t: sv39
uarch\t\t: sifive,u74-mc
"""
S390X = """vendor_id       : IBM/S390
# processors    : 2
processor 0: version = 00,  identification = 000000,  machine = 8561
processor 1: version = 00,  identification = 100000,  machine = 8561
"""
S390X_PER_CPU = """vendor_id       : IBM/S390
cpu number      : 0
version         : 00
machine         : 3906
"""


@pytest.mark.parametrize("answer, facts", [
    ("board\nx86_64\n6.1.0-13-amd64\n2\n" + X86,
     {"name": "board", "machine": "x86_64", "cpu": "Intel(R) Xeon(R) Processor @ 2.00GHz",
      "cores": 2, "kernel": "6.1.0-13-amd64"}),
    # A 64-bit ARM kernel names no processor; BusyBox without getconf or nproc: the cores
    # are counted.
    ("pi\naarch64\n6.1.21-v8+\n\n" + ARM64,
     {"name": "pi", "machine": "aarch64", "cpu": "implementer 0x41, part 0xd08", "cores": 2,
      "kernel": "6.1.21-v8+"}),
    ("pi2\narmv7l\n5.10.0\n4\n" + ARMV7_BOARD,
     {"name": "pi2", "machine": "armv7l", "cpu": "ARMv7 Processor rev 4 (v7l)", "cores": 4,
      "kernel": "5.10.0"}),
    ("vf2\nriscv64\n5.15.0\n4\n" + RISCV,
     {"name": "vf2", "machine": "riscv64", "cpu": "sifive,u74-mc", "cores": 4,
      "kernel": "5.15.0"}),
    # s390x names no model: its vendor and machine type stand in.
    ("z\ns390x\n6.1.0-28-s390x\n2\n" + S390X,
     {"name": "z", "machine": "s390x", "cpu": "IBM/S390 machine 8561", "cores": 2,
      "kernel": "6.1.0-28-s390x"}),
    ("z2\ns390x\n6.1.0-28-s390x\n1\n" + S390X_PER_CPU,
     {"name": "z2", "machine": "s390x", "cpu": "IBM/S390 machine 3906", "cores": 1,
      "kernel": "6.1.0-28-s390x"}),
    # No /proc/cpuinfo to read, and a host that answers nothing at all.
    ("box\nmips64\n4.9\n1\n", {"name": "box", "machine": "mips64", "cpu": None, "cores": 1,
                               "kernel": "4.9"}),
    ("", {"name": None, "machine": None, "cpu": None, "cores": None, "kernel": None}),
    # What a host says is shown in terminals and pages: no control characters get through.
    ("evil\x1b]0;owned\x07\x1b[2J\nx86_64\n6.1\n2\nmodel name : fast\x1b[31m cpu\n",
     {"name": "evil]0;owned[2J", "machine": "x86_64", "cpu": "fast[31m cpu", "cores": 2,
      "kernel": "6.1"}),
])
def test_what_a_host_says_about_itself(answer, facts):
    assert machines.parse_remote(answer) == facts


def test_a_row_recorded_before_machines_is_filed_with_its_one_named_machine():
    legacy, named, other = (None, "x86_64", "Test CPU"), ("ci-1", "x86_64", "Test CPU"), \
        ("ci-2", "aarch64", "Cortex")
    assert machines.settle([legacy, named, other]) == {legacy: named, named: named,
                                                       other: other}
    twin = ("ci-3", "x86_64", "Test CPU")
    assert machines.settle([legacy, named, twin])[legacy] == legacy
    unknown = (None, None, None)  # a remote row of an older file
    assert machines.settle([unknown, other])[unknown] == other


@pytest.mark.parametrize("case, cpuinfo, cpu", [
    ("x86-64", X86, "Intel(R) Xeon(R) Processor @ 2.00GHz"),
    ("aarch64, whose kernel names no model", ARM64, "implementer 0x41, part 0xd08"),
])
def test_a_run_and_its_rows_name_the_same_processor(tmp_path, monkeypatch, case, cpuinfo, cpu):
    (tmp_path / "cpuinfo").write_text(cpuinfo)
    monkeypatch.setattr(machines, "CPUINFO", str(tmp_path / "cpuinfo"))
    ctx = run_context.context(str(tmp_path), ["run"], {})
    row = machines.of_row(machines.local())
    assert ctx["host"]["cpu"] == row["cpu"] == cpu
