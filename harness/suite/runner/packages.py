"""The Debian packages each command needs, installed with apt-get when run as root. A command
installs what it uses and no more, so that the first run on a fresh machine is quick."""

import os
import subprocess
import sys

from ..formats.progress import progress, progress_done
from . import targets

# (purpose, packages): what each use of the suite needs beyond python3. Building needs the
# targets' own packages too (cmake/targets.cmake).
BUILD = ("building the programs", ["cmake", "ninja-build", "g++"])
TESTS = ("the tests",
         ["libgtest-dev", "libbenchmark-dev", "libboost-dev", "clang", "libclang-rt-14-dev",
          "valgrind", "python3-pytest", "openssh-client", "openssh-server", "python3-scipy",
          "python3-matplotlib", "chromium", "postgresql", "python3-psycopg"])
SPEED = ("the speed comparisons", ["libgtest-dev", "libbenchmark-dev", "libboost-dev", "valgrind"])
VERDICTS = ("the rank tests", ["python3-scipy"])
MANY_SAMPLES = ("the verdicts on many samples", ["python3-numpy"])
CHARTS = ("the charts", ["python3-matplotlib"])
SSH = ("remote hosts", ["openssh-client"])
POSTGRESQL = ("a history in PostgreSQL", ["python3-psycopg"])

COMMANDS = {
    "run": [BUILD],
    "test": [BUILD, TESTS],
    "bench": [BUILD, SPEED, VERDICTS, CHARTS],
    "compare": [MANY_SAMPLES],
    "history": [VERDICTS],
    "report": [VERDICTS, CHARTS],
    "import": [],
}
LOCK_WAIT_SECONDS = 600
# Compilers a configuration may name that the packages above do not bring.
COMPILERS = {"clang": "clang", "clang++": "clang"}


def needs(command, compilers=(), remote=False, chosen=None, postgresql=False):
    """[(purpose, packages)] of a command, with the packages of the targets it builds (the
    chosen ones, by default the default ones), of the compilers its configurations name, of
    ssh when it runs programs on a remote host and of the PostgreSQL client when its history
    is there."""
    found = []
    for purpose, packages in COMMANDS[command]:
        if (purpose, packages) == BUILD:
            chosen = targets.defaults() if chosen is None else chosen
            packages = packages + targets.packages(chosen)
        found.append((purpose, packages))
    extra = sorted({COMPILERS[c] for c in compilers if c in COMPILERS})
    if extra:
        found.append(("the configurations' compilers", extra))
    if remote:
        found.append(SSH)
    if postgresql:
        found.append(POSTGRESQL)
    return found


def installed(packages):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Status}\n"] + packages,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return {line.split(" ", 1)[0] for line in r.stdout.splitlines()
            if line.endswith(" install ok installed")}


# The exit status when what a command needs is missing and cannot be installed: the command
# could not do what was asked.
CANNOT = 2


def refuse(message):
    progress_done()
    print(message, file=sys.stderr)
    sys.exit(CANNOT)


def set_up(needed):
    """Installs what is missing of `needed` ([(purpose, packages)]) as root; otherwise prints
    the line to run and exits with status 2."""
    wanted = list(dict.fromkeys(p for _, packages in needed for p in packages))
    present = installed(wanted)
    missing = [p for p in wanted if p not in present]
    if not missing:
        return
    purposes = [purpose for purpose, packages in needed if set(packages) - present]
    line = "apt-get update && apt-get install -y " + " ".join(missing)
    if os.geteuid() != 0:
        refuse(f"suite: missing packages for {', '.join(purposes)}; as root, run:\n  {line}")
    progress(f"installing {len(missing)} packages for {', '.join(purposes)}: "
             + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Another installation may hold the package manager's lock: wait for it to finish.
    wait = ["-o", f"DPkg::Lock::Timeout={LOCK_WAIT_SECONDS}"]
    for cmd in (["apt-get"] + wait + ["update", "-q"],
                ["apt-get"] + wait + ["install", "-y", "-q", "--no-install-recommends"]
                + missing):
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if r.returncode != 0:
            progress_done()
            sys.stderr.write(r.stdout)
            refuse(f"suite: '{' '.join(cmd)}' failed")
    progress_done()
