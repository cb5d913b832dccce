"""A PostgreSQL server of the tests' own: initdb into a temporary directory (with a space in
its name), owned by an unprivileged user when the tests run as root, listening on a Unix
socket in that directory and on no TCP port, with password authentication; stopped and
removed by the fixture that starts it, whatever happens."""

import glob
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import urllib.parse

import pytest

USER = "suite"


def binaries():
    """The directory of initdb and pg_ctl, the newest installed, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else None


def _owner():
    """The user the server runs as: PostgreSQL refuses root."""
    if os.geteuid() != 0:
        return None
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    pytest.skip("no unprivileged user to run PostgreSQL as")


class Server:
    def __init__(self):
        self.bin = binaries()
        if self.bin is None:
            pytest.skip("PostgreSQL is not installed (Debian's postgresql)")
        self.owner = _owner()
        self.directory = tempfile.mkdtemp(prefix="suite pg ")
        # A password that a URI must percent-encode.
        self.password = "p@ss/w:rd " + secrets.token_hex(8)
        self.data = os.path.join(self.directory, "data")
        self.databases = 0
        self.running = False

    def _as_owner(self, argv, **options):
        if self.owner:
            argv = ["runuser", "-u", self.owner.pw_name, "--"] + argv
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, **options)

    def _check(self, r, what):
        if r.returncode != 0:
            raise RuntimeError(f"{what} failed: {r.stdout[-2000:]}")

    def initialise(self):
        if self.owner:
            os.chown(self.directory, self.owner.pw_uid, self.owner.pw_gid)
        password_file = os.path.join(self.directory, "password")
        with open(password_file, "w") as f:
            f.write(self.password + "\n")
        if self.owner:
            os.chown(password_file, self.owner.pw_uid, self.owner.pw_gid)
        self._check(self._as_owner([os.path.join(self.bin, "initdb"), "-D", self.data, "-U",
                                    USER, f"--pwfile={password_file}",
                                    "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8",
                                    "--no-sync"]), "initdb")
        os.remove(password_file)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(f"listen_addresses = ''\nunix_socket_directories = '{self.directory}'\n"
                    "port = 5432\nfsync = off\nmax_connections = 50\n")

    def start(self):
        r = self._as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l",
                            os.path.join(self.directory, "log"), "-w", "-t", "120", "start"])
        self.running = r.returncode == 0
        self._check(r, "pg_ctl start")

    def stop(self, mode="fast"):
        if self.running:
            self._as_owner([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", mode,
                            "-w", "-t", "120", "stop"])
            self.running = False

    def remove(self):
        self.stop("immediate")
        shutil.rmtree(self.directory, ignore_errors=True)

    def uri(self, database="postgres", password=True, user=USER):
        """A libpq URI of a database, with or without the password."""
        secret = ":" + urllib.parse.quote(self.password, safe="") if password is True else (
            ":" + urllib.parse.quote(password, safe="") if password else "")
        return (f"postgresql://{user}{secret}@/{database}?host="
                + urllib.parse.quote(self.directory, safe=""))

    def create_database(self):
        """A new, empty database: its URI, with the password."""
        import psycopg

        self.databases += 1
        name = f"history_{self.databases}"
        with psycopg.connect(self.uri(), autocommit=True) as db:
            db.execute(f'CREATE DATABASE "{name}"')
        return self.uri(name)


def started():
    """A running server; the caller removes it."""
    server = Server()
    try:
        server.initialise()
        server.start()
    except BaseException:
        server.remove()
        raise
    return server
