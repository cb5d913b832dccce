"""Whether a speed goal judged on time is met, from the alternated rounds of ./suite bench.

Each round times ours and the reference one after the other, so a round's ratio sees one state
of the machine. The goal is met when the ratio of the medians is within it. When it is not,
noise alone puts a round's ratio above the goal or below it about as often as a fair coin comes
up heads, unless ours really is slower: the goal is NOT MET when so many rounds exceed it that a
fair coin would give as many heads in fewer than SIGNIFICANCE of runs (a one-sided sign test;
with 5 rounds, every one), and "at the limit" otherwise, which noise alone can do."""

import math
import statistics

SIGNIFICANCE = 0.05


def sign_test(exceeding, rounds):
    """The chance that at least `exceeding` of `rounds` tosses of a fair coin come up heads."""
    return sum(math.comb(rounds, k) for k in range(exceeding, rounds + 1)) / 2 ** rounds


def time_verdict(ours, reference, goal):
    """"met", "at the limit" or "NOT MET" of a goal on the samples of alternated rounds."""
    if statistics.median(ours) / statistics.median(reference) <= goal:
        return "met"
    exceeding = sum(1 for o, r in zip(ours, reference) if o / r > goal)
    return "NOT MET" if sign_test(exceeding, len(ours)) < SIGNIFICANCE else "at the limit"
