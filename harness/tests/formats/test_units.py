"""The one formatter of seconds, bytes and ratios, at the edges of each unit."""

import pytest

from suite.formats import units


@pytest.mark.parametrize("value, shown", [
    (None, "-"),
    (0.0, "0.00 ns"),
    (1.23e-9, "1.23 ns"),
    (999.4e-9, "999 ns"),
    (999.96e-9, "1.00 us"),  # rounds up into the next unit, never "1.00e+03 ns"
    (12.3e-6, "12.3 us"),  # the run table once showed it as "0.0 ms"
    (999.96e-6, "1.00 ms"),
    (1e-3, "1.00 ms"),
    (254.1e-3, "254 ms"),
    (999.96e-3, "1.00 s"),
    (1.5, "1.50 s"),  # once "1.500 s" in the run table and "1.50 s" in history
    (59.9, "59.9 s"),
    (59.96, "1 min 00 s"),
    (90, "1 min 30 s"),
    (3599.4, "1 h 00 min"),
    (7300, "2 h 02 min"),
])
def test_seconds(value, shown):
    assert units.seconds(value) == shown


@pytest.mark.parametrize("value, shown", [
    (0.04, "0.0 s"), (9.94, "9.9 s"), (9.96, "10 s"), (59.4, "59 s"), (59.6, "1 min 00 s"),
    (3569, "59 min 29 s"), (3600, "1 h 00 min"),
])
def test_an_estimate_is_rounded_to_what_it_can_tell(value, shown):
    assert units.duration(value) == shown


@pytest.mark.parametrize("count, shown", [
    (None, "-"), (0, "0 B"), (1023, "1023 B"), (1024, "1.0 KiB"), (1024 * 1024 - 1, "1024.0 KiB"),
    (1024 * 1024, "1.0 MiB"), (5 * 1024 ** 3, "5120.0 MiB"),
])
def test_size(count, shown):
    assert units.size(count) == shown


@pytest.mark.parametrize("value, digits, shown", [
    (None, 3, "-"), (1.0, 3, "1.000"), (0.98765, 3, "0.988"), (0.98765, 2, "0.99"),
])
def test_ratio(value, digits, shown):
    assert units.ratio(value, digits) == shown
