"""The worktree of a baseline or a bisection, where another user may have planted something
in its place: only a real directory of the user's own that git lists is ever checked out;
anything else is removed (a link, never what it points to) and made anew, and the user's
own checkout is never touched."""

import os
import pwd

import pytest
from scratch import greet, repository

from suite.runner import baseline


def plant(kind, path, checkout):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "a link to the checkout":
        os.symlink(checkout, path)
    elif kind == "a link to the checkout's parent":
        os.symlink(os.path.dirname(checkout), path)
    elif kind == "a directory of another user":
        os.makedirs(os.path.join(path, ".git"))
        nobody = pwd.getpwnam("nobody")
        for directory in (path, os.path.join(path, ".git")):
            os.chown(directory, nobody.pw_uid, nobody.pw_gid)
    else:  # what a killed run left
        os.makedirs(os.path.join(path, "build"))


@pytest.mark.parametrize("kind", ["a link to the checkout", "a link to the checkout's parent",
                                  "a directory of another user", "a half made worktree"])
def test_a_planted_worktree_is_made_anew_and_the_checkout_untouched(tmp_path, capsys, kind):
    if kind == "a directory of another user" and os.geteuid() != 0:
        pytest.skip("only root can give a directory to another user")
    repo = repository(tmp_path / "repo")
    first = repo.git("rev-parse", "HEAD")
    repo.commit("greet waits", {"greet.c": greet("usleep(1000);")})
    with open(tmp_path / "repo" / "greet.c", "a") as f:
        f.write("/* not committed */\n")
    path = os.path.join(repo.path, "build", "baseline", first[:12])
    plant(kind, path, repo.path)
    baseline.worktree(first, path, root=repo.path)
    # The checkout keeps its branch and its edit; the worktree is a real one, at the commit.
    assert repo.git("symbolic-ref", "--short", "HEAD") in ("master", "main")
    assert open(tmp_path / "repo" / "greet.c").read().endswith("/* not committed */\n")
    assert not os.path.islink(path) and baseline.foreign(path, repo.path) is None
    assert repo.git("-C", path, "rev-parse", "HEAD") == first
    err = capsys.readouterr().err
    if kind != "a half made worktree":
        assert "not a worktree of this checkout: removed, and made anew" in err
    # Used again as it is, the next time.
    with open(os.path.join(path, "kept"), "w") as f:
        f.write("")
    baseline.worktree(first, path, root=repo.path)
    assert os.path.exists(os.path.join(path, "kept"))


def test_a_link_on_the_way_to_the_worktree_stops_the_run(tmp_path):
    repo = repository(tmp_path / "repo")
    first = repo.git("rev-parse", "HEAD")
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / first[:12]).mkdir(parents=True)
    os.makedirs(os.path.join(repo.path, "build"))
    os.symlink(elsewhere, os.path.join(repo.path, "build", "baseline"))
    path = os.path.join(repo.path, "build", "baseline", first[:12])
    with pytest.raises(baseline.BaselineError, match="reached through a symbolic link"):
        baseline.worktree(first, path, root=repo.path)
    assert os.listdir(elsewhere / first[:12]) == []
