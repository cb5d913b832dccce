"""--markdown FILE: a table as Markdown, to paste into a page or a review."""

from .terminal import printable

OPTION = "markdown"
HELP = "also write {what} as Markdown"
FOR_MACHINES = False


def cell(text):
    """A cell's text as Markdown keeps it in its cell: on one line, its pipes escaped."""
    return printable(text, one_line=True).replace("|", "\\|")


def text(headers, rows):
    lines = ["| " + " | ".join(cell(h) for h in headers) + " |",
             "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(cell(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"
