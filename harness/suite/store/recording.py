"""Recording results: the end of every run and bench writes its results file, when asked, and
adds its results to the history (database.py: an SQLite file, or a PostgreSQL database shared
by many machines); and the recorded runs read back."""

import sys

from ..formats import terminal
from . import database, results_file
from .database import HistoryError

# How long a run's results wait for another suite writing into the same SQLite file: a run
# that took half an hour is not dropped for a report that reads meanwhile.
WRITE_TIMEOUT = 60.0


def record(location, doc, timeout=WRITE_TIMEOUT):
    """Adds a results document to the history, all of it or nothing; returns the run's id
    (the one it already had when it was recorded before)."""
    with database.opened(location, timeout=timeout) as store:
        return store.record([doc])[0][0]


def record_or_report(location, doc, err=sys.stderr, timeout=WRITE_TIMEOUT):
    """Records the document; a history that cannot take it is reported, and the run's table
    and JSON, already out, stay as they are. True when recorded."""
    try:
        record(location, doc, timeout)
        return True
    except HistoryError as e:
        print(terminal.printable(f"suite: results not recorded in the history: {e}"), file=err)
        return False


def runs(location, kind=None, last=None, timeout=10.0, per_machine=False):
    """[(run id, results document)] oldest first: the last `last` runs of that kind (of each
    machine, with `per_machine`)."""
    with database.opened(location, create=False, timeout=timeout) as store:
        return store.runs(kind, last, per_machine)


def publish(doc, json_path, location, err=sys.stderr, timeout=WRITE_TIMEOUT, recorded=None):
    """The end of a run or bench, after its table: the JSON file first, then the history, so
    that a history that cannot take the results loses neither. False when the JSON file
    asked for could not be written or the history could not take the results (each is
    reported on `err`). recorded: what goes into the history, when not all of doc."""
    written = True
    if json_path:
        try:
            results_file.write(json_path, doc)
        except OSError as e:
            print(terminal.printable(f"suite: results not written to {json_path}: {e.strerror}"),
                  file=err)
            written = False
    taken = record_or_report(location, doc if recorded is None else recorded, err, timeout)
    return taken and written


# The runs read to judge a new one: a flag's reference and the differences that measure the
# noise between runs.
FLAG_RUNS = 40


def recorded_before(location):
    """The last runs of `./suite run` of each machine in the history, to judge the next one
    by; none when there is no history, or it cannot be read (recording it will say why)."""
    try:
        return runs(location, kind="run", last=FLAG_RUNS, per_machine=True)
    except HistoryError:
        return []
