"""`./suite import FILE...`: results files made elsewhere (a board without access to the
history, a CI job's artifact) added to the history.

Every file is read and checked before anything is recorded, and all of them are recorded in
one transaction: a file that is not a results file, or of a version this suite does not read,
stops the command with nothing imported. A run already in the history (the same identity,
docs/results.md) is not added again, so a file imported twice is there once."""

import sys

from ..store import database, results_file
from .options import add_db_option, check_database, set_up


NAME = "import"
HELP = "add results files (--json) to the history"


def add_options(parser):
    parser.add_argument("files", nargs="+", metavar="FILE")
    add_db_option(parser)


def run(args):
    check_database(args)
    set_up("import", db=args.db)
    return command(args.files, args.db)


def _shown(text):
    """A file name as a terminal may show it: control characters escaped."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def command(files, location, out=sys.stdout, err=sys.stderr):
    try:
        docs = [results_file.read(path) for path in files]
        with database.opened(location) as store:
            recorded = store.record(docs)
    except (results_file.ResultsError, database.HistoryError) as e:
        print(f"suite: nothing imported: {_shown(str(e))}", file=err)
        return 2
    for path, (run_id, new) in zip(files, recorded):
        print(f"{_shown(path)}: " + (f"recorded as run {run_id}" if new
                                     else f"already in the history as run {run_id}"), file=out)
    return 0
