"""The table of targets, cmake/targets.cmake, as the driver reads it and as CMake reads it:
the two readings must agree, for every entry and for the documentation's example of a new
one."""

import os
import re
import subprocess

import pytest
from conftest import ROOT

from suite.runner import targets
from suite.runner.targets import TargetError, parse

# Prints what CMake takes from the entry of one target.
CMAKE_READING = """set(SUITE_TARGET ${NAME})
include(${TABLE})
message("${SUITE_TARGET_KNOWN}|${SUITE_TOOLCHAIN}|${SUITE_EMULATOR_COMMAND}|${SUITE_PROGRAMS}")
"""


def readme_entry():
    """The documentation's example of a new target's entry (docs/targets.md)."""
    with open(os.path.join(ROOT, "docs", "targets.md")) as f:
        found = re.search(r"```cmake\n(suite_target\(ppc64\n.*?\))\n```", f.read(), re.DOTALL)
    assert found, "docs/targets.md shows a ppc64 entry"
    return found.group(1)


def cmake_reading(table, name, tmp_path):
    script = tmp_path / "read.cmake"
    script.write_text(CMAKE_READING)
    r = subprocess.run(["cmake", f"-DNAME={name}", f"-DTABLE={table}", "-P", str(script)],
                       stderr=subprocess.PIPE, text=True, check=True)
    return r.stderr.strip().split("|")


@pytest.mark.parametrize("with_example", [False, True])
def test_cmake_and_the_driver_read_every_entry_alike(tmp_path, with_example):
    with open(targets.TABLE) as f:
        text = f.read()
    if with_example:
        text += "\n" + readme_entry() + "\n"
    table = tmp_path / "targets.cmake"
    table.write_text(text)
    entries = parse(text)
    assert ("ppc64" in entries) == with_example
    for name, entry in entries.items():
        known, toolchain, emulator, programs = cmake_reading(table, name, tmp_path)
        assert known == "ON"
        assert toolchain == entry.toolchain
        assert emulator == ";".join(entry.emulator)
        assert programs == ";".join(entry.programs)
    assert cmake_reading(table, "vax", tmp_path)[0] == ""


def test_each_entry_names_what_exists():
    known_programs = {"zcheck", "orrery", "spiral", "relay", "greet", "widemath", "hexval"}
    for entry in targets.table().values():
        assert not entry.toolchain or os.path.isfile(os.path.join(ROOT, entry.toolchain))
        assert entry.programs and set(entry.programs) <= known_programs, entry.name
        assert bool(entry.emulator) == bool(entry.toolchain), entry.name
    assert targets.defaults() == ["x86_64", "i386", "armv7"]


@pytest.mark.parametrize("text, message", [
    ("suite_target(a PROGRAMS greet)\nsuite_target(a PROGRAMS spiral)", "a is named twice"),
    ("suite_target(a greet)", "'greet' follows no key"),
    ("suite_target(a TOOLCHAIN one.cmake two.cmake)", "TOOLCHAIN takes one word"),
])
def test_a_broken_entry_is_named(text, message):
    with pytest.raises(TargetError, match=message):
        parse(text)


@pytest.mark.parametrize("given, chosen", [
    (None, ["x86_64", "i386", "armv7"]),
    (["s390x", "x86-64"], ["x86_64", "s390x"]),
    (["mipsel", "ppc64el", "mipsel"], ["mipsel", "ppc64el"]),
    (["all", "riscv64"], targets.names()),
])
def test_chosen_targets_follow_the_table(given, chosen):
    assert targets.chosen(given) == chosen


# What a remote host's `uname -m` makes of it: the target whose timing helper it gets, and
# whether it runs a target's programs itself.
@pytest.mark.parametrize("machine, own", [
    ("x86_64", "x86_64"), ("i686", "i386"), ("armv7l", "armhf"), ("armv8l", "armhf"),
    ("aarch64", "aarch64"), ("mips64", "mips64el"), ("mips", "mipsel"),
    ("ppc64le", "ppc64el"), ("riscv64", "riscv64"), ("s390x", "s390x"), ("sparc64", None),
])
def test_each_machine_has_its_own_target(machine, own):
    assert targets.of_machine(machine) == own


@pytest.mark.parametrize("machine, target, runs", [
    ("x86_64", "i386", True), ("aarch64", "armv7", True), ("aarch64", "armhf", True),
    ("armv7l", "armv7", True), ("mips64", "mipsel", True), ("x86_64", "armhf", False),
    ("mips64", "ppc64el", False), ("ppc64le", "mips64el", False),
])
def test_a_machine_runs_the_programs_of_its_compatible_targets(machine, target, runs):
    assert targets.runs_itself(machine, target) == runs
