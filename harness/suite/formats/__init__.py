"""How the suite writes what it shows: tables as text, CSV and Markdown, JUnit, JSON, the
progress line, charts and units, and the files they all go to.

A format of tables is a module with OPTION (the command-line option that names its file), HELP,
FOR_MACHINES (whether it takes numbers bare, as CSV does, or as text for people) and
text(headers, rows). TABLE_FORMATS lists them: every command that writes a table offers each
one's option, checks its file before anything runs and writes it the same way."""

from . import csv_table, markdown_table

TABLE_FORMATS = [csv_table, markdown_table]


def add_table_options(parser, what="the table"):
    """An option for each format of tables: --csv FILE, --markdown FILE, ..."""
    for found in TABLE_FORMATS:
        parser.add_argument("--" + found.OPTION, metavar="FILE",
                            help=found.HELP.format(what=what))


def table_files(paths, table):
    """[(path, a function making its text)] of each table format whose file `paths` names
    ({option: path}, as the command's options give them); table(for_machines) gives the
    (headers, rows) to write."""
    return [(paths[found.OPTION], lambda found=found: found.text(*table(found.FOR_MACHINES)))
            for found in TABLE_FORMATS if paths.get(found.OPTION)]
