"""Calls from traced code into foreign code must publish the trace chain first.

In the register scheme the chain lives in r15, which foreign code (the C library) may use for
itself until it returns; so traced code calls the C library only through the `platform`
functions of runtime/system_io.cpp, which publish the chain to memory first. This check reads
the disassembly and relocations of the given objects. Each call or jump out of the objects
must stand inside a `platform::` function:
  - through the PLT (or straight, PC-relative) to a function none of the objects defines;
  - through the GOT to such a function, as -fno-plt compiles every call into a library;
  - through a function pointer (a register, or memory that is not a GOT slot of a function the
    objects define), whose target nobody can tell from the objects.
A function pointer that is known to lead to traced code is listed in TRACED_BLOCKS.

  foreign_calls.py OBJECT...                         exit status 0 when every such call publishes
  foreign_calls.py --expect CALLER [...] OBJECT...   exit status 0 when the calls that do not are
                                                     exactly those of the CALLERs (a planted one
                                                     of each kind, to show that each is seen)
"""

import re
import subprocess
import sys

# Callers whose calls through a function pointer run traced code.
TRACED_BLOCKS = {
    "STRING::tmp(STRING::buffer_block)": "runs the block it lends a buffer to (PRINT)",
}

INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(?:(?:notrack|bnd)\s+)?(call|jmp)\w*\s+(.*)$")
RELOCATION = re.compile(r"^\s*[0-9a-f]+: (R_X86_64_\w+)\s+(\S+?)(?:[-+]0x[0-9a-f]+)?$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
DIRECT = {"R_X86_64_PLT32", "R_X86_64_PC32"}
GOT = {"R_X86_64_GOTPCRELX", "R_X86_64_REX_GOTPCRELX", "R_X86_64_GOTPCREL"}


def defined_symbols(objects):
    out = subprocess.run(["nm", "--defined-only"] + objects, capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3}


def calls_out(obj, defined):
    """(calling function, what it calls) of each call or jump that may leave the objects."""
    out = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", obj], capture_output=True,
                         text=True, check=True).stdout
    function = None
    pending = None  # an indirect call or jump, until its relocation (if any) is read
    last_was_call = False
    for line in out.splitlines():
        start = FUNCTION.match(line)
        if start:
            function = start.group(1)
            continue
        relocation = RELOCATION.match(line)
        if relocation:
            kind, symbol = relocation.groups()
            if pending is not None:
                if kind in GOT:
                    if symbol not in defined:
                        yield function, f"{symbol} (through the GOT)"
                else:
                    yield function, f"a function pointer at {symbol}"
                pending = None
            elif (kind in DIRECT and last_was_call and symbol not in defined
                  and not symbol.startswith(".")):  # a section: a part of the objects' code
                yield function, symbol
            continue
        if pending is not None:
            yield function, f"a function pointer ({pending})"
            pending = None
        instruction = INSTRUCTION.match(line)
        last_was_call = instruction is not None
        if instruction and instruction.group(2).startswith("*"):
            operand = instruction.group(2).split("#")[0].strip()
            if "(%rip)" in operand:
                pending = operand  # its relocation says where the pointer is
            else:
                yield function, f"a function pointer ({operand})"
    if pending is not None:
        yield function, f"a function pointer ({pending})"


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def main(argv):
    expected = set()
    while argv[:1] == ["--expect"]:
        expected.add(argv[1])
        argv = argv[2:]
    objects = argv
    defined = defined_symbols(objects)
    calls = [(obj, caller, callee) for obj in objects for caller, callee in calls_out(obj, defined)]
    callers = demangle([caller for _, caller, _ in calls])
    violations = [(obj, caller, callee) for (obj, _, callee), caller in zip(calls, callers)
                  if not caller.startswith("platform::")
                  and not (caller in TRACED_BLOCKS and callee.startswith("a function pointer"))]
    for obj, caller, callee in violations:
        print(f"{obj}: {caller} calls {callee} without publishing the chain")
    print(f"{len(calls)} calls into foreign code, {len(violations)} without publishing")
    seen = {caller.split("(")[0] for _, caller, _ in violations}
    if expected and seen != expected:
        print(f"expected exactly the calls of {sorted(expected)}, found those of {sorted(seen)}")
    return 0 if seen == expected else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
