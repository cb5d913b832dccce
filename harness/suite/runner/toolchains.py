"""What the results were measured with: per configuration and target, the compilers, their
versions and flags, read from the build tree's CMake cache and from the compilers, and the
run-under command and remote host in use."""

import glob
import os
import re
import shlex
import subprocess

from . import build, targets


def cmake_cache(tree):
    """{name: value} of the tree's CMakeCache.txt."""
    values = {}
    try:
        with open(os.path.join(tree, "CMakeCache.txt")) as f:
            for line in f:
                found = re.match(r"([^#/][^:=]*):[A-Z]+=(.*)$", line.rstrip("\n"))
                if found:
                    values[found.group(1)] = found.group(2)
    except OSError:
        pass
    return values


def compiler_facts(tree, language):
    """{"path", "id", "version"} as CMake found them when it configured the tree."""
    facts = {}
    for path in glob.glob(os.path.join(tree, "CMakeFiles", "*", f"CMake{language}Compiler.cmake")):
        with open(path) as f:
            text = f.read()
        for key, name in (("", "path"), ("_ID", "id"), ("_VERSION", "version")):
            found = re.search(rf'set\(CMAKE_{language}_COMPILER{key} "([^"]*)"\)', text)
            if found:
                facts[name] = found.group(1)
    return facts


def version_line(compiler):
    if not compiler:
        return None
    try:
        r = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    return r.stdout.split("\n", 1)[0].strip() or None


def toolchain(tree):
    """The compilers, their flags and the build type of a configured tree."""
    cache = cmake_cache(tree)
    build_type = cache.get("CMAKE_BUILD_TYPE", "")
    about = {"build_type": build_type, "toolchain_file": cache.get("CMAKE_TOOLCHAIN_FILE")}
    for language, key in (("C", "c"), ("CXX", "cxx")):
        facts = compiler_facts(tree, language)
        compiler = facts.get("path") or cache.get(f"CMAKE_{language}_COMPILER")
        flags = " ".join(f for f in (cache.get(f"CMAKE_{language}_FLAGS", ""),
                                     cache.get(f"CMAKE_{language}_FLAGS_{build_type.upper()}", ""))
                         if f)
        about[f"{key}_compiler"] = dict(facts, path=compiler, version_text=version_line(compiler))
        about[f"{key}_flags"] = flags
    return about


def facts(configurations, run_under=None, remotes=None):
    """{config: {target: facts}} for {config: {target: preset}}, with the run-under command
    ({target: argument list}) and the remote hosts ({target: [host]}) of each target."""
    run_under = run_under or {}
    remotes = remotes or {}
    described = {}
    for config, presets in configurations.items():
        for target, preset in presets.items():
            tree = build.tree(config, target)
            facts = dict(toolchain(tree), preset=preset,
                         build_seconds=build.build_seconds(tree),
                         run_under=shlex.join(run_under[target]) if target in run_under else None,
                         remote=(remotes.get(target) or [None])[0],
                         remotes=remotes.get(target) or [])
            described.setdefault(config, {})[target] = facts
    return described


def described(options, how):
    """The results' `configs`: for each configuration and target that ran ({(config, target
    as the rows name it): how its programs ran}), the compilers and flags built with, and
    how the programs ran."""
    found = facts(options.configurations, options.run_under, options.remotes)
    return {config: {targets.label(t): dict(facts, how=how[config, targets.label(t)])
                     for t, facts in chosen.items() if (config, targets.label(t)) in how}
            for config, chosen in found.items()}
