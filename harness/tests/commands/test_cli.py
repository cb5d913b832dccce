import re

import pytest

from suite.cli import parse
from suite.commands import test
from suite.commands.options import OptionError, Options
from suite.runner import targets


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


GCC = {t: f"gcc-{t}" for t in ("x86_64", "i386", "armv7", "aarch64", "riscv64")}
CLANG = {t: f"clang-{t}" for t in ("x86_64", "i386", "armv7")}


@pytest.mark.parametrize("configurations, beyond_default, tested", [
    # Without the option, every tree chosen.
    ({"gcc": GCC}, False, {"gcc": GCC}),
    # Beyond the default: the default configuration's default targets are left out, another
    # configuration's kept whole.
    ({"gcc": GCC, "clang": CLANG}, True,
     {"gcc": {"aarch64": "gcc-aarch64", "riscv64": "gcc-riscv64"}, "clang": CLANG}),
    ({"clang": CLANG}, True, {"clang": CLANG}),
])
def test_beyond_the_default_test_leaves_out_what_it_tested(configurations, beyond_default,
                                                           tested):
    options = Options(configurations, sorted({t for c in configurations.values() for t in c}),
                      {}, {})
    assert test.trees_to_test(options, beyond_default) == tested


def test_beyond_the_default_with_nothing_left_is_refused():
    defaults = {t: p for t, p in GCC.items() if t in targets.defaults()}
    with pytest.raises(OptionError, match="--beyond-default"):
        test.trees_to_test(Options({"gcc": defaults}, list(defaults), {}, {}), True)
