import re
import shutil
import subprocess

import pytest

from suite.runner.sizes import text_bytes

SOURCE = """
int twice(int x) { return 2 * x; }
static int square(int x) { return x * x; }
int sum_of_squares(int a, int b) { return square(a) + square(b); }
int main(void) { return sum_of_squares(twice(1), 3) == 25 ? 0 : 1; }
"""


def size_a(tool, path):
    """.text and .text.* bytes as GNU size -A counts them."""
    out = subprocess.run([tool, "-A", path], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return sum(int(m.group(1)) for m in re.finditer(r"^\.text(?:\.\S+)?\s+(\d+)", out, re.M))


@pytest.mark.parametrize("compiler, flags, size_tool", [
    ("gcc", ["-c", "-ffunction-sections"], "size"),
    ("gcc", ["-c"], "size"),
    ("gcc", ["-m32", "-c", "-ffunction-sections"], "size"),
    ("gcc", ["-O2"], "size"),
    ("gcc", ["-m32", "-O2"], "size"),
    ("arm-linux-gnueabi-gcc", ["-c", "-ffunction-sections"], "arm-linux-gnueabi-size"),
    ("arm-linux-gnueabi-gcc", ["-O2"], "arm-linux-gnueabi-size"),
])
def test_text_bytes_agree_with_size(tmp_path, compiler, flags, size_tool):
    if not shutil.which(compiler):
        pytest.skip(f"no {compiler}")
    source = tmp_path / "t.c"
    source.write_text(SOURCE)
    built = tmp_path / "t.out"
    subprocess.run([compiler] + flags + [str(source), "-o", str(built)], check=True)
    expected = size_a(size_tool, str(built))
    assert expected > 0
    assert text_bytes(str(built)) == expected


def test_text_bytes_of_a_file_that_is_not_elf(tmp_path):
    script = tmp_path / "script"
    script.write_text("#!/bin/sh\n")
    assert text_bytes(str(script)) is None
