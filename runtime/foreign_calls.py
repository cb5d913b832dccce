"""Refuses a program on the register scheme of trace records whose traced code and foreign
code meet other than through FOREIGN and FOREIGN_ENTRY (runtime/zeph.h).

On that scheme the chain lives in a register (r15, x28 or s11) that code built without the
scheme (the C library, C files, other libraries) may use for itself until it returns: an
interrupt there would find the register holding something else. So traced code calls foreign
code only through FOREIGN, whose call stands in a function named zeph_foreign that publishes
the chain around it, and foreign code calls traced code only at functions that begin with
FOREIGN_ENTRY. This reads the linked program: the linker's map tells which code was built with
the scheme (its objects carry a section .zeph_register), objdump's disassembly where each call
and jump goes, and the program's section .zeph_entries where each FOREIGN_ENTRY stands. It
refuses
  - a call or jump from code built with the scheme out of it: straight (through the PLT, or to
    a function of another object), through the GOT, or through a function pointer, which may
    lead anywhere; unless it stands in a zeph_foreign function or a caller known to be safe;
  - a direct call from code built without the scheme to a function that keeps trace records
    (uses the chain register, or calls a function that does) and does not begin with
    FOREIGN_ENTRY.
A call through a pointer from foreign code into traced code (a callback given to the C
library) cannot be told from the program; the README says what such a callback must do.

  foreign_calls.py [--objdump P] [--addr2line P] --map MAP [--remove-refused] PROGRAM
      exit status 0 when the program keeps the rule; otherwise 1, each call site named by its
      file and line, and with --remove-refused the program removed
  foreign_calls.py --expect FUNCTION [...] --map MAP PROGRAM
      exit status 0 when the calls refused are exactly those made in the FUNCTIONs (planted
      calls, to show that each kind is seen)
"""

import os
import re
import struct
import subprocess
import sys

# The function whose instances make the calls FOREIGN wraps (mangled).
FOREIGN_FUNCTION = "_Z12zeph_foreignI"
# Callers whose calls out need no publishing, with the reason.
SAFE_CALLERS = {
    "_ZN8platform5fputcEc": "print_char's byte: while it is written the handler only notes an "
                            "interrupt, for print_char to report from its own record",
    "_ZN8platform12_GLOBAL__N_112on_interruptEiP9siginfo_tPv":
        "the SIGINT handler, which takes the chain from the interrupted registers",
}
# Callees that need no publishing, with the reason.
SAFE_CALLEES = {
    "_Unwind_Resume": "reached only while an exception unwinds through traced code, which the "
                      "README rules out on this scheme",
}
# Callers whose calls through a function pointer run traced code.
TRACED_BLOCKS = {
    "_ZN6STRING3tmpENS_12buffer_blockE": "runs the block it lends a buffer to (PRINT)",
}

# Per machine (ELF e_machine): the chain register as the disassembly names it, the branches
# whose target is written in the instruction, and those that go through a register.
MACHINES = {
    62: ("x86-64", re.compile(r"%r15[dwb]?\b"),
         re.compile(r"^(call|jmp|j[a-z]{1,3})[lqw]?$"), None),
    183: ("aarch64", re.compile(r"\b[xw]28\b"),
          re.compile(r"^(bl|b|b\.\w+|cbn?z|tbn?z)$"), re.compile(r"^(blr|br)\w*$")),
    243: ("riscv64", re.compile(r"\bs11\b"),
          re.compile(r"^(jal|j|call|tail|b(eq|ne|lt|ge|ltu|geu|gt|le|gtu|leu)z?)$"),
          re.compile(r"^(jalr|jr)$")),
}

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"\b([0-9a-f]+) <([^>]+)>")
PREFIXES = {"notrack", "bnd", "rex.W", "cs", "ds"}


def machine_of(program):
    with open(program, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or header[5] != 1:
        sys.exit(f"foreign_calls: {program} is not a little-endian ELF program")
    number = struct.unpack("<H", header[18:20])[0]
    if number not in MACHINES:
        sys.exit(f"foreign_calls: no chain register on ELF machine {number}")
    return MACHINES[number]


def read_map(path):
    """(input sections as (name, start, size, object), objects built with the scheme) from a
    GNU ld map file."""
    sections, marked = [], set()
    with open(path, errors="replace") as f:
        lines = f.read().split("\n")
    try:
        lines = lines[lines.index("Linker script and memory map"):]
    except ValueError:
        sys.exit(f"foreign_calls: {path} is no GNU linker map")
    pending = None
    for line in lines:
        if pending is not None:
            found = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$", line)
            if found:
                sections.append((pending, int(found.group(1), 16), int(found.group(2), 16),
                                 found.group(3).strip()))
            pending = None
            continue
        found = re.match(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+))?$", line)
        if not found:
            continue
        if found.group(2) is None:
            pending = found.group(1)
        else:
            sections.append((found.group(1), int(found.group(2), 16), int(found.group(3), 16),
                             found.group(4).strip()))
    for name, _, _, obj in sections:
        if name == ".zeph_register":
            marked.add(obj)
    return sections, marked


