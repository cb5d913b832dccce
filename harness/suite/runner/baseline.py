"""run --baseline REV: the programs of git revision REV built beside the checkout's, to run in
alternation with them (alternate.py); the run command shows the two side by side, the baseline
being A.

REV is checked out in a git worktree of its own, build/baseline/COMMIT/, with its build trees
inside (build/baseline/COMMIT/build/CONFIG/TARGET), kept for the next run against the same
commit. A worktree that a killed run left half made is removed and made again. The checkout's
own CMakeUserPresets.json, which git ignores, is copied in, so that both sides know the same
configurations."""

import fcntl
import os
import shutil
import stat
import subprocess
import sys
from contextlib import contextmanager
from dataclasses import dataclass

from ..formats import terminal
from ..formats.progress import progress, progress_done
from ..paths import BUILD, ROOT
from ..store import result_rows
from . import alternate, build, launch, locks

DIRECTORY = os.path.join(BUILD, "baseline")
SIDE = result_rows.BASELINE
USER_PRESETS = "CMakeUserPresets.json"
LOG = "suite-build.log"


class BaselineError(Exception):
    """A baseline that cannot be had: no such revision, no git checkout, a revision that does
    not build or lacks a program."""


@dataclass
class Baseline:
    revision: str  # as given
    commit: str
    path: str  # its worktree
    title: str = None  # what messages call it

    def tree(self, config, target):
        return os.path.join(self.path, "build", config, target)

    @property
    def name(self):
        return self.title or f"--baseline {self.revision} ({self.commit[:10]})"


def git(*arguments, root=ROOT):
    """(exit status, standard output, standard error) of git in root."""
    try:
        r = subprocess.run(["git", "-C", root] + list(arguments), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    except OSError as e:
        return 127, "", f"git: {e.strerror}"
    return r.returncode, r.stdout.strip(), r.stderr.strip()


def first_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0].strip() if lines else "no message"


def resolve(revision, what="--baseline", root=ROOT):
    """The commit a revision names in the checkout at root; BaselineError, naming the
    revision as what it stands for, when there is none."""
    if revision.startswith("-"):
        raise BaselineError(f"{what} {revision}: not a revision")
    status, top, _ = git("rev-parse", "--show-toplevel", root=root)
    if status != 0 or os.path.realpath(top) != os.path.realpath(root):
        raise BaselineError(f"{what} {revision}: {root} is not a git checkout, so there is no "
                            "revision to build")
    status, commit, _ = git("rev-parse", "--verify", "--quiet", "--end-of-options",
                            revision + "^{commit}", root=root)
    if status != 0 or not commit:
        raise BaselineError(f"{what} {revision}: no such revision in {root}")
    return commit


def _common_dir(path):
    status, found, _ = git("rev-parse", "--path-format=absolute", "--git-common-dir",
                           root=path)
    return os.path.realpath(found) if status == 0 else None


def is_worktree(path, root=ROOT):
    """Whether path is a worktree of root's repository, its files checked out."""
    if not os.path.isdir(os.path.join(path, ".git")) and not os.path.isfile(
            os.path.join(path, ".git")):
        return False
    status, top, _ = git("rev-parse", "--show-toplevel", root=path)
    return (status == 0 and os.path.realpath(top) == os.path.realpath(path)
            and _common_dir(path) == _common_dir(root))


def _listed(path, root):
    """Whether git lists path among the worktrees of root's repository."""
    status, found, _ = git("worktree", "list", "--porcelain", "-z", root=root)
    return status == 0 and os.path.realpath(path) in {
        os.path.realpath(entry[len("worktree "):]) for entry in found.split("\0")
        if entry.startswith("worktree ")}


def foreign(path, root=ROOT):
    """Why the entry at path is no worktree of this user's own to use, or None when it is one:
    a real directory, this user's, listed by git as a worktree of root's repository, its files
    checked out. A link planted there, to the checkout itself say, is never taken for one."""
    found = os.lstat(path)
    if stat.S_ISLNK(found.st_mode):
        return "a symbolic link"
    if not stat.S_ISDIR(found.st_mode):
        return "not a directory"
    if found.st_uid != os.geteuid():
        return "not a directory of yours"
    if not (_listed(path, root) and is_worktree(path, root)):
        return HALF_MADE
    return None


HALF_MADE = "left half made"


def _remove(path, root):
    """Removes what stands at path, a worktree or what a killed run left of one, and git's
    record of it; a link is removed, never what it points to."""
    try:
        if os.path.islink(path) or not os.path.isdir(path):
            os.remove(path)
        else:
            git("worktree", "remove", "--force", "--force", path, root=root)
            if os.path.lexists(path):
                shutil.rmtree(path)
    except OSError as e:
        raise BaselineError(f"cannot remove {path}: {e.strerror}") from None
    git("worktree", "prune", root=root)


