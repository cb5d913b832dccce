"""--csv FILE: a table as CSV for spreadsheets and scripts, numbers bare (their headers name
the unit). Text comes from results, programs and hosts: a field that a spreadsheet would take
for a formula (=, +, -, @, a tab or a carriage return first) is written after a "'", which
makes it text, and a field with a comma, a quote or a line break of any kind is quoted, so
that no text can make a row or a cell of its own."""

OPTION = "csv"
HELP = "also write {what} as CSV"
FOR_MACHINES = True  # gets numbers as numbers, not as text for people

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
QUOTED = (",", '"', "\r", "\n")


def field(value):
    """One field: None empty, a number as it is, text neutralised and quoted as it needs."""
    if value is None:
        return ""
    if not isinstance(value, str):
        return str(value)
    if value.startswith(FORMULA_STARTS):
        value = "'" + value
    if any(c in value for c in QUOTED):
        value = '"' + value.replace('"', '""') + '"'
    return value


def text(headers, rows):
    """CSV with a header line, one line per row ending in a line feed."""
    return "".join(",".join(field(c) for c in row) + "\n" for row in [headers] + list(rows))
