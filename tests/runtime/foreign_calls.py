"""Calls from traced code into foreign code must publish the trace chain first.

In the register scheme the chain lives in r15, which foreign code (the C library) may use for
itself until it returns; so traced code calls the C library only through the `platform`
functions of runtime/system_io.cpp, which publish the chain to memory first. This check reads
the relocations of the given objects: a call or jump to a function that none of them defines
must stand inside a `platform::` function.

  foreign_calls.py OBJECT...                      exit status 0 when every such call publishes
  foreign_calls.py --expect-violations OBJECT...  exit status 0 when some call does not
"""

import re
import subprocess
import sys


def defined_symbols(objects):
    out = subprocess.run(["nm", "--defined-only"] + objects, capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3}


def foreign_calls(obj, defined):
    """(calling function, called symbol) of each call or jump out of the objects."""
    out = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", obj], capture_output=True,
                         text=True, check=True).stdout
    function = None
    for line in out.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if start:
            function = start.group(1)
            continue
        relocation = re.search(r"R_X86_64_PLT32\s+(\S+?)(?:[-+]0x[0-9a-f]+)?$", line)
        if relocation and relocation.group(1) not in defined:
            yield function, relocation.group(1)


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def main(argv):
    expect_violations = argv[:1] == ["--expect-violations"]
    objects = argv[1:] if expect_violations else argv
    defined = defined_symbols(objects)
    calls = [(obj, caller, callee) for obj in objects
             for caller, callee in foreign_calls(obj, defined)]
    callers = demangle([caller for _, caller, _ in calls])
    violations = [(obj, caller, callee) for (obj, _, callee), caller in zip(calls, callers)
                  if not caller.startswith("platform::")]
    for obj, caller, callee in violations:
        print(f"{obj}: {caller} calls {callee} without publishing the chain")
    print(f"{len(calls)} calls into foreign code, {len(violations)} without publishing")
    return 0 if bool(violations) == expect_violations else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
