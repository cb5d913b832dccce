import os
import shutil
import subprocess
import sys
import tempfile

import pytest

HARNESS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HARNESS)
ROOT = os.path.dirname(HARNESS)
SUITE = os.path.join(ROOT, "suite")
# The configuration whose programs the tests run: the one ./suite test was given first.
CONFIG = os.environ.get("SUITE_CONFIG", "gcc")


# The tests' runs are recorded in a history of their own, not in build/results.sqlite.
HISTORY = tempfile.mkdtemp(prefix="suite-tests-history-")


def pytest_sessionfinish():
    shutil.rmtree(HISTORY, ignore_errors=True)


def suite(*arguments, **options):
    """Runs ./suite with the test's configuration."""
    history = ["--db", os.path.join(HISTORY, "results.sqlite")] if arguments[0] in (
        "run", "bench") else []
    return subprocess.run([SUITE, arguments[0], "--config", CONFIG] + history
                          + list(arguments[1:]), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **options)


def built_tree(target):
    """The test configuration's build tree of the target, or a skip when it is not built."""
    tree = os.path.join(ROOT, "build", CONFIG, target)
    if not os.path.exists(os.path.join(tree, "suite_timer")):
        pytest.skip(f"{tree} is not built (./suite test builds it)")
    return tree


@pytest.fixture(scope="session")
def postgres():
    """A PostgreSQL server for the whole session (postgres_server.py), removed at its end."""
    import postgres_server

    server = postgres_server.started()
    try:
        yield server
    finally:
        server.remove()


@pytest.fixture(params=["sqlite", "postgresql"])
def store(request, tmp_path):
    """A new, empty history in each kind of store: an SQLite file's path (in a directory with
    a space), or a PostgreSQL database's URI, with its password."""
    if request.param == "sqlite":
        return str(tmp_path / "a history" / "results.sqlite")
    return request.getfixturevalue("postgres").create_database()


def without_password_warning(stderr):
    """What a command wrote on standard error besides the warning that a password on its
    command line brings, whatever else it then says."""
    from suite.cli import PASSWORD_WARNING

    return stderr.replace(PASSWORD_WARNING + "\n", "", 1)


@pytest.fixture
def cache_home(tmp_path, monkeypatch):
    """XDG_CACHE_HOME in a directory of its own, with a space in its path."""
    home = tmp_path / "a cache"
    home.mkdir()
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    return home
