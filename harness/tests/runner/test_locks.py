"""Lock files in a build directory another user may write to: a link or a file planted where
a lock goes is refused before anything is written, and a lock file says who holds it in
words that hold no argument."""

import os
import pwd
import stat

import pytest

from suite.runner import baseline, locks


@pytest.fixture
def tree(tmp_path):
    """A build tree's path, whose lock is released at the end of the test."""
    yield str(tmp_path / "build dir" / "gcc" / "x86_64")
    locks.release_all()


def plant(kind, lock, victim):
    """What another user leaves where the lock goes: a link to the victim, or a hard link."""
    os.makedirs(os.path.dirname(lock), exist_ok=True)
    if kind == "symbolic link":
        os.symlink(victim, lock)
    elif kind == "hard link":
        os.link(victim, lock)
    else:
        os.symlink(victim + " that is not there", lock)


@pytest.mark.parametrize("kind", ["symbolic link", "hard link", "link to nothing"])
@pytest.mark.parametrize("lock_of", ["a build tree", "the baseline"])
def test_a_planted_link_is_refused_and_its_target_untouched(tree, tmp_path, kind, lock_of):
    victim = tmp_path / "root only"
    victim.write_text("keep me\n")
    victim.chmod(0o400)
    lock = locks.lock_path(tree) if lock_of == "a build tree" else str(tmp_path / ".lock")
    plant(kind, lock, str(victim))
    with pytest.raises(locks.NotWritable, match="link"):
        if lock_of == "a build tree":
            locks.hold([tree], "./suite run")
        else:
            with baseline.locked(lock):
                pass
    assert victim.read_text() == "keep me\n" and stat.S_IMODE(victim.stat().st_mode) == 0o400
    assert not os.path.exists(str(victim) + " that is not there")


def test_a_lock_file_of_another_user_is_refused(tree):
    if os.geteuid() != 0:
        pytest.skip("only root can give a file to another user")
    lock = locks.lock_path(tree)
    os.makedirs(os.path.dirname(lock))
    with open(lock, "w") as f:
        f.write("planted\n")
    nobody = pwd.getpwnam("nobody")
    os.chown(lock, nobody.pw_uid, nobody.pw_gid)
    with pytest.raises(locks.NotWritable, match="belongs to nobody"):
        locks.hold([tree], "./suite run")
    with open(lock) as f:
        assert f.read() == "planted\n"


def test_a_lock_file_holds_the_process_and_the_command_name_only(tree):
    lock = locks.lock_path(tree)
    os.makedirs(os.path.dirname(lock))
    with open(lock, "w") as f:  # as an older suite left it, readable by all
        f.write("1\n./suite run --db postgresql://ci:secret@db/suite\n")
    os.chmod(lock, 0o644)
    locks.hold([tree], "./suite run")
    with open(lock) as f:
        assert f.read() == f"{os.getpid()}\n./suite run\n"
    assert stat.S_IMODE(os.stat(lock).st_mode) == 0o600
