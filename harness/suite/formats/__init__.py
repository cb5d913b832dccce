"""How the suite writes what it shows: tables as text, CSV and Markdown, JUnit, JSON, the
progress line, charts and units, and the files they all go to.

A format of tables is a module with OPTION (the command-line option that names its file), HELP,
FOR_MACHINES (whether it takes numbers bare, as CSV does, or as text for people) and
text(headers, rows). TABLE_FORMATS lists them: every command that writes a table offers each
one's option, checks its file before anything runs and writes it the same way."""

from . import csv_table, markdown_table

TABLE_FORMATS = [csv_table, markdown_table]
