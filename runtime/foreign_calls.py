"""Refuses a program on the register scheme of trace records whose traced code and foreign
code meet other than through FOREIGN and FOREIGN_ENTRY (runtime/zeph.h).

On that scheme the chain lives in a register (r15, x28 or s11) that code built without the
scheme (the C library, C files, other libraries) may use for itself until it returns: an
interrupt there would find the register holding something else. So traced code calls foreign
code only through FOREIGN, whose call stands in a function named zeph_foreign that publishes
the chain around it, and foreign code calls traced code only at functions that begin with
FOREIGN_ENTRY. This reads the linked program: the linker's map tells which code was built with
the scheme (its objects carry a section .zeph_register), objdump's disassembly where each call
and jump goes and which addresses the code and the data hold, the program's section
.zeph_entries where each FOREIGN_ENTRY stands, and .zeph_register_code the runtime's own
instructions that name the register. It refuses
  - a call or jump from code built with the scheme out of it: straight (through the PLT, or to
    a function of another object), through the GOT, or through a function pointer, which may
    lead anywhere; unless it stands in a zeph_foreign function or a caller known to be safe;
  - a FOREIGN_ENTRY that is not the first thing its function does: code before it that names
    the register or branches (the mark written after ENTER, or inlined from a helper);
  - a function that keeps trace records (names the register, or calls a function that does and
    does not begin with FOREIGN_ENTRY) which foreign code may call, and which does not begin
    with FOREIGN_ENTRY: called straight from code built without the scheme, or whose address
    the program's code or data hold (a callback, a signal handler, a thread's start, a
    constructor run from .init_array);
  - an instruction of code built with the scheme that names the register and is not one of the
    runtime's own (inline asm that writes it);
  - a call of longjmp from code built with the scheme, or from any code of the program where
    foreign code may call back into traced code: it would leave traced frames without popping
    their records.
An address of traced code that the program does not hold but makes at run time (dlsym's) is
left to the rules of docs/tracing.md.

  foreign_calls.py [--objdump P] [--addr2line P] --map MAP [--remove-refused] PROGRAM
      exit status 0 when the program keeps the rule; otherwise 1, each place named by its file
      and line with how to write it instead, and with --remove-refused the program removed
  foreign_calls.py --expect FUNCTION [...] --map MAP PROGRAM
      exit status 0 when the calls refused are exactly those made in the FUNCTIONs (planted
      calls, to show that each kind is seen)
"""

import os
import re
import struct
import subprocess
import sys
from typing import NamedTuple, Optional

# The function whose instances make the calls FOREIGN wraps (mangled).
FOREIGN_FUNCTION = "_Z12zeph_foreignI"
# Callers whose calls out need no publishing, with the reason.
SAFE_CALLERS = {
    "_ZN8platform5fputcEc": "print_char's byte: while it is written the handler only notes an "
                            "interrupt, and reads the chain from print_char's record",
    "_ZN8platform12_GLOBAL__N_112on_interruptEiP9siginfo_tPv":
        "the SIGINT handler, which takes the chain from the interrupted registers",
    "__wrap__Unwind_Resume": "publishes the chain before the unwinder runs (zeph_unwind.cpp)",
}
# Traced functions that code built without the scheme may call straight, with the reason.
RUNTIME_ENTRIES = {
    "__wrap__Unwind_Resume": "a landing pad of foreign code calls it with the chain in memory "
                             "already, and it publishes nothing",
}
# Callers whose calls through a function pointer run traced code.
TRACED_BLOCKS = {
    "_ZN6STRING3tmpENS_12buffer_blockE": "runs the block it lends a buffer to (PRINT)",
}
# Traced functions whose address the runtime takes for calls that never come from foreign code,
# as patterns of their names, with the reason.
RUNTIME_POINTERS = {
    r"_ZN5PRINTI.*E16append_and_printEPKvR13STRING_BUFFER":
        "the block PRINT lends a buffer to, called by STRING tmp alone",
    r"_ZN12_GLOBAL__N_116interrupt_signalEiPv":
        "the SIGINT handler's, which sets the register from the interrupted context first",
}
# The calls that leave frames without returning through them.
LONG_JUMPS = {"longjmp", "_longjmp", "siglongjmp", "__longjmp_chk", "__libc_longjmp",
              "__libc_siglongjmp"}
