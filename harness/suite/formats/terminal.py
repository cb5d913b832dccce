"""Text made safe for a terminal: strings from results files, the history, remote hosts and
programs print as they are instead of acting on it."""

import re

# C0 controls but tab and newline, DEL and the C1 controls: what can move a terminal's cursor,
# clear it, retitle it or start an escape sequence.
CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
CELL_CONTROLS = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def printable(text, one_line=False):
    """The text with its control characters other than tab and newline shown escaped, as in
    \\x1b: strings from results files, the history, remote hosts and programs then print as
    they are instead of acting on the terminal. `one_line` escapes tab and newline too, for a
    table's cell, which a newline would split into a row of its own."""
    pattern = CELL_CONTROLS if one_line else CONTROLS
    return pattern.sub(lambda m: f"\\x{ord(m.group()):02x}", str(text))
