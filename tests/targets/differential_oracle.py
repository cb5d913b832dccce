"""Runs differential_texts (the command after the options, an emulator first where one is
needed) and checks every line it writes against Python's own integers, which share nothing
with the library: each value's text in every base, its sum with the value before it and its
sum with a machine integer.

    differential_oracle.py --values N COMMAND...
"""

import subprocess
import sys

DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
BASES = [2, 4, 8, 16, 32, 36, 62, 64, 10]
# The values must reach past a few limbs, or the long conversions went untested.
LONGEST_AT_LEAST = 4000  # bits
LINES_PER_VALUE = 1 + len(BASES) + 2


def text(value, base):
    digits = BASE64 if base == 64 else DIGITS
    magnitude = abs(value)
    out = []
    while True:
        magnitude, digit = divmod(magnitude, base)
        out.append(digits[digit])
        if magnitude == 0:
            break
    return ("-" if value < 0 else "") + "".join(reversed(out))


def expected_lines(lines):
    """The lines the program should have written, given the values and the machine integers
    it names: per value, its line, one per base, then the two sums."""
    previous = 0
    for first in range(0, len(lines), LINES_PER_VALUE):
        group = lines[first:first + LINES_PER_VALUE]
        if not group[0].startswith("v "):
            yield "v ..."
            return
        written = group[0][2:]
        value = -int(written[1:], 16) if written.startswith("-") else int(written, 16)
        yield group[0]
        for base in BASES:
            yield f"{base} {text(value, base)}"
        yield f"+ {text(value + previous, 16)}"
        small = int(group[-1].split(" ")[1]) if group[-1].startswith("+# ") else 0
        yield f"+# {small} {text(value + small, 10)}"
        previous = value


def main(argv):
    if len(argv) < 4 or argv[1] != "--values":
        sys.exit(__doc__)
    count = int(argv[2])
    r = subprocess.run(argv[3:], stdout=subprocess.PIPE)
    lines = r.stdout.decode("ascii", "replace").splitlines()
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv[3:])}: exit status {r.returncode}")
    values = [line for line in lines if line.startswith("v ")]
    if len(values) != count or len(lines) != count * LINES_PER_VALUE:
        sys.exit(f"{len(values)} values in {len(lines)} lines, expected {count} values, "
                 f"{LINES_PER_VALUE} lines each")
    longest = max(len(v.lstrip("v -")) * 4 for v in values)
    if longest < LONGEST_AT_LEAST:
        sys.exit(f"the longest value has about {longest} bits: the long texts went untested")
    wrong = 0
    for number, (actual, expected) in enumerate(zip(lines, expected_lines(lines)), 1):
        if actual != expected:
            wrong += 1
            if wrong <= 5:
                print(f"line {number}: {actual[:200]}\n  expected {expected[:200]}")
    if wrong:
        sys.exit(f"{wrong} of {len(lines)} lines differ from Python's integers")
    print(f"{count} values, {len(lines)} lines, all as Python's integers have them")


if __name__ == "__main__":
    main(sys.argv)
