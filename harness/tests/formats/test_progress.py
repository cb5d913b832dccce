"""Status lines on a terminal: several hosts' lines at once, each rewritten in place and cut to
the terminal's width, so that none wraps and throws the others out of place."""

import io
import os
import re
import threading

from suite.formats import progress

WIDTH = 40


class Terminal(io.StringIO):
    def isatty(self):
        return True


def screen(text, width=WIDTH):
    """The lines a terminal of that width shows after the text; a line that would wrap fails."""
    lines, row, column, i = [""], 0, 0, 0
    while i < len(text):
        control = re.match(r"\033\[(\d*)([AKJ])", text[i:])
        if control:
            i += len(control.group(0))
            count, operation = control.groups()
            if operation == "A":
                row -= int(count or 1)
                assert row >= 0, "the cursor left the lines it drew"
            else:
                lines[row] = lines[row][:column]
                if operation == "J":
                    del lines[row + 1:]
            continue
        character, i = text[i], i + 1
        if character == "\r":
            column = 0
        elif character == "\n":
            row, column = row + 1, 0
            lines += [""] * (row + 1 - len(lines))
        else:
            lines[row] = lines[row][:column] + character + lines[row][column + 1:]
            column += 1
            assert column < width, f"a line wraps: {lines[row]!r}"
    return lines


def as_terminal(monkeypatch):
    """Standard error as a terminal WIDTH columns wide. (In the test itself: pytest sets
    standard error again between a fixture and its test.)"""
    out = Terminal()
    monkeypatch.setattr("sys.stderr", out)
    monkeypatch.setattr("shutil.get_terminal_size",
                        lambda fallback=None: os.terminal_size((WIDTH, 24)))
    return out


def test_each_host_has_a_line_of_its_own_that_never_wraps(monkeypatch):
    terminal = as_terminal(monkeypatch)
    hosts = ["this machine", "pi@board-1:2222", "pi@board-2"]
    with progress.lanes(hosts):
        def work(host, steps):
            progress.lane(host)
            for step in range(steps):
                progress.progress(f"running orrery 5000000 (gcc, aarch64, ssh {host}) {step}/9")

        threads = [threading.Thread(target=work, args=(h, 3 + i)) for i, h in enumerate(hosts)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        shown = screen(terminal.getvalue())
    assert [line.split(":")[0] for line in shown] == ["this machine", "pi@board-1", "pi@board-2"]
    assert [line[-1] for line in shown] == ["…"] * 3
    assert all(len(line) == WIDTH - 1 for line in shown)
    # At the end the lines are gone.
    assert screen(terminal.getvalue()) == [""]


def test_one_line_alone_is_cut_too(monkeypatch):
    terminal = as_terminal(monkeypatch)
    progress.progress("x" * 100)
    progress.progress("short")
    assert screen(terminal.getvalue()) == ["short"]
    progress.progress_done()
    assert screen(terminal.getvalue()) == [""]