def scheme_ranges(sections, marked):
    return sorted((start, start + size) for name, start, size, obj in sections
                  if obj in marked and size > 0 and (name == ".text" or name.startswith(".text.")))


def inside(ranges, address):
    lo, hi = 0, len(ranges)
    while lo < hi:
        mid = (lo + hi) // 2
        if ranges[mid][1] <= address:
            lo = mid + 1
        else:
            hi = mid
    return lo < len(ranges) and ranges[lo][0] <= address


def disassemble(objdump, program):
    """[(start, name, [(address, mnemonic, operands)])] of every function, in address order."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", program], capture_output=True,
                         text=True, errors="replace", check=True).stdout
    functions = []
    for line in out.splitlines():
        found = FUNCTION.match(line)
        if found:
            functions.append((int(found.group(1), 16), found.group(2), []))
            continue
        found = INSTRUCTION.match(line)
        if found and functions:
            words = (found.group(2) + " " + found.group(3)).split(None, 1)
            while words and words[0] in PREFIXES:
                words = words[1].split(None, 1) if len(words) > 1 else []
            if words:
                functions[-1][2].append((int(found.group(1), 16), words[0],
                                         words[1] if len(words) > 1 else ""))
    return functions


def entry_marks(objdump, program):
    """The addresses the program's FOREIGN_ENTRYs stand at."""
    r = subprocess.run([objdump, "-s", "-j", ".zeph_entries", program], capture_output=True,
                       text=True, errors="replace")
    data = b""
    for line in r.stdout.splitlines():
        found = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if found:
            data += bytes.fromhex(found.group(1).replace(" ", ""))
    return [struct.unpack_from("<Q", data, i)[0] for i in range(0, len(data) - 7, 8)]


