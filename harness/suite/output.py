"""Tables as text, Markdown and CSV, and files written whole or not at all."""

import csv
import io
import os


def text_table(headers, rows):
    """Columns padded to their widest cell, a rule under the headers."""
    widths = [max([len(h)] + [len(row[i]) for row in rows]) for i, h in enumerate(headers)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip()]
    lines.append("-" * len(lines[0]))
    lines += ["  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(lines)


def markdown_table(headers, rows):
    def cell(text):
        return str(text).replace("|", "\\|")

    lines = ["| " + " | ".join(cell(h) for h in headers) + " |",
             "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(cell(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def csv_text(headers, rows):
    """CSV with a header line; None is an empty field, numbers are written as they are."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(headers)
    writer.writerows([["" if c is None else c for c in row] for row in rows])
    return out.getvalue()


def write_whole(path, text):
    """Writes the text to path through a temporary file beside it, so that a reader never
    sees half a file. OSError when it cannot be written; nothing is left behind then."""
    directory = os.path.dirname(os.path.abspath(path))
    partial = os.path.join(directory, f".{os.path.basename(path)}.{os.getpid()}.partial")
    try:
        with open(partial, "w") as f:
            f.write(text)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def check_writable(option, path):
    """The reason a file option cannot be written there, or None: its directory must exist
    and the path must not be a directory."""
    if os.path.isdir(path):
        return f"{option} {path}: is a directory"
    if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
        return f"{option} {path}: no such directory"
    return None