# The sections whose words are addresses only by accident, or not the program's.
NOT_DATA = re.compile(r"^\.(eh_frame|gcc_except_table|dyn|rela|rel\.|gnu|note|interp|hash|"
                      r"comment|debug|zeph|symtab|strtab|shstrtab|tbss)")



class Machine(NamedTuple):
    name: str
    register: str  # the chain register
    names_register: re.Pattern  # the register as the disassembly names it
    direct: re.Pattern  # the branches whose target is written in the instruction
    through_register: Optional[re.Pattern]  # those that go through a register
    returns: re.Pattern


# Per machine (ELF e_machine).
MACHINES = {
    62: Machine("x86-64", "r15", re.compile(r"%r15[dwb]?\b"),
                re.compile(r"^(call|jmp|j[a-z]{1,3})[lqw]?$"), None,
                re.compile(r"^(ret|iret)[lqw]?$")),
    183: Machine("aarch64", "x28", re.compile(r"\b[xw]28\b"),
                 re.compile(r"^(bl|b|b\.\w+|cbn?z|tbn?z)$"), re.compile(r"^(blr|br)\w*$"),
                 re.compile(r"^(ret|eret)\w*$")),
    243: Machine("riscv64", "s11", re.compile(r"\bs11\b"),
                 re.compile(r"^(jal|j|call|tail|b(eq|ne|lt|ge|ltu|geu|gt|le|gtu|leu)z?)$"),
                 re.compile(r"^(jalr|jr)$"), re.compile(r"^(ret|mret|sret)$")),
}

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"\b([0-9a-f]+) <([^>]+)>")
PREFIXES = {"notrack", "bnd", "rex.W", "cs", "ds"}


def elf_header(program):
    """(machine, ELF type: 2 for a program at fixed addresses, 3 for a position-independent
    one)."""
    with open(program, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or header[5] != 1:
        sys.exit(f"foreign_calls: {program} is not a little-endian ELF program")
    kind, number = struct.unpack("<HH", header[16:20])
    if number not in MACHINES:
        sys.exit(f"foreign_calls: no chain register on ELF machine {number}")
    return MACHINES[number], kind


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


def section_words(objdump, program, name):
    """The 64-bit words of a section of the program, as objdump -s shows it."""
    r = subprocess.run([objdump, "-s", "-j", name, program], capture_output=True, text=True,
                       errors="replace")
    data = b""
    for line in r.stdout.splitlines():
        found = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if found:
            data += bytes.fromhex(found.group(1).replace(" ", ""))
    return [struct.unpack_from("<Q", data, i)[0] for i in range(0, len(data) - 7, 8)]


def section_headers(objdump, program):
    """[(name, start, size, file offset, flags)] of the program's sections."""
    out = subprocess.run([objdump, "-h", "-w", program], capture_output=True, text=True,
                         errors="replace", check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)"
                     r"\s+\S+\s*(.*)$", line)
        if m:
            found.append((m.group(1), int(m.group(3), 16), int(m.group(2), 16),
                          int(m.group(4), 16), m.group(5)))
    return found


def got_ranges(sections):
    """The address ranges of the program's GOT."""
    return sorted((start, start + size) for name, start, size, _, _ in sections
                  if name.startswith(".got"))


# The runtime's tables, whose words are positions and texts.
RUNTIME_TABLES = ("__src", "trace")


def data_references(objdump, program, kind, sections, symbol_table):
    """[(section name, address)] of the addresses the program's data holds: in a
    position-independent program those its dynamic relocations write, in one at fixed
    addresses every aligned word of its data but the runtime's tables."""
    data = [(name, start, size, offset) for name, start, size, offset, flags in sections
            if "ALLOC" in flags and "CODE" not in flags and "THREAD_LOCAL" not in flags
            and not NOT_DATA.match(name)]

    def section_of(address):
        for name, start, size, _ in data:
            if start <= address < start + size:
                return name
        return None

    found = []
    if kind == 3:
        out = subprocess.run([objdump, "-R", program], capture_output=True, text=True,
                             errors="replace").stdout
        for line in out.splitlines():
            m = re.match(r"^([0-9a-f]+)\s+(\S+)\s+(\S+)$", line)
            if not m or section_of(int(m.group(1), 16)) is None:
                continue
            value = m.group(3)
            target = None
            if value.startswith("*ABS*+0x"):
                target = int(value[len("*ABS*+"):], 16)
            else:
                symbol = re.match(r"^([^+@]+)(?:@\S*)?(?:\+0x([0-9a-f]+))?$", value)
                if symbol and symbol.group(1) in symbol_table:
                    target = symbol_table[symbol.group(1)][0] + int(symbol.group(2) or "0", 16)
            if target is not None:
                found.append((section_of(int(m.group(1), 16)), target))
        return found
    tables = [symbol_table[t] for t in RUNTIME_TABLES if t in symbol_table]
    with open(program, "rb") as f:
        contents = f.read()
    for name, start, size, offset in data:
        if name in (".bss", ".sbss", ".tbss"):
            continue
        for i in range((-start) % 8, size - 7, 8):
            if not any(t <= start + i < t + n for t, n in tables):
                found.append((name, struct.unpack_from("<Q", contents, offset + i)[0]))
    return found


