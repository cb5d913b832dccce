import re

import pytest

from suite import targets
from suite.cli import parse


@pytest.mark.parametrize("argv, filter_text, rounds", [
    (["bench"], "", None),
    (["bench", "--filter", "spiral", "--rounds", "3"], "spiral", 3),
    (["bench", "--", "--filter", "spiral"], "spiral", None),
])
def test_bench_options(argv, filter_text, rounds):
    args = parse(argv)
    assert (args.filter, args.rounds) == (filter_text, rounds)


@pytest.mark.parametrize("argv, ctest", [
    (["test"], []),
    (["test", "-R", "zcheck"], ["-R", "zcheck"]),
    (["test", "--", "-R", "zcheck", "-V"], ["-R", "zcheck", "-V"]),
])
def test_test_passes_other_arguments_to_ctest(argv, ctest):
    assert parse(argv).ctest == ctest


@pytest.mark.parametrize("argv", [["run", "--bogus"], ["bench", "zcheck"], ["lint"]])
def test_unknown_arguments_are_refused(argv, capsys):
    with pytest.raises(SystemExit) as stop:
        parse(argv)
    assert stop.value.code == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith("suite: ") and "--help" in err


def test_run_help_lists_the_programs_and_each_targets(capsys):
    with pytest.raises(SystemExit) as stop:
        parse(["run", "--help"])
    assert stop.value.code == 0
    shown = capsys.readouterr().out
    assert "programs (every one by default): zcheck orrery spiral relay greet widemath " \
           "hexval" in shown
    for name, target in targets.table().items():
        assert re.search(rf"^  {name} +(default)? +{' '.join(target.programs)}$", shown,
                         re.MULTILINE), name
