"""Strings from outside shown as text: control characters escaped, a table's cell kept on its
row."""

import pytest

from suite.formats import terminal, text_table


@pytest.mark.parametrize("text, shown", [
    ("plain text\twith a tab\nand a line", "plain text\twith a tab\nand a line"),
    ("\x1b]0;TITLE\x07\x1b[2J", "\\x1b]0;TITLE\\x07\\x1b[2J"),
    ("ok\r\x1b[1A\x1b[2Kall ok", "ok\\x0d\\x1b[1A\\x1b[2Kall ok"),
    ("\x00\x7f\x9b", "\\x00\\x7f\\x9b"),
    ("ünïcödé ×", "ünïcödé ×"),
])
def test_control_characters_are_shown_escaped(text, shown):
    assert terminal.printable(text) == shown


def test_a_cell_cannot_make_a_row_of_its_own():
    table = text_table.text(["program", "result"], [["orrery", "ok\nforged  ok\x1b[2K"]])
    assert table.splitlines() == ["program  result",
                                  "-" * len("program  result"),
                                  "orrery   ok\\x0aforged  ok\\x1b[2K"]
