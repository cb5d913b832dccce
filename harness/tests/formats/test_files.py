"""Output files: "-" is standard output; a device, FIFO or symbolic link is written through,
never replaced; a regular file or a new path is written whole through a temporary file that
no link planted beside it can redirect. Text for the terminal shows its control characters
escaped."""

import builtins
import io
import os
import stat
import subprocess
import sys
import threading

import pytest
from conftest import SUITE
from results_fixtures import BASE, row, run_doc

from suite.formats import files
from suite.store import recording, results_file

TEXT = "the new text\n"


def fifo_with_reader(path):
    """A FIFO at path, and a thread that reads it to the end: its .text once joined."""
    os.mkfifo(path)
    reader = threading.Thread(target=lambda: setattr(reader, "text", open(path).read()),
                              daemon=True)
    reader.start()
    return reader


def plant(kind, where):
    """What stands at the path before the writer comes, and a check of what stands after."""
    path = where / "out.txt"
    if kind == "new path":
        return str(path), lambda: path.read_text() == TEXT and stat.S_ISREG(path.lstat().st_mode)
    if kind == "regular file":
        path.write_text("the old text, longer than the new one\n")
        path.chmod(0o640)
        inode = path.stat().st_ino
        # Replaced by a rename (a new inode), keeping the old file's mode.
        return str(path), lambda: (path.read_text() == TEXT and path.stat().st_ino != inode
                                   and stat.S_IMODE(path.stat().st_mode) == 0o640)
    if kind == "symbolic link":
        (where / "real.txt").write_text("the old text, longer than the new one\n")
        path.symlink_to("real.txt")
        return str(path), lambda: (path.is_symlink() and os.readlink(path) == "real.txt"
                                   and (where / "real.txt").read_text() == TEXT)
    if kind == "dangling symbolic link":
        path.symlink_to("made.txt")
        return str(path), lambda: (path.is_symlink()
                                   and (where / "made.txt").read_text() == TEXT)
    if kind == "FIFO with a reader":
        reader = fifo_with_reader(path)

        def check():
            reader.join(timeout=10)
            return reader.text == TEXT and stat.S_ISFIFO(path.lstat().st_mode)
        return str(path), check
    if kind == "device":
        try:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # as /dev/null is
            open(path, "w").close()
        except OSError:
            pytest.skip("no device node can be made and opened here")
        return str(path), lambda: stat.S_ISCHR(path.lstat().st_mode)
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["new path", "regular file", "symbolic link",
                                  "dangling symbolic link", "FIFO with a reader", "device"])
def test_each_kind_of_path_is_written_as_it_takes_it(tmp_path, kind):
    path, written = plant(kind, tmp_path)
    before = set(os.listdir(tmp_path))
    files.write_whole(path, TEXT)
    assert written()
    # No temporary file is left: only the target, or the file a dangling link named.
    assert set(os.listdir(tmp_path)) - before <= {"out.txt", "made.txt"}


