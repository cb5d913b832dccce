import os
import re
import shutil

import pytest
from conftest import CONFIG, built_tree

from suite.runner import build, targets
from suite.runner.configs import configurations
from suite.runner.toolchains import toolchain


def make_old_tree(path):
    os.makedirs(path)
    open(os.path.join(path, "CMakeCache.txt"), "w").close()


@pytest.mark.parametrize("before", ["nothing", "old tree", "stale link", "right link"])
def test_build_target_links_to_the_default_configuration(tmp_path, monkeypatch, before):
    monkeypatch.setattr(build, "BUILD", str(tmp_path))
    link = tmp_path / "i386"
    if before == "old tree":
        make_old_tree(link)
    elif before == "stale link":
        os.symlink("clang/i386", link)
    elif before == "right link":
        os.symlink("gcc/i386", link)
    build.link_default_trees({"i386": "gcc-i386"})
    assert os.readlink(link) == "gcc/i386"


def test_a_directory_that_is_no_build_tree_is_left_alone(tmp_path, monkeypatch):
    monkeypatch.setattr(build, "BUILD", str(tmp_path))
    (tmp_path / "armv7").mkdir()
    (tmp_path / "armv7" / "notes.txt").write_text("mine")
    with pytest.raises(SystemExit, match="in the way"):
        build.link_default_trees({"armv7": "gcc-armv7"})
    assert (tmp_path / "armv7" / "notes.txt").read_text() == "mine"


@pytest.mark.parametrize("target", targets.names())
def test_toolchain_reads_the_compilers_of_a_built_tree(target):
    about = toolchain(built_tree(target))
    expected_id = {"gcc": "GNU", "gcc-O3": "GNU", "clang": "Clang"}.get(CONFIG)
    for language in ("c", "cxx"):
        compiler = about[f"{language}_compiler"]
        if expected_id:
            assert compiler["id"] == expected_id
        assert compiler["version"] and compiler["version"] in compiler["version_text"]
        assert os.path.isabs(compiler["path"])
        assert "-O" in about[f"{language}_flags"]
    assert about["build_type"] == "Release"


TINY_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(tiny NONE)
add_custom_command(OUTPUT stamp COMMAND sleep 0.3 COMMAND ${CMAKE_COMMAND} -E touch stamp
                   DEPENDS ${CMAKE_SOURCE_DIR}/input.txt)
add_custom_target(stamped ALL DEPENDS stamp)
"""


def test_a_tree_keeps_the_wall_time_of_its_last_build_with_work(tmp_path, monkeypatch, capsys):
    source = tmp_path / "source"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(TINY_PROJECT)
    (source / "input.txt").write_text("1")
    monkeypatch.setattr(build, "ROOT", str(source))
    path = str(tmp_path / "tree")
    assert build.build_seconds(path) is None

    build.build_tree("tiny", path, ["-G", "Ninja"])
    first = build.build_seconds(path)
    assert 0.3 <= first < 30
    assert "building tiny [1/" in capsys.readouterr().err  # Ninja's progress is shown

    # A mark in place of the time: a build with nothing to do keeps it, one with work replaces it.
    build.write_state(path, dict(build.read_state(path), build_seconds=-1))
    build.build_tree("tiny", path, ["-G", "Ninja"])
    assert build.build_seconds(path) == -1

    (source / "input.txt").write_text("2")
    build.build_tree("tiny", path, ["-G", "Ninja"])
    assert 0.3 <= build.build_seconds(path) < 30


def test_a_tree_is_configured_anew_when_its_configuration_files_change(tmp_path, monkeypatch):
    """A cache variable that cmake/ sets on a new cache only (as a preset or a toolchain file
    does): an existing tree takes the new value once the file changes."""
    source = tmp_path / "source"
    (source / "cmake").mkdir(parents=True)
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(tiny NONE)\n"
        "include(cmake/settings.cmake)\n"
        "add_custom_target(say ALL COMMAND ${CMAKE_COMMAND} -E echo_append ${GREETING}\n"
        "                  > ${CMAKE_BINARY_DIR}/said)\n")
    settings = source / "cmake" / "settings.cmake"
    monkeypatch.setattr(build, "ROOT", str(source))
    path = tmp_path / "tree"
    for greeting in ("one", "two"):
        settings.write_text(f'set(GREETING "{greeting}" CACHE STRING "")\n')
        build.build_tree("tiny", str(path), ["-G", "Ninja"])
        assert (path / "said").read_text().strip() == greeting


def test_a_failed_build_shows_its_output_and_stops(tmp_path, monkeypatch, capsys):
    source = tmp_path / "source"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(tiny NONE)\n"
        "add_custom_target(broken ALL COMMAND sh -c \"echo the reason >&2 && false\" VERBATIM)\n")
    monkeypatch.setattr(build, "ROOT", str(source))
    with pytest.raises(SystemExit, match="building tiny failed"):
        build.build_tree("tiny", str(tmp_path / "tree"), ["-G", "Ninja"])
    assert "the reason" in capsys.readouterr().err


def built_targets(path):
    """The CMake targets whose outputs Ninja's log lists: an object file by the target
    directory it is in, a table by the target it was generated for, anything else by its name."""
    found = set()
    with open(os.path.join(path, ".ninja_log")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) != 5:
                continue
            output = fields[3]
            owner = (re.search(r"CMakeFiles/([^/]+)\.dir/", output)
                     or re.search(r"(?:^|/)zeph/([^/]+)/", output)
                     or re.search(r"/([^/]+)-prefix/", output)
                     or re.search(r"CMakeFiles/([^/]+)-complete$", output))
            name = owner.group(1) if owner else os.path.basename(output)
            found.add(re.sub(r"^lib(.*)\.a$", r"\1", name))
    return found


# What the programs and the timing helper are made of: the trace-table generator (in a tree
# of its own in a cross build), the library zcheck links, the ARM modules and their check
# program.
PROGRAM_PARTS = {"zcheck", "orrery", "spiral", "relay", "greet", "suite_timer", "libm_check",
                 "zeph_tables", "zeph_tables_build", "intz", "intz_register", "widemath",
                 "hexval", "widemath.o", "hexval.o"}


def test_run_builds_the_programs_alone(tmp_path, monkeypatch):
    """An empty build directory: what run builds holds no test, no speed comparison and no
    library variant that run does not use; on the default targets, and on a target that
    builds the library across."""
    monkeypatch.setattr(build, "BUILD", str(tmp_path))
    # aarch64 builds the library across; its compiler is installed for --target aarch64 only.
    across = ["aarch64"] if shutil.which("aarch64-linux-gnu-g++") else []
    presets = {t: p for t, p in configurations()[CONFIG].items()
               if t in targets.defaults() + across}
    build.build_config(CONFIG, presets)
    for target in presets:
        built = built_targets(os.path.join(tmp_path, CONFIG, target))
        assert built and built <= PROGRAM_PARTS, (target, built - PROGRAM_PARTS)
        assert "-DSUITE_TESTS=OFF" in build.read_state(build.tree(CONFIG, target))["arguments"]