def got_ranges(objdump, program):
    """The address ranges of the program's GOT."""
    out = subprocess.run([objdump, "-h", program], capture_output=True, text=True,
                         errors="replace", check=True).stdout
    ranges = []
    for line in out.splitlines():
        found = re.match(r"^\s*\d+\s+(\.got\S*)\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if found:
            start = int(found.group(3), 16)
            ranges.append((start, start + int(found.group(2), 16)))
    return sorted(ranges)


def branch(machine, mnemonic, operands, in_got=lambda address: False):
    """("direct", target address, target name) or ("indirect", None, what the pointer is), or
    None when the instruction does not leave for another place. in_got tells whether a memory
    operand's address is a slot of the GOT."""
    _, _, direct, through_register = machine
    if machine[0] == "x86-64":
        if not direct.match(mnemonic) or mnemonic.startswith("jmpf"):
            return None
        if operands.startswith("*"):
            slot = TARGET.search(operands)
            if slot and in_got(int(slot.group(1), 16)):
                return "indirect", None, plain_name(slot.group(2)) + " (through the GOT)"
            if slot:
                return "indirect", None, f"a function pointer at {plain_name(slot.group(2))}"
            return "indirect", None, f"a function pointer ({operands.split('#')[0].strip()})"
    elif through_register.match(mnemonic):
        target = TARGET.search(operands)  # riscv: jalr after auipc, its target worked out
        if target:
            return "direct", int(target.group(1), 16), target.group(2)
        return "indirect", None, f"a function pointer ({operands.split('#')[0].strip()})"
    elif not direct.match(mnemonic):
        return None
    target = TARGET.search(operands)
    if not target:
        return None
    return "direct", int(target.group(1), 16), target.group(2)


def plain_name(symbol):
    """A callee as the source names it: printf for printf@plt and printf@GLIBC_2.2.5."""
    return re.sub(r"\+0x[0-9a-f]+$", "", symbol).split("@")[0]


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def refusals(machine, functions, ranges, entries, in_got=lambda address: False):
    """[(address of the call, caller, callee, what is wrong)] of the calls the rule refuses."""
    register = machine[1]
    starts = {start: name for start, name, _ in functions}
    in_scheme = {start: inside(ranges, start) for start, _, _ in functions}
    ordered = sorted(starts)

    def function_at(address):
        lo, hi = 0, len(ordered)
        while lo < hi:
            mid = (lo + hi) // 2
            if ordered[mid] <= address:
                lo = mid + 1
            else:
                hi = mid
        return ordered[lo - 1] if lo else None

    marked = {function_at(address) for address in entries}
    branches = {start: [(address, branch(machine, mnemonic, ops, in_got))
                        for address, mnemonic, ops in code]
                for start, _, code in functions}
    # Where each function goes straight, outside itself.
    goes_to = {start: {function_at(b[1]) for _, b in found if b and b[0] == "direct"}
               - {start, None} for start, found in branches.items()}
    # The functions that keep records: those that use the chain register, and those that call
    # one of them straight that does not begin with FOREIGN_ENTRY.
    traced = {start for start, _, code in functions
              if in_scheme[start] and any(register.search(ops) for _, _, ops in code)}
    changed = True
    while changed:
        changed = False
        for start in starts:
            if in_scheme[start] and start not in traced and goes_to[start] & (traced - marked):
                traced.add(start)
                changed = True
    # The code built without the scheme that provably leaves the register alone: functions of
    # the program (the compiler's helpers from libgcc, such as __clzdi2 where the machine has no
    # instruction for it) that never name the register, go through no pointer, and go straight
    # only to functions of the same kind.
    alone = {start for start, _, code in functions
             if not in_scheme[start] and not any(register.search(ops) for _, _, ops in code)
             and not any(b and b[0] == "indirect" for _, b in branches[start])}
    changed = True
    while changed:
        changed = False
        for start in list(alone):
            if not goes_to[start] <= alone:
                alone.discard(start)
                changed = True
    found = []
    for start, name, _ in functions:
        if in_scheme[start]:
            if name.startswith(FOREIGN_FUNCTION) or name in SAFE_CALLERS:
                continue
            for address, b in branches[start]:
                if b is None:
                    continue
                kind, target, what = b
                if kind == "direct" and (inside(ranges, target) or function_at(target) in alone):
                    continue
                if kind == "indirect" and name in TRACED_BLOCKS:
                    continue
                callee = plain_name(what) if kind == "direct" else what
                if callee in SAFE_CALLEES:
                    continue
                found.append((address, name, callee, "foreign"))
        else:
            for address, b in branches[start]:
                if (b and b[0] == "direct" and b[1] in traced and b[1] not in marked
                        and b[1] != start):
                    found.append((address, name, starts[b[1]], "entry"))
    return found


def call_sites(addr2line, program, addresses):
    """{address: "file:line", followed by where it is inlined} as the program's line tables
    tell them; none where they do not."""
    if not addresses:
        return {}
    r = subprocess.run([addr2line, "-a", "-f", "-i", "-C", "-e", program]
                       + [f"{a:#x}" for a in addresses], capture_output=True, text=True,
                       errors="replace")
    # addr2line -a -f -i: the address, then (function, file:line) pairs, innermost first.
    sites, current, pair = {}, None, []
    for line in r.stdout.splitlines():
        if re.match(r"^0x[0-9a-f]+$", line):
            current = int(line, 16)
            sites[current], pair = [], []
            continue
        pair.append(line)
        if len(pair) == 2:
            sites[current].append((pair[0], re.sub(r" \(discriminator \d+\)$", "", pair[1])))
            pair = []
    # The call as the program's own source writes it: the innermost place outside the system's
    # headers (a call that std::vector makes is named where the program uses the vector).
    described = {}
    for address, places in sites.items():
        known = [p for _, p in places if not p.startswith("??")]
        own = [p for p in known if not p.startswith("/usr/")] or known
        if own:
            described[address] = own[0] + "".join(f" (inlined at {p})" for p in own[1:3])
    return described


def main(argv):
    objdump, addr2line, map_path, remove = "objdump", "addr2line", None, False
    expected = set()
    args = list(argv)
    program = None
    while args:
        a = args.pop(0)
        if a == "--objdump":
            objdump = args.pop(0)
        elif a == "--addr2line":
            addr2line = args.pop(0)
        elif a == "--map":
            map_path = args.pop(0)
        elif a == "--expect":
            expected.add(args.pop(0))
        elif a == "--remove-refused":
            remove = True
        elif program is None:
            program = a
        else:
            sys.exit(__doc__)
    if program is None or map_path is None:
        sys.exit(__doc__)
    machine = machine_of(program)
    sections, marked = read_map(map_path)
    ranges = scheme_ranges(sections, marked)
    functions = disassemble(objdump, program)
    if not ranges or not any(inside(ranges, start) for start, _, _ in functions):
        sys.exit(f"foreign_calls: {program}: no code built with the register scheme is named "
                 "in it (a stripped program cannot be checked)")
    got = got_ranges(objdump, program)
    found = refusals(machine, functions, ranges, entry_marks(objdump, program),
                     lambda address: inside(got, address))
    callers = demangle([caller for _, caller, _, _ in found])
    callees = demangle([callee for _, _, callee, _ in found])
    sites = call_sites(addr2line, program, sorted({a for a, _, _, _ in found}))
    for (address, _, _, kind), caller, callee in zip(found, callers, callees):
        where = sites.get(address) or f"{os.path.basename(program)}+{address:#x}"
        if kind == "foreign":
            print(f"{where}: {caller} calls {callee} without FOREIGN")
        else:
            print(f"{where}: {caller}, built without the register scheme, calls {callee}, which "
                  "keeps trace records and does not begin with FOREIGN_ENTRY")
    seen = {caller.split("(")[0] for caller in callers}
    if expected:
        if seen != expected:
            print(f"foreign_calls: expected the calls of exactly {sorted(expected)}, found those "
                  f"of {sorted(seen)}")
        return 0 if seen == expected else 1
    if found:
        print(f"foreign_calls: {program} refused: on the register scheme of trace records, an "
              "interrupt at one of these calls could find the chain register in use by code "
              "built without it. Write each call as FOREIGN(call), begin each traced function "
              "that foreign code calls with FOREIGN_ENTRY, or configure with "
              "-DZEPH_SCHEME=barrier.")
        if remove:
            os.remove(program)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