def symbols(objdump, program):
    """{name: (address, size)} of the program's defined symbols."""
    out = subprocess.run([objdump, "-t", program], capture_output=True, text=True,
                         errors="replace").stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) .{7} (\S+)\s+([0-9a-f]+)\s+(?:\S+\s+)?(\S+)$", line)
        if m and m.group(2) != "*UND*":
            found.setdefault(m.group(4), (int(m.group(1), 16), int(m.group(3), 16)))
    return found


def branch(machine, mnemonic, operands, in_got=lambda address: False):
    """("direct", target address, target name) or ("indirect", None, what the pointer is), or
    None when the instruction does not leave for another place. in_got tells whether a memory
    operand's address is a slot of the GOT."""
    direct, through_register = machine.direct, machine.through_register
    if machine.name == "x86-64":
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


# The instructions whose first operand is no register they write: stores, compares, branches.
KEEPS_FIRST = {
    "aarch64": re.compile(r"^(st\w*|cmp|cmn|tst|ccmp|ccmn|fcmp\w*|prfm|b|b\.\w+|bl|blr|br|cbn?z|"
                          r"tbn?z|ret|msr|nop|hint|dmb|dsb|isb|svc)$"),
    "riscv64": re.compile(r"^(s[bhwd]|fs[wd]|b[a-z]*|j|jr|ret|fence.*|ecall|ebreak)$"),
}


def code_references(machine, kind, code):
    """[(address of the instruction, address it takes)] of the addresses an instruction that
    is no branch computes: x86-64's rip-relative operands and aarch64's adr, which objdump
    works out; aarch64's adrp and riscv64's auipc pairs, followed here register by register
    (objdump pairs riscv64's across other writes); and in a program at fixed addresses
    riscv64's lui pairs and x86-64's immediates."""
    found = []
    pages = {}
    for address, mnemonic, operands in code:
        if branch(machine, mnemonic, operands) is not None:
            continue
        comment = "//" if machine.name == "aarch64" else "#"  # aarch64's # begins a number
        words = [w.strip() for w in operands.split(comment)[0].split(",")]
        if machine.name == "riscv64":
            # lui makes an address only in a program at fixed addresses; elsewhere a number.
            upper = {"auipc": address, "lui": 0 if kind == 2 else None}.get(mnemonic)
            low = re.match(r"^-?\d+$", words[2]) if len(words) == 3 else None
            if mnemonic in ("add", "addi", "mv") and (low or mnemonic == "mv"):
                if words[1] in pages:
                    found.append((address, pages[words[1]] + (int(low.group(0)) if low else 0)))
            if words and not KEEPS_FIRST["riscv64"].match(mnemonic):
                pages.pop(words[0], None)
            if upper is not None and len(words) == 2:
                value = int(words[1], 16)
                pages[words[0]] = upper + ((value ^ 0x80000) - 0x80000 << 12)
            continue
        if machine.name == "aarch64":
            registers = [re.sub(r"^[wx](\d+)$", r"x\1", w) for w in words]
            low = re.match(r"^#0x([0-9a-f]+)$", words[2]) if len(words) == 3 else None
            if mnemonic == "add" and low and registers[1] in pages:
                found.append((address, pages[registers[1]] + int(low.group(1), 16)))
            if registers and not KEEPS_FIRST["aarch64"].match(mnemonic):
                pages.pop(registers[0], None)
            page = re.match(r"^([0-9a-f]+)\b", words[1]) if len(words) > 1 else None
            if mnemonic == "adrp" and page:
                pages[registers[0]] = int(page.group(1), 16)
            if mnemonic == "adr":
                found += [(address, int(t.group(1), 16)) for t in TARGET.finditer(operands)]
            continue
        for target in TARGET.finditer(operands):
            found.append((address, int(target.group(1), 16)))
        if machine.name == "x86-64" and kind == 2:
            for value in re.findall(r"\$0x([0-9a-f]+)", operands):
                found.append((address, int(value, 16)))
    return found


