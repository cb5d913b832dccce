"""Proves the trace chain whole at every instruction of a traced run on a machine this one runs
under its emulator: the program runs under qemu with chain_plugin.c, which holds every
instruction from a start to the report that ends the run to the rule of
tests/runtime/chain_rule.h, in the program and in the C library alike. Here, the run is
tests/runtime/chain_check.cpp's traced operations, which end with an interrupt report;
tests/foreign_code/cases.py runs programs of one's own the same way (run_checked).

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
# Per machine (ELF e_machine): the numbers of the chain register, the stack pointer, the first
# argument register and the thread pointer among the general registers (-1: tpidr_el0, which is
# none of them), and the size of the thread control block the thread pointer points at, before
# the program's own thread variables.
MACHINES = {183: ("aarch64", 28, 31, 0, -1, 16), 243: ("riscv64", 27, 2, 10, 4, 0)}
REPORT_BEFORE = "Build Small\n1\nBuild Small\n2\n\n============== BOTTOM"
REPORT_END = "================ TOP ===============\nUser interrupt.\n"
RESULT = re.compile(r"(\d+) instructions checked, (\d+) with a broken chain")


def machine_of(program):
    with open(program, "rb") as f:
        header = f.read(64)
    number = struct.unpack_from("<H", header, 18)[0]
    if header[:4] != b"\x7fELF" or number not in MACHINES:
        sys.exit(f"chain_check: {program} is no program for "
                 + ", ".join(m[0] for m in MACHINES.values()))
    return MACHINES[number]


def segments(program):
    """(where the segment that begins the file is linked, the alignment of the thread
    variables' segment)."""
    with open(program, "rb") as f:
        data = f.read(1 << 16)
    phoff = struct.unpack_from("<Q", data, 32)[0]
    size, count = struct.unpack_from("<HH", data, 54)
    start, tls_align = None, 1
    for i in range(count):
        kind, _, offset, address = struct.unpack_from("<IIQQ", data, phoff + i * size)
        if kind == 1 and offset == 0:  # PT_LOAD
            start = address
        if kind == 7:  # PT_TLS
            tls_align = struct.unpack_from("<Q", data, phoff + i * size + 48)[0]
    if start is None:
        sys.exit(f"chain_check: {program} loads no segment from its start")
    return start, tls_align


def symbols(nm, program):
    """{demangled name: address}"""
    out = subprocess.run([nm, "-C", "--defined-only", program], capture_output=True, text=True,
                         check=True).stdout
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


def run_checked(emulator, program, arguments, *, nm, cc, register_scheme, start, environment=None):
    """Runs the program with its arguments under the emulator and the chain plugin, checked
    from the first instruction of the function whose demangled name matches `start` (called
    with the argument count and vector) to the report: (the plugin's result, the finished
    run)."""
    program = os.path.realpath(program)
    _, chain, sp, argument, thread, control_block = machine_of(program)
    table = symbols(nm, program)
    linked_at, tls_align = segments(program)
    anonymous = r"(\(anonymous namespace\)::)?"
    tls = control_block + (-control_block) % tls_align
    addresses = {
        "start": symbol(table, start),
        "stop": symbol(table, r"platform::" + anonymous + r"on_interrupt\(.*\)"),
        "report": symbol(table, r"zeph_stack_print\(long\)"),
        "top": tls + symbol(table, "top_context"),
        "output": tls + symbol(table, "zeph_in_output"),
        "foreign": tls + symbol(table, "zeph_in_foreign"),
        "codes": symbol(table, "src_entry_count"),
        "elf": linked_at,
    }
    with tempfile.TemporaryDirectory() as scratch:
        plugin = os.path.join(scratch, "chain_plugin.so")
        subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", plugin,
                        os.path.join(HERE, "chain_plugin.c")], check=True)
        result = os.path.join(scratch, "result")
        # qemu splits the plugin's arguments at commas, and takes a double one for one.
        settings = [plugin] + [f"{k}={v:x}" for k, v in addresses.items()] + [
            f"program={program}", f"result={result}", f"argc={1 + len(arguments)}",
            f"register={int(register_scheme)}", f"chain={chain}", f"sp={sp}",
            f"argument={argument}", f"thread={thread}"]
        run = subprocess.run(emulator + ["-plugin", ",".join(s.replace(",", ",,")
                                                            for s in settings),
                                         program] + arguments,
                             capture_output=True, env=environment)
        try:
            with open(result) as f:
                found = f.read()
        except OSError:
            found = "the emulator wrote no result\n"
    return found, run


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
    emulator, program = argv[:-1], argv[-1]
    start = r"(\(anonymous namespace\)::)?traced_operations\(int, char\*\*\)"
    found, run = run_checked(emulator, program, [], nm=nm, cc=cc,
                             register_scheme=register_scheme, start=start)
    print(found, end="")
    checked = RESULT.match(found)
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
