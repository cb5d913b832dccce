"""Counting instructions under qemu with the suite's plugin: a count that does not move from run
to run, a change of about 1 % that is named, and threads that lose no count."""

import os
import shutil
import subprocess

import pytest

from suite.runner import counting
from suite.stats import verdicts

LOOP = r"""
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static volatile unsigned long sink;

static void *work(void *iterations) {
  for (unsigned long i = 0; i < (unsigned long)iterations; i++)
    sink += i;
  return NULL;
}

int main(int argc, char **argv) {
  unsigned long iterations = strtoul(argv[1], NULL, 10);
  int threads = argc > 2 ? atoi(argv[2]) : 0;
  pthread_t running[8];
  for (int t = 0; t < threads; t++)
    pthread_create(&running[t], NULL, work, (void *)iterations);
  for (int t = 0; t < threads; t++)
    pthread_join(running[t], NULL);
  if (!threads)
    work((void *)iterations);
  printf("done\n");
  return 0;
}
"""

# (target, the compiler that builds for it)
TARGETS = [("x86_64", ["cc"]), ("armv7", ["arm-linux-gnueabi-gcc"])]


def program(directory, target, compiler):
    if not shutil.which(compiler[0]) or not counting.counter(target).command:
        pytest.skip(f"{compiler[0]} or {target}'s emulator is not installed")
    os.makedirs(directory, exist_ok=True)
    source = os.path.join(directory, "loop.c")
    with open(source, "w") as f:
        f.write(LOOP)
    subprocess.run(compiler + ["-O1", "-pthread", "-o", os.path.join(directory, "loop"),
                               source], check=True)
    return directory


def count(directory, target, *arguments):
    _, status, out, errors, _, instructions = counting.run(counting.counter(target), directory,
                                                           "loop", list(arguments), timeout=120)
    assert (status, out) == (0, b"done\n"), errors
    return instructions


@pytest.mark.parametrize("target, compiler", TARGETS, ids=[t for t, _ in TARGETS])
def test_a_count_stands_still_and_a_change_of_one_percent_is_named(tmp_path, target, compiler):
    # A path with a blank and a comma, which separates the plugin's arguments.
    directory = program(str(tmp_path / "a tree, built"), target, compiler)
    before = [count(directory, target, "100000") for _ in range(2)]
    after = [count(directory, target, "101000") for _ in range(2)]
    assert before[0] == before[1] and after[0] == after[1]
    found = verdicts.judge_counts(before, after, alternated=True, threshold=0.5)
    assert found.verdict == verdicts.MORE and 1.005 < found.ratio < 1.01
    assert verdicts.judge_counts(before, before, True, 0.5).verdict == verdicts.SAME_COUNT


def test_threads_running_at_once_lose_no_count(tmp_path):
    directory = program(str(tmp_path), "x86_64", ["cc"])
    # Each thread's work, as one thread alone does it.
    work = count(directory, "x86_64", "2000000", "1") - count(directory, "x86_64", "0", "1")
    four = count(directory, "x86_64", "2000000", "4") - count(directory, "x86_64", "0", "4")
    assert four == pytest.approx(4 * work, rel=1e-3)


@pytest.mark.parametrize("said, perf, why", [
    (b"no perf\n", None, "not counted on board: perf is not installed there"),
    # A virtual machine or container without a counter it may use.
    (b"/usr/bin/perf\n<not supported>,,instructions:u,0,100.00,,\n", None,
     "not counted on board: perf stat -e instructions:u does not count there"),
    (b"/usr/bin/perf\n<not counted>,,instructions:u,0,0.00,,\n", None, "does not count there"),
    (b"", None, "does not count there"),  # the board did not answer
    (b"/usr/bin/perf\n184211,,instructions:u,402145,100.00,,\n", "/usr/bin/perf", None),
])
def test_a_board_counts_by_its_perf_where_it_counts_there(said, perf, why):
    found = counting.perf_counter("board", said)
    assert found.perf == perf
    assert (why or "") in (found.unavailable or "")
    assert bool(found.unavailable) == bool(why)


def test_the_count_of_a_board_is_perfs_last_line():
    errors = (b"the program's own error\n1234,,cycles:u,10,100.00,,\n"
              b"98765432,,instructions:u,402145,100.00,,\n")
    assert counting.perf_count(errors) == 98765432
    assert counting.perf_count(b"<not counted>,,instructions:u,0,0.00,,\n") is None
