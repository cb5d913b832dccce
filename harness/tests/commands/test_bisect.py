"""./suite bisect on a scratch repository of five commits."""

import pytest
from scratch import greet, repository


def five_commits(tmp_path, third):
    """Five commits, greet changed by the third as `third` ({file: text}) says; their hashes."""
    repo = repository(tmp_path / "repo")
    commits = [repo.git("rev-parse", "HEAD")]
    commits.append(repo.commit("a comment", {"greet.c": "/* two */\n" + greet()}))
    commits.append(repo.commit("the third", third))
    for n in ("four", "five"):
        text = open(tmp_path / "repo" / "greet.c").read()
        commits.append(repo.commit(f"comment {n}", {"greet.c": f"/* {n} */\n" + text}))
    return repo, commits


@pytest.mark.parametrize("case, third, evidence", [
    ("slower", {"greet.c": greet("usleep(40000);")}, " times the time at GOOD, slower (p="),
    ("wrong", {"greet.c": greet().replace("hello world\\n\", 1, 12",
                                          "hello World\\n\", 1, 12")},
     "output WRONG: line 1: 'hello World', expected 'hello world'"),
])
def test_bisect_finds_the_third_of_five_commits(tmp_path, case, third, evidence):
    repo, commits = five_commits(tmp_path, third)
    r = repo.suite("bisect", "greet", commits[0], commits[4], "--target", "x86_64")
    assert r.returncode == 0, r.stdout + r.stderr
    first = [line for line in r.stdout.splitlines() if line.startswith("first bad revision")]
    assert first == [f"first bad revision: {commits[2]} the third"]
    assert evidence in r.stdout.split("first bad revision")[1]
    # The worktree it bisected in is back on no bisection.
    assert repo.git("-C", str(tmp_path / "repo" / "build" / "bisect"), "bisect", "log",
                    check=False) is None


def test_bisect_needs_a_good_good_and_a_bad_bad(tmp_path):
    repo, commits = five_commits(tmp_path, {"greet.c": greet("usleep(40000);")})
    for good, bad, message in [
            (commits[3], commits[4], f"{commits[4]} ({commits[4][:10]}) is not bad: greet ran"),
            (commits[4], commits[0], "is not an ancestor of"),
            ("no-such-tag", commits[4], "GOOD no-such-tag: no such revision")]:
        r = repo.suite("bisect", "greet", good, bad, "--target", "x86_64")
        assert r.returncode == 2, r.stdout + r.stderr
        assert message in r.stderr and "Traceback" not in r.stderr
    wrong = repo.commit("greet wrong", {"greet.c": greet().replace("world", "World")})
    right = repo.commit("greet right", {"greet.c": greet()})
    r = repo.suite("bisect", "greet", wrong, right, "--target", "x86_64")
    assert r.returncode == 2, r.stdout + r.stderr
    assert (f"suite: {wrong} ({wrong[:10]}) is not good: its greet output is wrong (line 1: "
            "'hello World', expected 'hello world')") in r.stderr
