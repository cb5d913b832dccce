"""The sign test that judges a speed goal on time."""

import pytest

from suite.stats import sign_test


@pytest.mark.parametrize("exceeding, rounds, significant", [
    (5, 5, True), (4, 5, False), (7, 7, True), (6, 7, False), (8, 9, True), (7, 9, False)])
def test_the_sign_test_takes_every_round_of_five_and_most_of_nine(exceeding, rounds,
                                                                  significant):
    assert (sign_test.sign_test(exceeding, rounds) < sign_test.SIGNIFICANCE) == significant
