import pytest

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
