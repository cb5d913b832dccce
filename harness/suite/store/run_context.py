"""A run's context: when it ran, which commit, on which machine and at what load, and with
which compilers; what the results file's `context` holds (docs/results.md)."""

import datetime
import os
import subprocess
import uuid

from ..runner import machines
from . import redaction


def _git(*arguments, root):
    try:
        r = subprocess.run(["git", "-C", root] + list(arguments), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    return r.stdout.strip() if r.returncode == 0 else None


def _distribution():
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        return fields.get("PRETTY_NAME", "").strip('"') or "unknown"
    except OSError:
        return "unknown"


def now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def load():
    """The one-minute load average."""
    return round(os.getloadavg()[0], 2)


def start():
    """(date, load) at the start of a run, for its context."""
    return now(), load()


def context(root, command, configs, started=None):
    """The circumstances of a run: when it started (`started`, from start(); now when None),
    which commit, which machine and its load at the start, and per configuration and target
    the compilers, flags and launcher (`configs`, see docs/results.md). finish() adds the
    load at the end."""
    date, load_start = started or start()
    # Only the suite's own checkout names the commit: an export (a release tarball) has none,
    # even inside another repository.
    top = _git("rev-parse", "--show-toplevel", root=root)
    own = top is not None and os.path.realpath(top) == os.path.realpath(root)
    commit = _git("rev-parse", "HEAD", root=root) if own else None
    here = machines.local()
    status = _git("status", "--porcelain", root=root) if commit else None
    return {
        "date": date,
        "uuid": str(uuid.uuid4()),
        "commit": commit,
        "dirty": bool(status) if commit else None,
        "host": {"name": here["name"], "cpu": here["cpu"], "cores": here["cores"],
                 "kernel": here["kernel"], "distribution": _distribution(),
                 "machine": here["machine"], "load": load_start, "load_end": None},
        "command": [redaction.redacted(argument) for argument in command],
        "configs": configs,
    }


def finish(ctx):
    """Notes the load at the end of the run in its context."""
    ctx["host"]["load_end"] = load()
    return ctx


def overload(ctx):
    """Why a run's times cannot be trusted, or None: the load at its start or end exceeded
    the machine's cores, so the programs shared them with other work."""
    host = ctx["host"]
    cores = host.get("cores")
    loads = [x for x in (host.get("load"), host.get("load_end")) if x is not None]
    if not cores or not loads or max(loads) <= cores:
        return None
    return f"load {max(loads):g} on {cores} cores"


def load_text(host):
    """The load of a run's machine, at its start and, where recorded, at its end."""
    end = host.get("load_end")
    return f"load {host.get('load')} at the start" + (f", {end} at the end"
                                                      if end is not None else "")
