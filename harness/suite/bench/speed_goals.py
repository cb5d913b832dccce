"""The speed goals of ./suite bench, each of our programs or library operations against its
reference. To add one, append a SpeedGoal to GOALS; its two sides are measures (measures.py)
whose paths are relative to the host build tree."""

from dataclasses import dataclass

from .measures import BenchmarkTime, ProcessTime


@dataclass
class SpeedGoal:
    """One comparison of ./suite bench: ours against its reference, and the goal their ratio
    must meet."""
    what: str
    ours: object
    reference: object
    goal: float = None  # ours / reference at most; None: shown for information
    rounds: int = 5
    unit: str = "run"
    # Two ProcessTime runs whose instructions callgrind counts, where the times are too
    # noisy to decide; None: not counted.
    counted: tuple = None
    # What the goal is judged on: "time", or "instructions" where the counted runs do the same
    # work as the timed ones and the time is too noisy to decide.
    judged_by: str = "time"
    # The workload of the floor table (record_cost.FLOOR_WORKLOADS) whose floor bounds ours:
    # shown beside the ratio, as the ratio ours would have at its floor.
    floor: str = None


REFERENCES = "speed/references/"
INTZ_BENCH = "speed/intz/"
# As zcheck and a program of one's own are built: the default scheme of trace records
# (register on GCC for x86-64, barrier elsewhere). The others are the same sources on one
# scheme each.
NUMBER_BENCH = "speed/number/number_bench"
NUMBER_BENCH_VOLATILE = "speed/number/number_bench_volatile"
NUMBER_BENCH_UNTRACED = "speed/number/number_bench_untraced"


def intz_bench(variant, benchmark):
    return BenchmarkTime(INTZ_BENCH + "intz_bench_" + variant, benchmark)


def orrery(steps, energy):
    return ProcessTime("orrery", [steps], f"-0.169075164\n{energy}\n")


def relay(count):
    return ProcessTime("relay", [count], f"{count % 503 + 1}\n", units=count)


SPIRAL_11 = ("Ack(3,11): 16381\nFib(38.0): 63245986.0\nTak(30,20,10): 11\nFib(3): 3\n"
             "Tak(3.0,2.0,1.0): 2.0\n")
HANDOFFS = 200000

