"""Named configurations: CMake configure presets, from CMakePresets.json and the user's own
CMakeUserPresets.json. The preset CONFIG-TARGET builds TARGET (an entry of the table of
targets) in configuration CONFIG, in build/CONFIG/TARGET; a configuration builds the targets
it has presets for. The default configuration builds every target: one it has no preset for
is configured from its entry in the table alone, with the compilers its toolchain file
chooses."""

import json
import os

from ..paths import ROOT
from . import targets

DEFAULT = "gcc"
# Names of the build directory's own entries, other than targets, which no configuration may
# take.
RESERVED = {"baseline", "bench", "bisect", "fuzz", "x86_64-sanitize"}


class ConfigError(Exception):
    pass


def read_presets(path, seen):
    """The configure presets of a presets file and of the files it includes."""
    path = os.path.realpath(path)
    if path in seen:
        return []
    seen.add(path)
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise ConfigError(f"cannot read {os.path.relpath(path, ROOT)}: {e}") from None
    presets = list(data.get("configurePresets", []))
    for included in data.get("include", []):
        presets += read_presets(os.path.join(os.path.dirname(path), included), seen)
    return presets


def all_presets(root=ROOT):
    seen = set()
    presets = []
    for name in ("CMakePresets.json", "CMakeUserPresets.json"):
        path = os.path.join(root, name)
        if os.path.exists(path):
            presets += read_presets(path, seen)
    return presets


def configurations(root=ROOT):
    """{configuration: {target: preset name}}, from the presets that are not hidden, in the
    table's order of targets; None stands for the table's entry alone."""
    presets = all_presets(root)
    found = {DEFAULT: {}}
    for target in targets.names():
        suffix = "-" + target
        for preset in presets:
            name = preset.get("name", "")
            if not preset.get("hidden") and name.endswith(suffix) and len(name) > len(suffix):
                found.setdefault(name[:-len(suffix)], {})[target] = name
        found[DEFAULT].setdefault(target, None)
    return found


def check(names, known):
    """The configurations asked for, the default when none; ConfigError names the first
    unknown one."""
    chosen = []
    for name in names or [DEFAULT]:
        if name in RESERVED or name in targets.names():
            raise ConfigError(f"'{name}' cannot name a configuration")
        if name not in known:
            raise ConfigError(f"unknown configuration '{name}' (known: "
                              + ", ".join(sorted(known)) + ")")
        if name not in chosen:
            chosen.append(name)
    return chosen


def cache_variable(presets, name, variable):
    """The value a preset gives a cache variable, itself or through the presets it inherits
    (the first that gives one, in the order they are named, as CMake reads them)."""
    by_name = {p.get("name"): p for p in presets}
    pending = [name]
    seen = set()
    while pending:
        preset = by_name.get(pending.pop(0))
        if preset is None or preset.get("name") in seen:
            continue
        seen.add(preset.get("name"))
        value = preset.get("cacheVariables", {}).get(variable)
        if value is not None:
            return value.get("value") if isinstance(value, dict) else value
        inherits = preset.get("inherits", [])
        pending = ([inherits] if isinstance(inherits, str) else list(inherits)) + pending
    return None


def compilers(configurations, root=ROOT):
    """The C and C++ compiler commands that the presets of {config: {target: preset}} name."""
    presets = all_presets(root)
    return {value for chosen in configurations.values() for preset in chosen.values()
            for variable in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER")
            if preset and (value := cache_variable(presets, preset, variable))}
