"""Scratch git repositories of a small suite: this driver, the table of targets, the presets
and a CMake project that builds greet (from a source each commit may change) and the timing
helper, so that a test can plant a slower or wrong revision and build it in seconds."""

import os
import shutil
import subprocess
import sys
from contextlib import contextmanager

from conftest import ROOT

CMAKE = """cmake_minimum_required(VERSION 3.25)
project(scratch C)
add_executable(greet greet.c)
add_executable(suite_timer harness/timer/suite_timer.c)
set_target_properties(greet suite_timer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_target(programs)
add_dependencies(programs greet suite_timer)
"""
NO_GREET = CMAKE.replace("add_executable(greet greet.c)\n", "").replace(
    "greet suite_timer", "suite_timer")
GREET = """#define _DEFAULT_SOURCE
#include <stdio.h>
#include <unistd.h>

int main(void) {
  %s
  fwrite("hello world\\n", 1, 12, stdout);
  return 0;
}
"""


def greet(body=""):
    """greet's source: body runs before the greeting ("usleep(40000);" makes it slower)."""
    return GREET % body


class Repository:
    def __init__(self, path):
        self.path = str(path)

    def git(self, *arguments, check=True):
        """git's standard output; with check False, None when git fails."""
        environment = dict(os.environ, GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="t@example.org",
                           GIT_COMMITTER_NAME="Test", GIT_COMMITTER_EMAIL="t@example.org")
        r = subprocess.run(["git", "-C", self.path] + list(arguments), env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if not check and r.returncode != 0:
            return None
        assert r.returncode == 0, r.stderr
        return r.stdout.strip()

    def commit(self, subject, files):
        """Writes the files ({path: text}) and commits them; the new commit's hash."""
        for name, text in files.items():
            with open(os.path.join(self.path, name), "w") as f:
                f.write(text)
        self.git("add", "-A")
        self.git("commit", "-q", "-m", subject)
        return self.git("rev-parse", "HEAD")

    def suite(self, *arguments, timeout=600):
        """./suite of the scratch repository, its history in its build directory."""
        history = (["--db", os.path.join(self.path, "build", "results.sqlite")]
                   if arguments[0] == "run" else [])
        return subprocess.run([os.path.join(self.path, "suite"), arguments[0]] + history
                              + list(arguments[1:]), cwd=self.path, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=timeout)


def repository(path):
    """A scratch repository whose first commit has the driver and a greet of its own."""
    repo = Repository(path)
    os.makedirs(os.path.join(repo.path, "harness", "timer"))
    os.makedirs(os.path.join(repo.path, "cmake"))
    shutil.copy(os.path.join(ROOT, "suite"), repo.path)
    shutil.copytree(os.path.join(ROOT, "harness", "suite"),
                    os.path.join(repo.path, "harness", "suite"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("harness/timer/suite_timer.c", "harness/timer/local_starter.c",
                 "cmake/targets.cmake", "CMakePresets.json"):
        shutil.copy(os.path.join(ROOT, name), os.path.join(repo.path, name))
    repo.git("init", "-q")
    repo.commit("the driver and greet", {".gitignore": "/build/\n__pycache__/\n",
                                         "CMakeLists.txt": CMAKE, "greet.c": greet()})
    return repo


@contextmanager
def busy_loop():
    """A process that keeps one processor busy while the block runs."""
    spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    try:
        yield
    finally:
        spinner.kill()
        spinner.wait()
