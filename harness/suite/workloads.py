"""The programs, their standard workloads and their expected outputs, computed from the
definitions."""

from functools import lru_cache
from typing import Callable, NamedTuple

TARGET_NAMES = {"x86_64": "x86-64", "i386": "i386", "armv7": "armv7"}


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


# Under an emulator a program runs 20 to 100 times slower: its quick workloads are sized so
# that the whole table runs in well under a minute on two cores.
WORKLOADS = [
    Workload("zcheck", "x86_64", (None, None), (None, None), lambda a: ZCHECK_EXPECTED, 5),
    Workload("orrery", "x86_64", (5000000, 5000000), (50000000, 5000000), orrery_expected, 5),
    Workload("spiral", "x86_64", (8, 5), (11, 9), spiral_expected, 5),
    Workload("spiral", "i386", (8, 5), (11, 9), spiral_expected, 5),
    Workload("relay", "x86_64", (200000, 20000), (50000000, 1000000), relay_expected, 5),
    Workload("relay", "i386", (200000, 20000), (50000000, 1000000), relay_expected, 5),
    Workload("greet", "x86_64", (None, None), (None, None), lambda a: "hello world\n", 11),
    Workload("greet", "i386", (None, None), (None, None), lambda a: "hello world\n", 11),
    Workload("libm", "armv7", (None, None), (None, None), None, 5),
]
