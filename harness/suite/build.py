"""The build trees: build/CONFIG/TARGET for each configuration and target, configured from
the configuration's preset and built with Ninja, and the test-only trees of the default
configuration. Each tree keeps what it was configured with in suite-build.json."""

import json
import os
import shutil
import subprocess
import sys

from . import configs
from .paths import BUILD, ROOT
from .progress import progress, progress_done

STATE = "suite-build.json"

# Test-only trees, beside the default configuration's: name -> (preset target, arguments).
TEST_TREES = {
    "x86_64-sanitize": ("x86_64", ["-DSUITE_SANITIZE=ON"]),
    "fuzz": (None, ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DSUITE_FUZZ=ON",
                    "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]),
}


def tree(config, target):
    return os.path.join(BUILD, config, target)


def read_state(path):
    try:
        with open(os.path.join(path, STATE)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write_state(path, state):
    with open(os.path.join(path, STATE), "w") as f:
        json.dump(state, f, indent=2)


def emulator_argument(emulator):
    """The run-under command as ctest's emulator; empty lets the build choose."""
    return "-DCMAKE_CROSSCOMPILING_EMULATOR=" + ";".join(emulator or [])


def build_tree(name, path, arguments, emulator=None, anew_when_unknown=False):
    """Configures the tree when it is new or its arguments changed, and builds it.
    anew_when_unknown: a tree without the suite's
    record is made anew (one left by an older layout of the build directory)."""
    state = read_state(path)
    if anew_when_unknown and not state and os.path.exists(path):
        shutil.rmtree(path)
    progress(f"building {name}")
    if not os.path.exists(os.path.join(path, "build.ninja")) or state.get("arguments") != arguments:
        r = subprocess.run(["cmake", "-S", ROOT, "-B", path] + arguments, cwd=ROOT,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            progress_done()
            sys.stderr.write(r.stdout)
            sys.exit(f"suite: configuring {name} failed")
    r = subprocess.run(["cmake", "--build", path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        progress_done()
        sys.stderr.write(r.stdout)
        sys.exit(f"suite: building {name} failed")
    state.update(arguments=arguments, emulator=emulator)
    write_state(path, state)


def build_seconds(path):
    """The time the tree's build took: the sum of the times of the steps that made what the
    tree holds now, from Ninja's log (a step made again counts once, with its last time), so
    an up-to-date tree reports it too."""
    latest = {}
    try:
        with open(os.path.join(path, ".ninja_log")) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 5 and not line.startswith("#"):
                    start, end, _, output, command = fields
                    latest[output] = (command, int(start), int(end))
    except (OSError, ValueError):
        return None
    steps = set(latest.values())  # the outputs of one step share its entry
    return round(sum(end - start for _, start, end in steps) / 1000, 3) if steps else None


def build_config(config, presets, emulators=None):
    """Builds every target of a configuration. emulators: {target: run-under command, as a
    list} for the tests; None keeps what each tree was configured with."""
    for target, preset in presets.items():
        path = tree(config, target)
        if emulators is None:
            emulator = read_state(path).get("emulator")
        else:
            emulator = emulators.get(target)
        arguments = ["--preset", preset, emulator_argument(emulator)]
        build_tree(f"{config} {target}", path, arguments, emulator)
    if config == configs.DEFAULT:
        link_default_trees(presets)
    progress_done()


def build_test_trees(presets):
    for name, (target, arguments) in TEST_TREES.items():
        if target is not None:
            arguments = ["--preset", presets[target]] + arguments
        build_tree(name, os.path.join(BUILD, name), arguments, anew_when_unknown=True)
    progress_done()


def link_default_trees(presets):
    """build/TARGET stands for the default configuration's tree of TARGET. A tree left there
    by an older layout of the build directory is removed."""
    for target in presets:
        link = os.path.join(BUILD, target)
        destination = os.path.join(configs.DEFAULT, target)
        if os.path.islink(link):
            if os.readlink(link) == destination:
                continue
            os.remove(link)
        elif os.path.isdir(link):
            if not os.path.exists(os.path.join(link, "CMakeCache.txt")):
                sys.exit(f"suite: {link} is in the way of the link to {destination}")
            shutil.rmtree(link)
        os.symlink(destination, link)