def plain_name(symbol):
    """A callee as the source names it: printf for printf@plt and printf@GLIBC_2.2.5."""
    return re.sub(r"\+0x[0-9a-f]+$", "", symbol).split("@")[0]


def demangle(names):
    """The names as the source writes them, one for each, an empty one left empty."""
    given = [name for name in names if name]
    if not given:
        return list(names)
    out = iter(subprocess.run(["c++filt"], input="\n".join(given) + "\n", capture_output=True,
                              text=True, check=True).stdout.splitlines())
    return [next(out) if name else "" for name in names]


class Program:
    """The linked program as the rule sees it: its functions, which of them were built with
    the scheme, where they go, which keep trace records and which begin with FOREIGN_ENTRY."""

    def __init__(self, machine, functions, ranges, entries, runtime_code,
                 in_got=lambda address: False):
        self.machine = machine
        self.functions = functions
        self.ranges = ranges
        self.entries = entries
        self.runtime_code = sorted(runtime_code)
        self.starts = {start: name for start, name, _ in functions}
        self.code = {start: code for start, _, code in functions}
        self.in_scheme = {start: inside(ranges, start) for start, _, _ in functions}
        self.ordered = sorted(self.starts)
        self.branches = {start: [(address, branch(machine, mnemonic, ops, in_got))
                                 for address, mnemonic, ops in code]
                         for start, _, code in functions}
        # Where each function goes straight, outside itself.
        self.goes_to = {start: {self.function_at(b[1]) for _, b in found
                                if b and b[0] == "direct"} - {start, None}
                        for start, found in self.branches.items()}
        self.marked, self.misplaced = self.entry_marks()
        self.traced = self.traced_functions()

    def function_at(self, address):
        lo, hi = 0, len(self.ordered)
        while lo < hi:
            mid = (lo + hi) // 2
            if self.ordered[mid] <= address:
                lo = mid + 1
            else:
                hi = mid
        return self.ordered[lo - 1] if lo else None

    def names_register(self, operands):
        return self.machine.names_register.search(operands) is not None

    def leaves(self, mnemonic, operands):
        return (branch(self.machine, mnemonic, operands) is not None
                or self.machine.returns.match(mnemonic) is not None)

    def entry_marks(self):
        """(the functions whose FOREIGN_ENTRY stands at their start, [(mark, function)] of the
        others): before a mark at the start nothing names the register or branches."""
        marked, misplaced = set(), []
        for mark in self.entries:
            start = self.function_at(mark)
            if start is None:
                continue
            before = [(m, ops) for address, m, ops in self.code[start] if address < mark]
            if any(self.names_register(ops) or self.leaves(m, ops) for m, ops in before):
                misplaced.append((mark, start))
            else:
                marked.add(start)
        return marked, misplaced

    def traced_functions(self):
        """The functions that keep records: those that name the chain register, and those that
        call one of them straight that does not begin with FOREIGN_ENTRY."""
        traced = {start for start, _, code in self.functions
                  if self.in_scheme[start] and any(self.names_register(ops) for _, _, ops in code)}
        changed = True
        while changed:
            changed = False
            for start in self.starts:
                if (self.in_scheme[start] and start not in traced
                        and self.goes_to[start] & (traced - self.marked)):
                    traced.add(start)
                    changed = True
        return traced

    def first_traced_step(self, start):
        """The first instruction of a traced function that uses the register or calls traced
        code: where its source keeps records."""
        for (address, _, ops), (_, b) in zip(self.code[start], self.branches[start]):
            if self.names_register(ops):
                return address
            if b and b[0] == "direct" and b[1] in self.traced and b[1] not in self.marked:
                return address
        return start

    def alone(self):
        """The code built without the scheme that provably leaves the register alone:
        functions of the program (the compiler's helpers from libgcc, such as __clzdi2 where
        the machine has no instruction for it) that never name the register, go through no
        pointer, and go straight only to functions of the same kind."""
        alone = {start for start, _, code in self.functions
                 if not self.in_scheme[start]
                 and not any(self.names_register(ops) for _, _, ops in code)
                 and not any(b and b[0] == "indirect" for _, b in self.branches[start])}
        changed = True
        while changed:
            changed = False
            for start in list(alone):
                if not self.goes_to[start] <= alone:
                    alone.discard(start)
                    changed = True
        return alone

    def foreign_calls(self):
        """[(address, caller, callee, "foreign" | "entry")]: calls out of the scheme other than
        through FOREIGN, and calls from code built without the scheme straight into traced code
        without FOREIGN_ENTRY."""
        alone = self.alone()
        found = []
        for start, name, _ in self.functions:
            if self.in_scheme[start]:
                if name.startswith(FOREIGN_FUNCTION) or name in SAFE_CALLERS:
                    continue
                for address, b in self.branches[start]:
                    if b is None:
                        continue
                    kind, target, what = b
                    if kind == "direct" and (inside(self.ranges, target)
                                             or self.function_at(target) in alone):
                        continue
                    if kind == "indirect" and name in TRACED_BLOCKS:
                        continue
                    callee = plain_name(what) if kind == "direct" else what
                    if callee in LONG_JUMPS:
                        continue  # refused as a long jump
                    found.append((address, name, callee, "foreign"))
            else:
                for address, b in self.branches[start]:
                    if (b and b[0] == "direct" and b[1] in self.traced and b[1] not in self.marked
                            and b[1] != start and self.starts[b[1]] not in RUNTIME_ENTRIES):
                        found.append((address, name, self.starts[b[1]], "entry"))
        return found

    def misplaced_entries(self):
        """[(address, function, "", "misplaced")] of each FOREIGN_ENTRY not at its function's
        start."""
        return [(mark, self.starts[start], "", "misplaced") for mark, start in self.misplaced]

    def foreign_pointers(self, code_refs, data_refs):
        """[(address, function, how foreign code reaches it, "pointer")] of the traced functions
        without FOREIGN_ENTRY whose address the program holds, each once: at the first
        instruction that takes it, or where its source keeps records when only data holds it."""
        suspect = {start for start in self.traced
                   if start not in self.marked
                   and not any(m[1] == start for m in self.misplaced)
                   and not any(re.fullmatch(p, self.starts[start]) for p in RUNTIME_POINTERS)}
        found, seen = [], set()
        for address, target in code_refs:
            if target in suspect and target not in seen:
                seen.add(target)
                found.append((address, self.starts[target], "", "pointer"))
        for section, target in data_refs:
            if target in suspect and target not in seen:
                seen.add(target)
                found.append((self.first_traced_step(target), self.starts[target], section,
                              "pointer"))
        return found

    def register_uses(self):
        """[(address, function, "", "register")] of the instructions of code built with the
        scheme that name the register and are not the runtime's own."""
        found = []
        for start, name, code in self.functions:
            if not self.in_scheme[start]:
                continue
            for address, _, ops in code:
                if self.names_register(ops) and not inside(self.runtime_code, address):
                    found.append((address, name, "", "register"))
        return found

    def long_jumps(self):
        """[(address, caller, callee, "long jump")] of the calls of longjmp that may leave
        traced frames: from code built with the scheme, and from any code once foreign code
        can call back into traced code (a function besides main begins with FOREIGN_ENTRY)."""
        callbacks = any(self.starts[start] != "main" for start in self.marked)
        found = []
        for start, name, _ in self.functions:
            if not (self.in_scheme[start] or callbacks):
                continue
            for address, b in self.branches[start]:
                if b and b[0] == "direct" and plain_name(b[2]) in LONG_JUMPS:
                    found.append((address, name, plain_name(b[2]), "long jump"))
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
    # The place as the program's own source writes it: the innermost outside the system's
    # headers and the runtime's (a call that std::vector makes is named where the program uses
    # the vector, FOREIGN_ENTRY where the program writes it); in a static initialiser, the
    # variable's initialiser, not the code it runs.
    described = {}
    for address, places in sites.items():
        known = [(f, p) for f, p in places if not p.startswith("??")]
        own = [(f, p) for f, p in known if not p.startswith("/usr/")
               and not re.search(r"/runtime/zeph(_register)?\.h:", p)] or known
        if own and own[-1][0].startswith("_GLOBAL__sub_I_"):
            own = own[-2:-1] or own
        if own:
            described[address] = own[0][1] + "".join(f" (inlined at {p})" for _, p in own[1:3])
    return described


