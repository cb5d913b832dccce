import json

import pytest

from suite.runner import targets
from suite.runner.configs import ConfigError, check, configurations

SHIPPED = {"configurePresets": [
    {"name": "base", "hidden": True},
    {"name": "gcc-x86_64", "inherits": "base"},
    {"name": "gcc-i386", "inherits": "base"},
    {"name": "gcc-armv7", "inherits": "base"},
    {"name": "clang-x86_64", "inherits": "base"},
    {"name": "x86_64", "hidden": False},
]}


def write(path, data):
    path.write_text(json.dumps(data))


# The default configuration builds every target of the table, from the table alone where it
# has no preset for it.
EVERY_TARGET = set(targets.names())


@pytest.mark.parametrize("user, expected", [
    (None, {"gcc": EVERY_TARGET, "clang": {"x86_64"}}),
    ({"configurePresets": [{"name": "gcc13-x86_64", "inherits": "gcc-x86_64"},
                           {"name": "gcc13-i386", "inherits": "gcc-i386"},
                           {"name": "mine", "hidden": True}]},
     {"gcc": EVERY_TARGET, "clang": {"x86_64"}, "gcc13": {"x86_64", "i386"}}),
    ({"include": ["more.json"]},
     {"gcc": EVERY_TARGET, "clang": {"x86_64"}, "gcc-O1": {"armv7"}}),
])
def test_configurations_come_from_the_presets(tmp_path, user, expected):
    write(tmp_path / "CMakePresets.json", SHIPPED)
    write(tmp_path / "more.json", {"configurePresets": [{"name": "gcc-O1-armv7"}]})
    if user:
        write(tmp_path / "CMakeUserPresets.json", user)
    found = configurations(str(tmp_path))
    assert {name: set(chosen) for name, chosen in found.items()} == expected
    assert found["gcc"]["i386"] == "gcc-i386"
    assert found["gcc"]["aarch64"] is None  # no gcc-aarch64 among these presets


def test_a_broken_user_presets_file_is_named(tmp_path):
    write(tmp_path / "CMakePresets.json", SHIPPED)
    (tmp_path / "CMakeUserPresets.json").write_text("{ not json")
    with pytest.raises(ConfigError, match="CMakeUserPresets.json"):
        configurations(str(tmp_path))


KNOWN = {"gcc": {}, "clang": {}, "gcc-O3": {}}


@pytest.mark.parametrize("names, chosen", [
    (None, ["gcc"]),
    ([], ["gcc"]),
    (["clang"], ["clang"]),
    (["clang", "gcc", "clang"], ["clang", "gcc"]),
])
def test_check_keeps_the_order_given(names, chosen):
    assert check(names, KNOWN) == chosen


@pytest.mark.parametrize("names, message", [
    (["gcc", "icc"], "unknown configuration 'icc' .known: clang, gcc, gcc-O3."),
    (["bench"], "'bench' cannot name a configuration"),
    (["x86_64"], "'x86_64' cannot name a configuration"),
    (["s390x"], "'s390x' cannot name a configuration"),
])
def test_check_refuses(names, message):
    with pytest.raises(ConfigError, match=message):
        check(names, KNOWN)