def worktree(commit, path, root=ROOT):
    """A worktree of root's repository at path with commit checked out: the one there when it
    is whole and this user's own, else a new one. Nothing outside path is checked out, and
    nothing is made or removed through a symbolic link on the way to it from root."""
    parent = os.path.dirname(os.path.abspath(path))
    if os.path.realpath(parent) != os.path.join(os.path.realpath(root),
                                                os.path.relpath(parent, root)):
        raise BaselineError(f"{os.path.relpath(parent, root)} is reached through a symbolic "
                            f"link, to {os.path.realpath(parent)}: remove the link (another "
                            "user may have planted it)")
    git("worktree", "prune", root=root)
    why = os.path.lexists(path) and foreign(path, root)
    if why == HALF_MADE:
        progress(f"removing {os.path.relpath(path, root)}, {HALF_MADE}")
    elif why:
        print(terminal.printable(f"suite: {os.path.relpath(path, root)} is {why}, not a "
                                 "worktree of this checkout: removed, and made anew"),
              file=sys.stderr)
    if why:
        _remove(path, root)
    if not os.path.lexists(path):
        progress(f"checking out {commit[:10]} in {os.path.relpath(path, root)}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        status, _, errors = git("worktree", "add", "--detach", "--force", path, commit,
                                root=root)
        if status != 0:
            _remove(path, root)
            raise BaselineError(f"cannot check out {commit[:10]} in {path}: "
                                f"{first_line(errors)}")
    # Restores what an interrupted checkout left out, and any file a build changed.
    status, _, errors = git("checkout", "--force", "--detach", commit, root=path)
    if status != 0:
        raise BaselineError(f"cannot check out {commit[:10]} in {path}: {first_line(errors)}")
    _copy_user_presets(path, root)


def _copy_user_presets(path, root):
    own = os.path.join(root, USER_PRESETS)
    theirs = os.path.join(path, USER_PRESETS)
    if os.path.isfile(own):
        shutil.copyfile(own, theirs)
    elif os.path.lexists(theirs):
        os.remove(theirs)


@contextmanager
def locked(path=os.path.join(DIRECTORY, ".lock")):
    """Holds the lock file at path, so that one run at a time builds in the trees it guards;
    locks.NotWritable when the file there is not this user's own (a planted link)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with locks.open_lock(path) as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            progress(f"waiting for {os.path.relpath(path, ROOT)}, held by another run")
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _logged(command, cwd, log, step=None):
    """Runs a command with its output in the log file; whether it succeeded. step(line) sees
    each line of output."""
    with open(log, "w") as f:
        with subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace") as p:
            for line in p.stdout:
                f.write(line)
                if step:
                    step(line)
    return p.returncode == 0


def build_tree(base, config, target, preset):
    """Configures and builds the programs of one tree of the baseline; BaselineError, with
    where the output went, when it cannot."""
    path = base.tree(config, target)
    os.makedirs(path, exist_ok=True)
    log = os.path.join(path, LOG)
    shown = os.path.relpath(log, ROOT)
    arguments = build.configure_arguments(target, preset) + [build.TESTS_OFF]
    state = build.read_state(path)
    digest = build.configuration_digest(base.path)
    configured = os.path.exists(os.path.join(path, "build.ninja"))
    fresh = ["--fresh"] if configured and state.get("configuration") != digest else []
    if not configured or fresh or state.get("arguments") != arguments:
        progress(f"configuring {config} {target} of {base.name}")
        if not _logged(["cmake", "-S", base.path, "-B", path] + fresh + arguments, base.path,
                       log):
            raise BaselineError(f"{base.name} does not build: configuring {config} {target} "
                                f"failed (its output: {shown})")
        build.write_state(path, dict(state, arguments=arguments, configuration=digest))

    def step(line):
        found = build.ninja_step(line)
        if found:
            progress(f"building {config} {target} of {base.name} [{found[0]}/{found[1]}]")

    progress(f"building {config} {target} of {base.name}")
    if not _logged(["cmake", "--build", path, "--target", "programs"], base.path, log, step):
        raise BaselineError(f"{base.name} does not build: building {config} {target} failed "
                            f"(its output: {shown})")


def prepare(revision, checkout, configurations, what="--baseline"):
    """The baseline of a revision, its worktree made or reused and the trees that the
    checkout's builds (alternate.Build) run built from the same presets (configurations:
    {config: {target: preset}}); each must have the programs the checkout's has. Messages
    name the revision as what it stands for."""
    commit = resolve(revision, what)
    base = Baseline(revision, commit, os.path.join(DIRECTORY, commit[:12]),
                    f"{what} {revision} ({commit[:10]})")
    with locked():
        worktree(commit, base.path)
        for own in checkout:
            config = own.config
            for target, preset in configurations[config].items():
                wanted = own.workloads.get(target, [])
                if not wanted:
                    continue
                build_tree(base, config, target, preset)
                missing = [w.program for w in wanted
                           if not launch.present(w, base.tree(config, target))]
                if missing:
                    raise BaselineError(f"{base.name} lacks {', '.join(missing)} for {target}: "
                                        "run without --baseline, or name the programs both "
                                        "have")
    progress_done()
    return base


def build_of(base, own):
    """The baseline's side of one of the checkout's builds: the same configuration, targets,
    workloads and launchers, on the baseline's trees."""
    return alternate.Build(own.config, {t: base.tree(own.config, t) for t in own.trees},
                           own.launchers, own.workloads, SIDE)


def describe(base):
    """The baseline as the results name it."""
    status, subject, _ = git("log", "-1", "--format=%s", base.commit)
    return {"revision": base.revision, "commit": base.commit,
            "subject": subject if status == 0 else None,
            "worktree": os.path.relpath(base.path, ROOT)}