def describe(kind, caller, callee, register, detail):
    """The line that names what is wrong and how to write it instead."""
    if kind == "foreign":
        return f"{caller} calls {callee} without FOREIGN: write the call as FOREIGN(call)"
    if kind == "entry":
        return (f"{caller}, built without the register scheme, calls {callee}, which keeps "
                f"trace records and does not begin with FOREIGN_ENTRY: begin it with "
                f"FOREIGN_ENTRY")
    if kind == "misplaced":
        return (f"FOREIGN_ENTRY in {caller} does not stand at its start (code before it uses "
                f"the chain register or branches): write it as the first statement of the "
                f"function foreign code calls, before ENTER, in that function itself")
    if kind == "pointer" and detail in (".init_array", ".preinit_array", ".fini_array"):
        when = "after main" if detail == ".fini_array" else "before main"
        if caller.startswith("_GLOBAL__sub_I_"):
            return (f"a static initialiser runs traced code {when}, with nothing to enter it: "
                    f"initialise the variable in main, or from a function that begins with "
                    f"FOREIGN_ENTRY")
        return (f"{caller} runs {when} (from {detail}) and keeps trace records without "
                f"beginning with FOREIGN_ENTRY: begin it with FOREIGN_ENTRY")
    if kind == "pointer":
        where = f"its address is stored in {detail}" if detail else "its address is taken here"
        return (f"{caller} keeps trace records and foreign code may call it ({where}), but it "
                f"does not begin with FOREIGN_ENTRY: begin it with FOREIGN_ENTRY")
    if kind == "register":
        return (f"{caller} uses the chain register {register} outside the runtime (inline "
                f"asm?), where the register scheme keeps the trace chain: use another register")
    return (f"{caller} calls {callee}, which may leave traced frames without popping their "
            f"records: return through them instead")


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
    machine, kind = elf_header(program)
    sections, marked = read_map(map_path)
    ranges = scheme_ranges(sections, marked)
    functions = disassemble(objdump, program)
    if not ranges or not any(inside(ranges, start) for start, _, _ in functions):
        sys.exit(f"foreign_calls: {program}: no code built with the register scheme is named "
                 "in it (a stripped program cannot be checked)")
    headers = section_headers(objdump, program)
    got = got_ranges(headers)
    runtime_code = section_words(objdump, program, ".zeph_register_code")
    if not runtime_code:
        sys.exit(f"foreign_calls: {program}: no list of the runtime's instructions "
                 "(.zeph_register_code): checked once already, or built without this runtime")
    p = Program(machine, functions, ranges, section_words(objdump, program, ".zeph_entries"),
                list(zip(runtime_code[0::2], runtime_code[1::2])),
                lambda address: inside(got, address))
    code_refs = [ref for _, _, code in functions for ref in code_references(machine, kind, code)]
    data_refs = data_references(objdump, program, kind, headers, symbols(objdump, program))
    found = (p.foreign_calls() + p.misplaced_entries() + p.foreign_pointers(code_refs, data_refs)
             + p.register_uses() + p.long_jumps())
    found.sort()
    callers = demangle([caller for _, caller, _, _ in found])
    callees = demangle([callee for _, _, callee, _ in found])
    sites = call_sites(addr2line, program, sorted({a for a, _, _, _ in found}))
    for (address, _, detail, what), caller, callee in zip(found, callers, callees):
        start = p.function_at(address)
        where = sites.get(address) or (f"{os.path.basename(program)} at {p.starts[start]}"
                                       f"+{address - start:#x} (no line tables)")
        print(f"{where}: {describe(what, caller, callee, machine.register, detail)}")
    seen = {caller.split("(")[0] for caller in callers}
    if expected:
        if seen != expected:
            print(f"foreign_calls: expected the calls of exactly {sorted(expected)}, found those "
                  f"of {sorted(seen)}")
        return 0 if seen == expected else 1
    if found:
        print(f"foreign_calls: {program} refused: on the register scheme of trace records, an "
              "interrupt or a failed check there could find the chain register in use by code "
              "built without it, or the chain broken. Write each call as FOREIGN(call), begin "
              "each traced function that foreign code calls with FOREIGN_ENTRY, or configure "
              "with -DZEPH_SCHEME=barrier.")
        if remove:
            os.remove(program)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
