"""Proves the trace chain whole at every instruction of a traced run on a machine this one runs
under its emulator: tests/runtime/chain_check.cpp's traced operations, built for the target,
run under qemu with chain_plugin.c, which holds every instruction from their start to the
SIGINT that ends them to the rule of tests/runtime/chain_rule.h, in the program and in the C
library alike. The program is linked without position independence, so that the addresses
its symbols give are where it runs.

  chain_check.py --nm NM --cc CC [--register] [--expect-violations] EMULATOR... PROGRAM
      exit status 0 when the chain is whole at every instruction (with --expect-violations:
      broken at some, for an unsafe scheme) and the run ends with the interrupt report
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Per machine (ELF e_machine): the numbers of the chain register, the stack pointer and the
# first argument register among the general registers.
MACHINES = {183: ("aarch64", 28, 31, 0), 243: ("riscv64", 27, 2, 10)}
REPORT_BEFORE = "Build Small\n1\nBuild Small\n2\n\n============== BOTTOM"
REPORT_END = "================ TOP ===============\nUser interrupt.\n"


def machine_of(program):
    with open(program, "rb") as f:
        header = f.read(64)
    number = struct.unpack_from("<H", header, 18)[0]
    if header[:4] != b"\x7fELF" or number not in MACHINES:
        sys.exit(f"chain_check: {program} is no program for "
                 + ", ".join(m[0] for m in MACHINES.values()))
    return MACHINES[number]


def loaded_at(program):
    """Where the program's ELF header is loaded: the segment that begins the file."""
    with open(program, "rb") as f:
        data = f.read(1 << 16)
    phoff = struct.unpack_from("<Q", data, 32)[0]
    size, count = struct.unpack_from("<HH", data, 54)
    for i in range(count):
        kind, _, offset, address = struct.unpack_from("<IIQQ", data, phoff + i * size)
        if kind == 1 and offset == 0:  # PT_LOAD
            return address
    sys.exit(f"chain_check: {program} loads no segment from its start")


def symbols(nm, program):
    """{demangled name: address}"""
    out = subprocess.run([nm, "-C", program], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            found[parts[2]] = int(parts[0], 16)
    return found


def symbol(table, pattern):
    matches = [address for name, address in table.items() if re.fullmatch(pattern, name)]
    if len(matches) != 1:
        sys.exit(f"chain_check: no single symbol {pattern} in the program")
    return matches[0]


def main(argv):
    nm, cc, register_scheme, expect_violations = "nm", "cc", False, False
    while argv and argv[0].startswith("--"):
        option = argv.pop(0)
        if option == "--nm":
            nm = argv.pop(0)
        elif option == "--cc":
            cc = argv.pop(0)
        elif option == "--register":
            register_scheme = True
        elif option == "--expect-violations":
            expect_violations = True
        else:
            sys.exit(__doc__)
    if len(argv) < 2:
        sys.exit(__doc__)
    emulator, program = argv[:-1], os.path.abspath(argv[-1])
    _, chain, sp, argument = machine_of(program)
    table = symbols(nm, program)
    anonymous = r"(\(anonymous namespace\)::)?"
    settings = {
        "start": symbol(table, anonymous + r"traced_operations\(int, char\*\*\)"),
        "handler": symbol(table, r"platform::" + anonymous + r"on_interrupt\(.*\)"),
        "top": symbol(table, "top_context"),
        "output": symbol(table, "zeph_in_output"),
        "foreign": symbol(table, "zeph_in_foreign"),
        "codes": symbol(table, "src_entry_count"),
        "elf": loaded_at(program),
    }
    with tempfile.TemporaryDirectory() as scratch:
        plugin = os.path.join(scratch, "chain_plugin.so")
        subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", plugin,
                        os.path.join(HERE, "chain_plugin.c")], check=True)
        result = os.path.join(scratch, "result")
        arguments = ",".join([plugin] + [f"{k}={v:x}" for k, v in settings.items()]
                             + [f"program={program}", f"register={int(register_scheme)}",
                                f"chain={chain}", f"sp={sp}", f"argument={argument}",
                                f"result={result}"])
        run = subprocess.run(emulator + ["-plugin", arguments, program], capture_output=True)
        try:
            with open(result) as f:
                found = f.read()
        except OSError:
            found = "the emulator wrote no result\n"
    print(found, end="")
    checked = re.match(r"(\d+) instructions checked, (\d+) with a broken chain", found)
    text = run.stdout.decode("latin-1")
    last_block = text.rfind("Line #")
    if not (run.returncode == 1 and REPORT_BEFORE in text and text.endswith(REPORT_END)
            and last_block >= 0 and "call_back_twice(print_call)" in text[last_block:]):
        print("the traced operations did not end with the interrupt report:\n" + text
              + run.stderr.decode("latin-1"))
        return 1
    if not checked or int(checked.group(1)) == 0:
        return 1
    return 0 if (int(checked.group(2)) > 0) == expect_violations else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
