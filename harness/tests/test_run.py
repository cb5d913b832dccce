import pytest

from suite.run import first_difference


@pytest.mark.parametrize("actual, expected, difference", [
    ("a\nb\n", "a\nc\n", "line 2: 'b', expected 'c'"),
    ("a\n", "a\nb\n", "line 2: '', expected 'b'"),
    ("a", "a\n", "line 2: '<missing>', expected ''"),
    ("", "hello world\n", "line 1: '', expected 'hello world'"),
    ("a\nb\n\n", "a\nb\n", "line 4: '', expected '<missing>'"),
])
def test_first_difference_names_the_line(actual, expected, difference):
    assert first_difference(actual, expected) == difference
