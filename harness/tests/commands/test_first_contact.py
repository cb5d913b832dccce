"""A fresh machine: the driver starts on the standard library alone, and each command reaches
its set-up, which names exactly the packages that command needs, before anything imports
SciPy, Matplotlib, NumPy, pytest or psycopg."""

import os
import subprocess

import pytest
from conftest import SUITE

# Run in the driver's process before anything else: the third-party modules cannot be
# imported, and the user is not root, so that set-up prints the line to run.
FRESH_MACHINE = """
import os
import sys


class NotInstalled:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in ("matplotlib", "scipy", "numpy", "pytest", "psycopg"):
            raise ModuleNotFoundError(f"No module named {name!r}")


sys.meta_path.insert(0, NotInstalled())
os.geteuid = lambda: 1000
"""

BUILD = "cmake ninja-build g++ g++-12-multilib g++-arm-linux-gnueabi qemu-user"
TESTS = ("libgtest-dev libbenchmark-dev libboost-dev clang libclang-rt-14-dev valgrind "
         "python3-pytest openssh-client openssh-server python3-scipy python3-matplotlib chromium "
         "postgresql python3-psycopg")


@pytest.fixture
def fresh_machine(tmp_path):
    """The environment of a driver on a machine where no package is installed yet."""
    (tmp_path / "sitecustomize.py").write_text(FRESH_MACHINE)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    dpkg_query = bin_dir / "dpkg-query"
    dpkg_query.write_text("#!/bin/sh\necho 'dpkg-query: no packages found' >&2\nexit 1\n")
    dpkg_query.chmod(0o755)
    return dict(os.environ, PYTHONPATH=str(tmp_path),
                PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")


@pytest.mark.parametrize("arguments, packages", [
    (["run"], BUILD),
    (["run", "orrery", "--config", "clang"], BUILD + " clang"),
    (["run", "--remote", "x86_64=board"], BUILD + " openssh-client"),
    # A target's own packages come only with it.
    (["run", "--target", "x86_64"], "cmake ninja-build g++"),
    (["run", "--target", "aarch64"], "cmake ninja-build g++ g++-aarch64-linux-gnu qemu-user"),
    (["run", "--target", "all"], "cmake ninja-build g++ g++-12-multilib g++-aarch64-linux-gnu "
                                 "g++-arm-linux-gnueabi g++-arm-linux-gnueabihf "
                                 "g++-mips64el-linux-gnuabi64 g++-mipsel-linux-gnu "
                                 "g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu "
                                 "g++-s390x-linux-gnu qemu-user"),
    # A target named twice is one target.
    (["run", "--target", "ppc64el", "--target", "ppc64el"],
     "cmake ninja-build g++ g++-powerpc64le-linux-gnu qemu-user"),
    (["test", "--target", "s390x"], "cmake ninja-build g++ g++-s390x-linux-gnu qemu-user "
                                    + TESTS),
    (["test"], BUILD + " " + TESTS),
    (["test", "--config", "clang"], BUILD + " " + TESTS),
    (["bench"], BUILD + " libgtest-dev libbenchmark-dev libboost-dev valgrind python3-scipy "
     "python3-matplotlib"),
    (["compare", "a.json", "b.json"], "python3-numpy"),
    (["history", "orrery"], "python3-scipy"),
    (["report"], "python3-scipy python3-matplotlib"),
    # A history in PostgreSQL brings its client.
    (["run", "--target", "x86_64", "--db", "postgresql://ci@db/suite"],
     "cmake ninja-build g++ python3-psycopg"),
    (["history", "--db=postgres://db/suite"], "python3-scipy python3-psycopg"),
    (["import", "--db", "postgresql:///suite", "a.json"], "python3-psycopg"),
    (["vm", "start", "ppc64el"], "qemu-system-ppc openssh-client"),
])
def test_each_command_names_the_packages_it_needs_before_any_import(fresh_machine, arguments,
                                                                    packages):
    r = subprocess.run([SUITE] + arguments, env=fresh_machine, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60)
    assert "Traceback" not in r.stderr, r.stderr
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.splitlines()[-1] == f"  apt-get update && apt-get install -y {packages}"


@pytest.mark.parametrize("arguments", [["--help"], ["run", "--help"], ["test", "--help"],
                                       ["bench", "--help"], ["compare", "--help"],
                                       ["history", "--help"], ["report", "--help"],
                                       ["import", "--help"], ["vm", "--help"]])
def test_help_needs_no_package(fresh_machine, arguments):
    r = subprocess.run([SUITE] + arguments, env=fresh_machine, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.startswith("usage: suite") and r.stderr == ""
