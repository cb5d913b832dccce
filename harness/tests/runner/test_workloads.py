import pytest

from suite.runner.workloads import relay_expected, spiral_expected

CONSTANT_LINES = "Fib(3): 3\nTak(3.0,2.0,1.0): 2.0\n"


@pytest.mark.parametrize("n, expected", [
    (0, "Ack(3,0): 5\nFib(27.0): 317811.0\nTak(-3,-2,-1): -1\n"),
    (1, "Ack(3,1): 13\nFib(28.0): 514229.0\nTak(0,0,0): 0\n"),
    (11, "Ack(3,11): 16381\nFib(38.0): 63245986.0\nTak(30,20,10): 11\n"),
])
def test_spiral_expected_follows_the_definitions(n, expected):
    assert spiral_expected(n) == expected + CONSTANT_LINES


@pytest.mark.parametrize("n, expected", [
    (0, "1\n"), (502, "503\n"), (503, "1\n"), (1000, "498\n"), (50000000, "292\n"),
])
def test_relay_expected_is_the_thread_holding_the_token(n, expected):
    assert relay_expected(n) == expected
