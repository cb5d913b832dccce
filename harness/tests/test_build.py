import os

import pytest

from conftest import CONFIG, built_tree
from suite import build
from suite.context import toolchain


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


@pytest.mark.parametrize("target", ["x86_64", "i386", "armv7"])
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


@pytest.mark.parametrize("log, seconds", [
    ("# ninja log v5\n0\t1500\t1\ta.o\tc1\n1500\t2000\t2\tprogram\tc2\n", 2.0),
    # a.o made again: its last time counts, once
    ("# ninja log v5\n0\t1500\t1\ta.o\tc1\n0\t250\t3\ta.o\tc3\n250\t500\t4\tprogram\tc2\n", 0.5),
    # one step with two outputs
    ("# ninja log v5\n0\t3000\t1\ttable.h\tc1\n0\t3000\t1\ttable.cpp\tc1\n", 3.0),
    ("# ninja log v5\n", None),
])
def test_build_seconds_sums_the_steps_of_what_the_tree_holds(tmp_path, log, seconds):
    (tmp_path / ".ninja_log").write_text(log)
    assert build.build_seconds(str(tmp_path)) == seconds


def test_build_seconds_of_a_tree_never_built(tmp_path):
    assert build.build_seconds(str(tmp_path)) is None
