"""Where the virtual machines' files are kept: ${XDG_CACHE_HOME:-~/.cache}/machine-suite/vm,
the user's own and private (0700). Each directory of it is made here and checked when used: a
link planted in its place, or a directory of another user, is refused, never followed."""

import os
import stat


class CacheError(Exception):
    pass


def root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "machine-suite", "vm")


def private(path):
    """The directory at path, made 0700 if it is missing; CacheError when what stands there is
    a link, not a directory, or not the user's own, or open to others."""
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    except OSError as e:
        raise CacheError(f"cannot make {path}: {e.strerror}") from None
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        raise CacheError(f"{path} is not a directory (a link or a file stands there); "
                         "remove it")
    if info.st_uid != os.geteuid():
        raise CacheError(f"{path} belongs to another user")
    if info.st_mode & 0o077:
        raise CacheError(f"{path} is open to other users (mode {info.st_mode & 0o777:o}); "
                         "make it 0700")
    return path


def directory(*steps):
    """The cache's directory at root()/steps, each of its own levels made and checked; the
    levels above machine-suite are the user's own affair."""
    top = root()
    parent = os.path.dirname(os.path.dirname(top))
    try:
        os.makedirs(parent, 0o700, exist_ok=True)
    except OSError as e:
        raise CacheError(f"cannot make {parent}: {e.strerror}") from None
    path = private(os.path.dirname(top))
    for step in ("vm",) + steps:
        path = private(os.path.join(path, step))
    return path
