"""--csv FILE: a table as CSV for spreadsheets and scripts, numbers bare (their headers name
the unit)."""

import csv
import io

OPTION = "csv"
HELP = "also write {what} as CSV"
FOR_MACHINES = True  # gets numbers as numbers, not as text for people


def text(headers, rows):
    """CSV with a header line; None is an empty field, numbers are written as they are."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(headers)
    writer.writerows([["" if c is None else c for c in row] for row in rows])
    return out.getvalue()
