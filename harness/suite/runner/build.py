"""The build trees: build/CONFIG/TARGET for each configuration and target, configured from
the configuration's preset and built with Ninja, and the test-only trees of the default
configuration. Each tree keeps what it was configured with in suite-build.json. And the driver's
own helpers for this machine, each one C file built with its C compiler (for_this_machine)."""

import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from ..formats.progress import progress, progress_done
from ..paths import BUILD, ROOT
from . import configs
from .targets import HOST, table as target_table

STATE = "suite-build.json"
# Build targets (CMakeLists.txt): what run runs, and what bench adds to it.
PROGRAMS = ("programs",)
SPEED = PROGRAMS + ("speed/all",)
# The timing helper alone, for a remote host of another target; and what the other targets'
# tests compare with in this machine's tree.
TIMER = ("suite_timer",)
REFERENCES = ("references",)
TESTS_ON, TESTS_OFF = "-DSUITE_TESTS=ON", "-DSUITE_TESTS=OFF"

# Test-only trees, beside the default configuration's: name -> (preset target, arguments). The
# sanitizer tree is built at -O1: its checks need no more, and its build takes a quarter less.
TEST_TREES = {
    "x86_64-sanitize": ("x86_64", ["-DSUITE_SANITIZE=ON", "-DCMAKE_C_FLAGS_RELEASE=-O1",
                                   "-DCMAKE_CXX_FLAGS_RELEASE=-O1"]),
    "fuzz": (None, ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DSUITE_FUZZ=ON",
                    "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]),
}


class HostBuildError(Exception):
    """A helper of the driver could not be built for this machine."""


def for_this_machine(source, output, flags, what):
    """The path of output, built from the C file source with flags by this machine's C compiler
    when it is missing or older than its source; HostBuildError, naming `what`, when it cannot
    be."""
    if os.path.exists(output) and os.path.getmtime(output) >= os.path.getmtime(source):
        return output
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        raise HostBuildError(f"{what} needs a C compiler to be built: apt-get install gcc")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    # Built beside its place and renamed into it, so that another suite never runs half of it.
    handle, made = tempfile.mkstemp(prefix="." + os.path.basename(output) + ".",
                                    dir=os.path.dirname(output))
    os.close(handle)
    try:
        r = subprocess.run([compiler, "-O2"] + list(flags) + ["-o", made, source],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise HostBuildError(f"{what} does not build: "
                                 + (r.stderr.strip().splitlines() or ["no message"])[0])
        os.replace(made, output)
    finally:
        if os.path.exists(made):
            os.remove(made)
    return output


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


def cmake_list(words):
    """The words as one CMake list whose items are the words, each kept whole (";" inside a
    word escaped as "\\;"), as the tests' launcher. ValueError naming a word that a list
    cannot keep whole wherever CMake expands or extends it: an empty word, which CMake drops;
    one whose square brackets do not pair up, since CMake splits no list inside brackets;
    one that ends with a backslash, which would escape the ";" after it."""
    for word in words:
        if not word:
            reason = "an empty word"
        elif word.count("[") != word.count("]"):
            reason = "its square brackets do not pair up"
        elif word.endswith("\\"):
            reason = "it ends with a backslash"
        else:
            continue
        raise ValueError(f"the word {word!r} cannot be one item of CMake's list of the tests' "
                         f"launcher ({reason}): put the command in a script")
    return ";".join(word.replace(";", "\\;") for word in words)


def emulator_argument(emulator):
    """The run-under command as ctest's emulator, each word one item of its list; empty lets
    the build choose."""
    return "-DCMAKE_CROSSCOMPILING_EMULATOR=" + cmake_list(emulator or [])


def ninja_step(line):
    """(n, N) of a line of Ninja's progress, "[n/N] ...", else None."""
    found = re.match(r"\[(\d+)/(\d+)\] ", line)
    return (int(found.group(1)), int(found.group(2))) if found else None


# The steps of an external project that run at every build (the cross targets' build of the
# host's table generator) whether or not it has anything to do: no work of their own. What
# the generator's own build compiles shows among their output as steps of its own.
BOOKKEEPING = re.compile(r"\[\d+/\d+\] (Performing \w+ step for|No \w+ step for|Completed) '")


def compiled(lines):
    """Whether a build's output shows a step that made something."""
    return any(ninja_step(line) and not BOOKKEEPING.match(line) for line in lines)


def run_build(name, path, targets):
    """Builds the targets of a configured tree with Ninja's progress on the progress line:
    (seconds, whether it made anything). The output is shown only when the build fails."""
    command = ["cmake", "--build", path] + [a for t in targets for a in ("--target", t)]
    started = time.monotonic()
    output = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace") as p:
        for line in p.stdout:
            output.append(line)
            step = ninja_step(line)
            if step:
                progress(f"building {name} [{step[0]}/{step[1]}]")
    if p.returncode != 0:
        progress_done()
        sys.stderr.write("".join(output))
        sys.exit(f"suite: building {name} failed")
    return time.monotonic() - started, compiled(output)


def configuration_digest(root=None):
    """A digest of what decides how a tree is configured, beyond its arguments: the presets
    and the files of cmake/ (the target table, the toolchain files). CMake applies a preset's
    cache variables and a toolchain file to a new cache only."""
    root = root or ROOT
    digest = hashlib.sha256()
    files = ["CMakePresets.json", "CMakeUserPresets.json"] + sorted(
        os.path.relpath(f, root) for f in glob.glob(os.path.join(root, "cmake", "*.cmake")))
    for name in files:
        try:
            with open(os.path.join(root, name), "rb") as f:
                digest.update(name.encode() + b"\0" + f.read() + b"\0")
        except FileNotFoundError:
            continue
    return digest.hexdigest()


def build_tree(name, path, arguments, emulator=None, anew_when_unknown=False, targets=()):
    """Configures the tree when it is new or its arguments changed, and builds the targets
    (everything when none are named). A tree whose presets, target table or toolchain files
    changed since it was configured gets a new cache (cmake --fresh); what it built stays, and
    Ninja makes again only what the new configuration changes. anew_when_unknown: a tree
    without the suite's record is made anew (one left by an older layout of the build
    directory)."""
    state = read_state(path)
    if anew_when_unknown and not state and os.path.exists(path):
        shutil.rmtree(path)
    progress(f"configuring {name}")
    digest = configuration_digest()
    configured = os.path.exists(os.path.join(path, "build.ninja"))
    fresh = ["--fresh"] if configured and state.get("configuration") != digest else []
    if not configured or fresh or state.get("arguments") != arguments:
        r = subprocess.run(["cmake", "-S", ROOT, "-B", path] + fresh + arguments, cwd=ROOT,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            progress_done()
            sys.stderr.write(r.stdout)
            sys.exit(f"suite: configuring {name} failed")
    progress(f"building {name}")
    seconds, worked = run_build(name, path, list(targets))
    state.update(arguments=arguments, emulator=emulator, configuration=digest)
    if worked:
        state["build_seconds"] = round(seconds, 3)
    write_state(path, state)


def build_seconds(path):
    """The wall time of the tree's last build that made something, or None."""
    return read_state(path).get("build_seconds")


def configure_arguments(target, preset):
    """How a tree of the target is configured: from its preset, or from its entry in the
    table of targets alone."""
    if preset:
        return ["--preset", preset]
    return ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", f"-DSUITE_TARGET={target}"]


def serving_config(config, target):
    """The configuration whose tree of the target serves a configuration (the x86-64 programs
    its targets' tests compare with, the timing helper of a remote host): its own, or the
    default one, which builds every target, when it has none."""
    return config if target in configs.configurations().get(config, {}) else configs.DEFAULT


def compares_with_host(target):
    """Whether the target's tests compare its programs with this machine's."""
    return target != HOST and "zcheck" in target_table()[target].programs


def build_config(config, presets, emulators=None, targets=PROGRAMS):
    """Builds the build targets (everything when None) of each target tree of a
    configuration. emulators: {target: run-under command, as a list} for the tests; None keeps
    what each tree was configured with. A tree is configured with its tests and speed
    comparisons when more than the programs or the timing helper is built, and keeps them once
    it has them, so that run and test take turns without configuring anew."""
    for target, preset in presets.items():
        path = tree(config, target)
        state = read_state(path)
        emulator = state.get("emulator") if emulators is None else emulators.get(target)
        with_tests = (targets not in (PROGRAMS, TIMER)
                      or TESTS_ON in state.get("arguments", []))
        arguments = configure_arguments(target, preset) + [
            emulator_argument(emulator), TESTS_ON if with_tests else TESTS_OFF]
        if with_tests and compares_with_host(target):
            reference = tree(serving_config(config, HOST), HOST)
            arguments.append(f"-DSUITE_REFERENCE_TREE={reference}")
        build_tree(f"{config} {target}", path, arguments, emulator, targets=targets or ())
    if config == configs.DEFAULT:
        link_default_trees(presets)
    progress_done()


def build_test_trees(presets):
    for name, (target, arguments) in TEST_TREES.items():
        if target is not None:
            arguments = configure_arguments(target, presets[target]) + arguments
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
