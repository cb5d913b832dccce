"""The targets, from their table, cmake/targets.cmake: what each is called, how it is built
and run, what it needs installed and which programs it has. The table is read here as text,
since CMake may not be installed yet when the driver starts."""

import os
import re
import shlex
from dataclasses import dataclass
from functools import lru_cache

from ..paths import ROOT

TABLE = os.path.join(ROOT, "cmake", "targets.cmake")
# This machine's own target: its tree holds the tests of everything and the programs that the
# other targets' are compared with.
HOST = "x86_64"
ALL = "all"

FLAGS = ("DEFAULT",)
WORDS = ("LABEL", "TOOLCHAIN", "SYSROOT")
LISTS = ("EMULATOR", "PACKAGES", "PROGRAMS", "MACHINES", "ALSO_ON", "COUNTER")


class TargetError(Exception):
    pass


@dataclass(frozen=True)
class Target:
    name: str
    label: str  # as tables and results name it
    toolchain: str
    emulator: tuple  # the whole command, with the sysroot
    counter: tuple  # the emulator that counts instructions, its processor pinned, with the sysroot
    sysroot: str
    packages: tuple
    programs: tuple
    machines: tuple  # uname -m of the machines whose own target it is
    also_on: tuple  # uname -m of other machines that run its programs
    default: bool


def parse(text, where=TABLE):
    """{name: Target} of the table's entries, in their order."""
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    found = {}
    for entry in re.finditer(r"^suite_target\(([^)]*)\)", text, re.MULTILINE):
        words = shlex.split(entry.group(1))
        if not words:
            raise TargetError(f"{where}: an entry without a name")
        name, fields, key = words[0], {}, None
        for word in words[1:]:
            if word in FLAGS:
                fields[word], key = True, None
            elif word in WORDS or word in LISTS:
                key = word
                fields.setdefault(key, [])
            elif key is None:
                raise TargetError(f"{where}: target {name}: '{word}' follows no key")
            else:
                fields[key].append(word)
        for key in WORDS:
            if len(fields.get(key, [])) > 1:
                raise TargetError(f"{where}: target {name}: {key} takes one word")
        if name in found:
            raise TargetError(f"{where}: target {name} is named twice")
        sysroot = " ".join(fields.get("SYSROOT", []))
        emulator = tuple(fields.get("EMULATOR", [])) + (("-L", sysroot) if sysroot else ())
        found[name] = Target(
            name=name,
            label=" ".join(fields.get("LABEL", [])) or name,
            toolchain=" ".join(fields.get("TOOLCHAIN", [])),
            emulator=emulator,
            counter=tuple(fields.get("COUNTER", [])) + (("-L", sysroot) if sysroot else ()),
            sysroot=sysroot,
            packages=tuple(fields.get("PACKAGES", [])),
            programs=tuple(fields.get("PROGRAMS", [])),
            machines=tuple(fields.get("MACHINES", [])),
            also_on=tuple(fields.get("ALSO_ON", [])),
            default=bool(fields.get("DEFAULT")))
    return found


@lru_cache(maxsize=None)
def table(path=TABLE):
    try:
        with open(path) as f:
            return parse(f.read(), os.path.relpath(path, ROOT))
    except OSError as e:
        raise TargetError(f"cannot read {os.path.relpath(path, ROOT)}: {e.strerror}") from None


def names():
    return list(table())


def defaults():
    return [t.name for t in table().values() if t.default]


def label(name):
    return table()[name].label


def named(text):
    """The target a name or a label stands for, or None."""
    for target in table().values():
        if text in (target.name, target.label):
            return target.name
    return None


def chosen(values):
    """The targets of the --target options, in the table's order: the default ones when none
    is given, every one for "all"."""
    if not values:
        return defaults()
    wanted = set()
    for value in values:
        if value == ALL:
            wanted.update(names())
            continue
        name = named(value)
        if name is None:
            raise TargetError(f"--target {value}: unknown target (known: "
                              + ", ".join(names() + [ALL]) + ")")
        wanted.add(name)
    return [name for name in names() if name in wanted]


def of_machine(machine):
    """The target whose own machine that is (a host's uname -m), or None."""
    for target in table().values():
        if machine in target.machines:
            return target.name
    return None


def runs_itself(machine, name):
    """Whether a host of that machine can run the target's programs without a run-under
    command."""
    target = table()[name]
    return machine in target.machines or machine in target.also_on


def packages(names_):
    """The Debian packages that build and run these targets, sorted."""
    return sorted({p for name in names_ for p in table()[name].packages})