def test_a_dash_is_standard_output(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    files.write_whole("-", TEXT)
    assert capfd.readouterr().out == TEXT and os.listdir(tmp_path) == []


def test_standard_output_through_a_link_follows_what_it_already_holds(tmp_path):
    """--json /dev/stdout with standard output redirected to a file: the table printed
    before stays, the text comes after it. The link is the test's own, as /dev/stdout is, so
    that a writer that replaced links would replace only it."""
    (tmp_path / "stdout").symlink_to("/proc/self/fd/1")
    program = ("import sys; sys.path.insert(0, sys.argv[1]); from suite.formats import files\n"
               "print('the table'); files.write_whole(sys.argv[2], 'the results\\n')")
    with open(tmp_path / "out.txt", "w") as out:
        subprocess.run([sys.executable, "-c", program,
                        os.path.dirname(os.path.dirname(os.path.dirname(files.__file__))),
                        str(tmp_path / "stdout")], stdout=out, check=True)
    assert (tmp_path / "out.txt").read_text() == "the table\nthe results\n"
    assert (tmp_path / "stdout").is_symlink()


@pytest.mark.parametrize("kind, error", [("directory", IsADirectoryError),
                                         ("missing directory", FileNotFoundError)])
def test_a_path_that_cannot_take_a_file_is_an_error_and_changes_nothing(tmp_path, kind, error):
    path = tmp_path / "out"
    if kind == "directory":
        path.mkdir()
    else:
        path = path / "out.txt"
    with pytest.raises(error):
        files.write_whole(str(path), TEXT)
    assert os.listdir(tmp_path) == (["out"] if kind == "directory" else [])


def test_a_link_planted_at_any_name_the_writer_opens_is_never_followed(tmp_path, monkeypatch):
    """The race of a local attacker: a symbolic link to a file of theirs choosing, planted at
    the name the writer is about to open beside the target. Each open in the directory finds
    such a link already there (the first few times); the file it points to must stay as it
    was."""
    victim = tmp_path / "victim"
    victim.write_text("must stay\n")
    target = tmp_path / "out" / "cmp.json"
    target.parent.mkdir()
    planted = []
    real_os_open, real_open = os.open, builtins.open

    def planting(path):
        path = os.path.abspath(os.fsdecode(path))
        if (os.path.dirname(path) == str(target.parent) and path != str(target)
                and not os.path.lexists(path) and len(planted) < 5):
            os.symlink(victim, path)
            planted.append(path)

    def os_open(path, *arguments, **options):
        planting(path)
        return real_os_open(path, *arguments, **options)

    def builtin_open(path, *arguments, **options):
        if isinstance(path, (str, bytes, os.PathLike)):
            planting(path)
        return real_open(path, *arguments, **options)

    monkeypatch.setattr(os, "open", os_open)
    monkeypatch.setattr(builtins, "open", builtin_open)
    files.write_whole(str(target), TEXT)
    monkeypatch.undo()
    assert planted, "the writer opened nothing beside the target"
    assert victim.read_text() == "must stay\n"
    assert target.read_text() == TEXT and not target.is_symlink()


@pytest.mark.parametrize("mask, private, mode", [
    (0o022, True, 0o600),
    (0o022, False, 0o644),
    (0o077, False, 0o600),
    (0o277, True, 0o400),  # the umask takes more away
], ids=["private", "shared", "private by the umask", "less than private by the umask"])
def test_new_files_are_private_where_asked_under_the_umask(tmp_path, mask, private, mode):
    old = os.umask(mask)
    try:
        files.write_whole(str(tmp_path / "out.txt"), TEXT, private=private)
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "out.txt").stat().st_mode) == mode


def test_results_history_and_report_are_readable_by_their_owner_only(tmp_path):
    from suite.commands import report

    old = os.umask(0o022)
    try:
        results_file.write(str(tmp_path / "r.json"), run_doc([row("orrery", BASE)]))
        recording.record(str(tmp_path / "h.sqlite"), run_doc([row("orrery", BASE)]))
        report.command(str(tmp_path / "h.sqlite"), str(tmp_path / "site"),
                       out=io.StringIO())
    finally:
        os.umask(old)
    for path in ("r.json", "h.sqlite", "site/index.html"):
        assert stat.S_IMODE((tmp_path / path).stat().st_mode) == 0o600, path


def test_compare_writes_each_kind_of_path(tmp_path):
    results_file.write(str(tmp_path / "a.json"), run_doc([row("orrery", BASE)]))
    (tmp_path / "real.csv").write_text("old\n")
    (tmp_path / "link.csv").symlink_to("real.csv")
    reader = fifo_with_reader(tmp_path / "fifo.md")
    r = subprocess.run([SUITE, "compare", "a.json", "a.json", "--json", "-", "--csv",
                        "link.csv", "--markdown", "fifo.md"], cwd=tmp_path,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    reader.join(timeout=10)
    assert r.returncode == 0, r.stderr
    assert r.stdout.index("A: a.json") < r.stdout.index('"format": "machine-suite-comparison"')
    assert (tmp_path / "link.csv").is_symlink()
    assert (tmp_path / "real.csv").read_text().startswith("program,target,workload")
    assert reader.text.startswith("| program | target |")
    assert stat.S_ISFIFO((tmp_path / "fifo.md").lstat().st_mode)
    assert sorted(os.listdir(tmp_path)) == ["a.json", "fifo.md", "link.csv", "real.csv"]


def test_each_file_is_written_or_its_reason_given_and_the_others_still_written(tmp_path):
    good, gone = tmp_path / "t.csv", tmp_path / "no such directory" / "t.md"
    made = []
    problems = files.write_each([(None, lambda: made.append("unnamed") or "x"),
                                 (str(gone), lambda: "a|b\n"), (str(good), lambda: "a,b\n")])
    assert problems == [f"{gone}: No such file or directory"]
    assert good.read_text() == "a,b\n" and made == []
