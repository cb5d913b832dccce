"""A database URI's password, found as libpq finds it: each URI below is read by psycopg's own
parser of connection strings (libpq's), and what the suite shows of it must hold none of the
secrets libpq reads there, and mean the same otherwise."""

import pytest

from suite import cli
from suite.store import redaction

conninfo = pytest.importorskip("psycopg.conninfo")

SECRETS = ("password", "sslpassword")

# (case, URI, whether libpq reads the URI without its password as it reads the rest of it:
#  not where an "@" of the password moves the host libpq finds)
URIS = [
    ("? in the password", "postgresql://q:Top?Secret1@/hq?host=/tmp", True),
    ("# in the password", "postgresql://q:Top#Secret1@/hq?host=%2Ftmp", True),
    ("@ in the password", "postgresql://q:S3c@ret@db/suite", False),
    ("encoded password", "postgresql://q:p%40ss%3Fw%23rd@db:5432/suite?sslmode=require", True),
    ("empty password", "postgresql://q:@db/suite", True),
    ("no user", "postgres://:Secret4@[::1]/db", True),
    ("password parameter", "postgresql://db/suite?sslmode=require&password=S5%26more", True),
    ("encoded parameter name", "postgresql://q@/hq?host=/tmp&pass%77ord=Secret2", True),
    ("sslpassword", "postgresql://q@/hq?ssl%70assword=Secret3&host=/tmp", True),
    ("both", "postgresql://q:Top%23Secret@db/suite?password=Other&connect_timeout=5", True),
    ("no secret", "postgresql://q@db:5432/suite?sslmode=require", True),
]


@pytest.mark.parametrize("case, uri, same", URIS, ids=[c[0] for c in URIS])
def test_what_is_shown_holds_no_secret_libpq_reads(case, uri, same):
    read = conninfo.conninfo_to_dict(uri)
    secrets = [read[k] for k in SECRETS if read.get(k)]
    shown = redaction.redacted(uri)
    again = conninfo.conninfo_to_dict(shown)
    assert not set(SECRETS) & set(again), shown
    for secret in secrets:
        assert secret not in shown and secret not in redaction.redacted(f"--db={uri}")
    if same:
        assert again == {k: v for k, v in read.items() if k not in SECRETS}, shown
    # And a message of the driver that quotes the secret does not show it.
    for secret in secrets:
        assert secret not in redaction.scrubbed(f"connection failed for {secret!s}", uri)


@pytest.mark.parametrize("case, uri, same", URIS, ids=[c[0] for c in URIS])
def test_a_password_on_the_command_line_is_warned_of_once(capsys, case, uri, same):
    read = conninfo.conninfo_to_dict(uri)
    args = cli.parse(["history", "--db", uri, "--last", "2"])
    err = capsys.readouterr().err
    assert args.argv == ["history", "--db", redaction.redacted(uri), "--last", "2"]
    if any(read.get(k) for k in SECRETS):
        assert err.count("\n") == 1 and err.startswith("warning: a password in a URI on the "
                                                       "command line shows in the process list")
        assert "~/.pgpass" in err and "PGPASSWORD" in err
    else:
        assert err == ""
