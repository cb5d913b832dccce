"""The programs, their standard workloads and their expected outputs, computed from the
definitions."""

from functools import lru_cache
from typing import Callable, NamedTuple

from . import targets


def spiral_expected(n):
    def ack3(k):  # ack(0,k) = k+1, ack(1,k) = k+2, ack(2,k) = 2k+3, ack(3,k) = 2^(k+3)-3
        return 2 ** (k + 3) - 3

    def fib(k):  # fib(0) = fib(1) = 1
        a, b = 1, 1
        for _ in range(k):
            a, b = b, a + b
        return a

    @lru_cache(maxsize=None)
    def tak(x, y, z):
        if y < x:
            return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
        return z

    m = n - 1
    x = m + 28
    return (f"Ack(3,{n}): {ack3(n)}\n"
            f"Fib({x}.0): {fib(x)}.0\n"
            f"Tak({3 * m},{2 * m},{m}): {tak(3 * m, 2 * m, m)}\n"
            "Fib(3): 3\n"
            "Tak(3.0,2.0,1.0): 2.0\n")


def relay_expected(n):
    return f"{n % 503 + 1}\n"


# orrery: the energy of the five bodies before and after N steps. These are the values of the
# physics itself (a plain scalar integration with a correctly rounded square root prints the
# same digits; the tests compare the two).
ORRERY_ENERGY = {
    1000: "-0.169087605",
    20000: "-0.169089263",
    100000: "-0.169079859",
    1000000: "-0.169086185",
    5000000: "-0.169083134",
    50000000: "-0.169059907",
}


def orrery_expected(n):
    return f"-0.169075164\n{ORRERY_ENERGY[n]}\n"


ZCHECK_EXPECTED = "Build Small\nAffect ok\nBuild Small\nSmall.\n-----\nSmall.\nBuild Small\n-12\n"

# Runs of one workload stop once they have taken this long (--budget), but never before
# MIN_SAMPLES runs: fewer give a median without a spread.
RUN_BUDGET_SECONDS = 30
MIN_SAMPLES = 3

# widemath and hexval are object modules: one check program exercises both, so their rows
# share its timing.
LIBM_CHECK = "libm_check"
LIBM_MODULES = ("widemath", "hexval")

class Workload(NamedTuple):
    program: str
    target: str
    quick: tuple  # the argument (natively, under an emulator or a run-under command)
    full: tuple  # the same for --full
    expected: Callable  # the output for an argument
    runs: int  # two results are compared by a rank test on their runs, which needs four or
    # more on each side to tell a difference from noise


# Each program's workloads, for every target that builds it (cmake/targets.cmake). Under an
# emulator a program runs 20 to 100 times slower, and qemu's floating point on MIPS, POWER and
# IBM Z slower still: its quick workloads are sized so that each emulated target's table runs
# in about ten seconds of one core, and all ten targets' in under three minutes on two cores.
PROGRAMS = [
    Workload("zcheck", "", (None, None), (None, None), lambda a: ZCHECK_EXPECTED, 5),
    Workload("orrery", "", (5000000, 20000), (50000000, 1000000), orrery_expected, 5),
    Workload("spiral", "", (8, 4), (11, 9), spiral_expected, 5),
    Workload("relay", "", (200000, 10000), (50000000, 1000000), relay_expected, 5),
    Workload("greet", "", (None, None), (None, None), lambda a: "hello world\n", 11),
    Workload("libm", "", (None, None), (None, None), None, 5),
]


def builds(target, program):
    """Whether the target builds the program; "libm" stands for its modules."""
    built = targets.table()[target].programs
    return bool(set(LIBM_MODULES) & set(built)) if program == "libm" else program in built


def workloads(chosen):
    """The workloads of the chosen targets, program by program."""
    return [w._replace(target=t) for w in PROGRAMS for t in chosen if builds(t, w.program)]