GOALS = [
    SpeedGoal("orrery 5000000 steps / plain scalar, sqrt and division per pair",
              orrery(5000000, "-0.169083134"),
              ProcessTime(REFERENCES + "orrery_scalar", [5000000],
                          "-0.169075164\n-0.169083134\n"),
              goal=0.55, rounds=7,
              counted=(ProcessTime("orrery", [20000]),
                       ProcessTime(REFERENCES + "orrery_scalar", [20000]))),
    # No goal: two threads on two processors often hand the token back before the sender
    # sleeps; a ring of 503 hands every token to a thread asleep since its last turn, which is
    # not the same job (PERFORMANCE.md). The ring on condition variables below is.
    SpeedGoal(f"relay {HANDOFFS} / two threads ping-ponging through semaphores",
              relay(HANDOFFS),
              ProcessTime(REFERENCES + "relay_pingpong", [HANDOFFS], "0\n", units=HANDOFFS),
              unit="hand-off"),
    SpeedGoal(f"relay {HANDOFFS} / 503-thread ring on mutex and condition variable",
              relay(HANDOFFS),
              ProcessTime(REFERENCES + "relay_condvar", [HANDOFFS],
                          f"{HANDOFFS % 503 + 1}\n", units=HANDOFFS),
              goal=0.6, unit="hand-off"),
    SpeedGoal("greet / plain C fwrite",
              ProcessTime("greet", [], "hello world\n", repeat=200),
              ProcessTime(REFERENCES + "greet_plain", [], "hello world\n", repeat=200),
              goal=1.05, rounds=9, judged_by="instructions",
              counted=(ProcessTime("greet"), ProcessTime(REFERENCES + "greet_plain"))),
    SpeedGoal("spiral 11 / the same functions as plain C",
              ProcessTime("spiral", [11], SPIRAL_11),
              ProcessTime(REFERENCES + "spiral_plain", [11], SPIRAL_11),
              goal=1.05, rounds=7, judged_by="instructions",
              counted=(ProcessTime("spiral", [7]),
                       ProcessTime(REFERENCES + "spiral_plain", [7]))),
    SpeedGoal("spiral 11 / plain C with tail calls as jumps (fewer calls)",
              ProcessTime("spiral", [11], SPIRAL_11),
              ProcessTime(REFERENCES + "spiral_plain_sibling_calls", [11], SPIRAL_11),
              rounds=3),
    # No goal: the records the trace model requires put its floor at about 3.4 times the
    # untraced instructions (PERFORMANCE.md); the floor table of ./suite bench shows it.
    SpeedGoal("INTZ println of small values, traced and checked / untraced",
              intz_bench("traced", "println_small"), intz_bench("untraced", "println_small"),
              unit="4 values"),
    SpeedGoal("INTZ append_in of small values, traced and checked / untraced",
              intz_bench("traced", "append_small"), intz_bench("untraced", "append_small"),
              unit="4 values"),
    SpeedGoal("pool add_last and pop, traced and checked / untraced",
              intz_bench("traced", "pool_add_pop"), intz_bench("untraced", "pool_add_pop"),
              unit="4 pairs"),
    # What the records of loop bodies and checks cost, on volatile records.
    SpeedGoal("INTZ println of small values, with loop-body and check records / without",
              intz_bench("volatile", "println_small"), intz_bench("flat", "println_small"),
              unit="4 values"),
    SpeedGoal("INTZ append_in of small values, with loop-body and check records / without",
              intz_bench("volatile", "append_small"), intz_bench("flat", "append_small"),
              unit="4 values"),
    # The scheme of trace records: the cheapest one this compiler can use against volatile
    # fields, from the same sources, traced and checked alike.
    SpeedGoal("INTZ println of small values, cheapest record scheme / volatile records",
              intz_bench("traced", "println_small"), intz_bench("volatile", "println_small"),
              goal=0.7, unit="4 values"),
    SpeedGoal("INTZ println of small values, barrier records / volatile records",
              intz_bench("barrier", "println_small"), intz_bench("volatile", "println_small"),
              unit="4 values"),
] + [
    SpeedGoal(f"decimal text of {n} limbs, cheapest record scheme / volatile records",
              BenchmarkTime(NUMBER_BENCH, f"decimal_ours/{n}"),
              BenchmarkTime(NUMBER_BENCH_VOLATILE, f"decimal_ours/{n}"),
              goal=0.7, unit="value")
    for n in (2, 8, 128)
] + [
    SpeedGoal(f"big + big of {n} limbs, cheapest record scheme / volatile records",
              BenchmarkTime(NUMBER_BENCH, f"add_ours/{n}"),
              BenchmarkTime(NUMBER_BENCH_VOLATILE, f"add_ours/{n}"),
              goal=0.6, unit="sum")
    for n in (2, 8, 128)
] + [
    # The records the trace model requires put the floor at or above any goal against cpp_int
    # (PERFORMANCE.md), and where it stands differs from one processor to another (1.14 on one
    # x86-64, 1.40 on another, for 128 limbs): those rows show it, and the goal that binds
    # them is their instructions within 2 % of it (the floor table), which holds on any.
    SpeedGoal(f"decimal text of {n} limbs / cpp_int str()",
              BenchmarkTime(NUMBER_BENCH, f"decimal_ours/{n}"),
              BenchmarkTime(NUMBER_BENCH, f"decimal_cpp_int/{n}"),
              unit="value", floor=f"decimal_{n}")
    for n in (2, 8, 32, 128)
] + [
    SpeedGoal(f"big + big of {n} limbs / cpp_int +",
              BenchmarkTime(NUMBER_BENCH, f"add_ours/{n}"),
              BenchmarkTime(NUMBER_BENCH, f"add_cpp_int/{n}"),
              unit="sum", floor=f"sum_{n}")
    for n in (2, 8, 32, 128)
] + [
    # The algorithms alone, without records or checks.
    SpeedGoal(f"decimal text of {n} limbs, untraced / cpp_int str()",
              BenchmarkTime(NUMBER_BENCH_UNTRACED, f"decimal_ours/{n}"),
              BenchmarkTime(NUMBER_BENCH_UNTRACED, f"decimal_cpp_int/{n}"),
              unit="value")
    for n in (2, 8, 128)
]
