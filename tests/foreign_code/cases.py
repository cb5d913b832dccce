"""The programs of one's own of tests/foreign_code, each meeting foreign code one way, held to
what each must do: on the register scheme of trace records, the check of each program once
linked (runtime/foreign_calls.py) refuses it, naming the line of its source and how to write
it instead, or passes it; a program that passes (every program, on the other schemes) runs to
a failed check or an interrupt and exits with status 1, its output whole and its dump the
whole chain down to the failing statement. Under an emulator, on the register scheme, each run
is also held to the chain rule at every instruction (tests/targets/chain_check.py).

  cases.py --scheme SCHEME --programs DIR --maps DIR --preload LIBRARY
           [--check PYTHON OBJDUMP ADDR2LINE] [--nm NM --cc CC] [EMULATOR...]
      exit status 0 when every program does what its row says
"""

import os
import re
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = "tests/foreign_code"
sys.path.insert(0, os.path.join(ROOT, "tests", "targets"))
import chain_check  # noqa: E402

# A record of the library (lib/, runtime/) or more, between the program's own.
LIBRARY = object()
# A dump whose records this row leaves open: the run must only end, with its report.
ANY = None

REQUIRE = "Require assertion violated."
INTERRUPT = "User interrupt."


class Run:
    """A run of a program: its arguments and settings of the preloaded interrupt_at library,
    the output before the dump, the dump's records outermost first (each a text of its source
    line, or LIBRARY; or a tuple of such lists, any of which will do), and the message after
    it; `start`, the function the chain plugin checks from. With `moments`, the run is
    repeated with INTERRUPT_AT_PERSONALITY at 1, 2, ... until it is no longer interrupted: each
    interrupted run's dump must be one of the `moments`, and every one of them must be seen."""

    def __init__(self, arguments, records, message, before="", settings=None, moments=None,
                 start="main"):
        self.arguments = arguments
        self.records = records
        self.message = message
        self.before = before
        self.settings = settings or {}
        self.moments = moments
        self.start = start


class Case:
    """A program, the lines the check refuses it with on the register scheme as (file, a text
    of the line, what the line must say), and its runs once built."""

    def __init__(self, program, refused, runs):
        self.program = program
        self.refused = refused
        self.runs = runs


def entry_runs(*records):
    """The runs of a callback's program: its check fails, or an interrupt comes first."""
    return [Run([], list(records) + ["REQUIRE(n < 2)"], REQUIRE),
            Run(["interrupt"], list(records) + ["AT(FOREIGN(raise_in_use(SIGINT)))"], INTERRUPT)]


CALL_BACK = "AT(FOREIGN(call_back(counted, 2)))"
QSORT = "AT(FOREIGN(std::qsort(values, 5, sizeof values[0], compare)))"
AFTER = "AT(after_catching(1))"
CATCHING = "AT(FOREIGN(run_catching(attempt, 1)))"
ON_SIGNAL = "REQUIRE(signal_number == SIGTERM)"
WHERE = "AT(interrupt(argv[1]))"
MISPLACED = "FOREIGN_ENTRY in .*counted.* does not stand at its start.*write it as the first"
UNMARKED = "does not begin with FOREIGN_ENTRY: begin it with FOREIGN_ENTRY"

CASES = [
    Case("entry", [], entry_runs(CALL_BACK, "AT(count(n))")),
    Case("entry_late", [("entry.cpp", "FOREIGN_ENTRY; // too late", MISPLACED)],
         entry_runs(CALL_BACK, "AT(count(n))")),
    Case("entry_inlined", [("entry.cpp", "FOREIGN_ENTRY; // inlined", MISPLACED)],
         entry_runs(CALL_BACK, "AT(count_entry(n))", "AT(count(n))")),
    Case("unwinding", [], [
        Run([], [AFTER, "REQUIRE(n == 0)"], REQUIRE),
        Run(["interrupt"], [AFTER, "AT(FOREIGN(raise_in_use(SIGINT)))"], INTERRUPT),
        # Interrupted in the unwinder, before and after each landing pad of traced code.
        Run([], [AFTER, "REQUIRE(n == 0)"], REQUIRE,
            moments=[[CATCHING, "AT(step(n))", "AT(FOREIGN(throw_one(n)))"],
                     [CATCHING, "AT(step(n))"], [CATCHING]]),
    ]),
    Case("comparator", [], [
        Run([], [QSORT, "REQUIRE(comparisons < 3)"], REQUIRE),
        Run(["interrupt"], [QSORT, "AT(FOREIGN(raise_in_use(SIGINT)))"], INTERRUPT),
    ]),
    Case("comparator_unmarked", [("comparator.cpp", "std::qsort(", "compare.*" + UNMARKED)], [
        Run([], [QSORT, "REQUIRE(comparisons < 3)"], REQUIRE),
    ]),
    Case("static_init", [], [
        Run(["check"], ["REQUIRE(argc == 1 ||"], REQUIRE, before="Build Small\n7\n",
            start="set_up"),
    ]),
    Case("static_init_unmarked",
         [("static_init.cpp", "int early = checked(7);",
           "a static initialiser runs traced code before main, with nothing to enter it: "
           "initialise the variable in main, or from a function that begins with "
           "FOREIGN_ENTRY")],
         [Run([], ["REQUIRE(n == 0)"], REQUIRE)]),
    Case("register_asm", [("register_asm.cpp", "asm volatile(OVERWRITE",
                           "uses the chain register (r15|x28|s11) outside the runtime.*use another "
                           "register")],
         [Run([], ["AT(overwrite_register(argc))", "REQUIRE(n == 0)"], REQUIRE)]),
    Case("signal_handler", [], [
        Run(["foreign"], [WHERE, "AT(FOREIGN(raise_in_use(SIGUSR1)))", ON_SIGNAL], REQUIRE),
        Run(["foreign", "interrupt"],
            [WHERE, "AT(FOREIGN(raise_in_use(SIGUSR1)))", "AT(FOREIGN(raise_in_use(SIGINT)))"],
            INTERRUPT),
        Run(["traced"], [WHERE, "AT(store_into(", "*page = 1;", ON_SIGNAL], REQUIRE),
        Run(["output"], [WHERE, "AT(n.println())", LIBRARY, "AT(platform::fputc(byte))", ON_SIGNAL],
            REQUIRE, before="Build Small\n",
            settings={"INTERRUPT_AT_BYTE": "13", "INTERRUPT_SIGNAL": str(int(signal.SIGUSR1))}),
    ]),
    Case("signal_handler_unmarked",
         [("signal_handler.cpp", "std::signal(signal_number, on_signal)",
           "on_signal.*" + UNMARKED)],
         [Run(["foreign"], [WHERE, "AT(FOREIGN(raise_in_use(SIGUSR1)))", ON_SIGNAL], REQUIRE)]),
    # The second thread's records, and never the first's.
    Case("threads", [], [
        Run(["check"], ["AT(run(static_cast", "REQUIRE(how == nullptr)"], REQUIRE),
        Run(["thread"], ["AT(run(static_cast", "AT(FOREIGN(raise_in_use(SIGINT)))"], INTERRUPT),
        # Wherever the first thread is when it takes the interrupt: starting the second, or
        # waiting for it.
        Run(["process"], (["AT(FOREIGN(pthread_create(&thread, nullptr, work, argv[1])))"],
                          ["AT(FOREIGN(pthread_join(thread, nullptr)))"]), INTERRUPT),
    ]),
    Case("long_jump", [("jumps.c", "longjmp(back, 1)", "jump_back calls longjmp, which may leave "
                        "traced frames without popping their records: return through them")],
         [Run([], ANY, INTERRUPT)]),
]


def source_line(file, text):
    """The number of the line of the file where the text begins; it must begin on one only."""
    with open(os.path.join(ROOT, HERE, file)) as f:
        source = f.read()
    places = [m.start() for m in re.finditer(re.escape(text), source)]
    if len(places) != 1:
        raise ValueError(f"{file}: {len(places)} places hold {text!r}")
    return source.count("\n", 0, places[0]) + 1


def refusal_faults(case, lines):
    """What is wrong with the lines the check wrote, against the row: each line expected names
    its place first, as file:line, and says what the row says."""
    faults = []
    expected = [(f"{HERE}/{file}:{source_line(file, text)}", says)
                for file, text, says in case.refused]

    def names(line, place, says):
        return re.match(r"^\S*" + re.escape(place) + r"\b", line) and re.search(says, line)

    for place, says in expected:
        if not any(names(line, place, says) for line in lines):
            faults.append(f"no line names {place} and says /{says}/")
    for line in lines:
        if not any(names(line, place, says) for place, says in expected):
            faults.append(f"a line the row does not expect: {line}")
    return faults


BLOCK = re.compile(r"Line #\d+ Column #\d+ in (.*)\.\n(.*)\n[ \t]*\^\n")
BROKEN = "The chain is broken: the records outside these are lost.\n"


def dump_records(text):
    """(the output before the dump, [(prototype, source line)] of its records, or None when
    the dump says the chain is broken, the message), or None when the output ends with no
    dump."""
    found = re.match(r"(?s)^(.*)\n============== BOTTOM ==============\n(.*?)"
                     r"================ TOP ===============\n(.*)\n$", text)
    if not found:
        return None
    body = found.group(2)
    broken = body.startswith(BROKEN)
    if broken:
        body = body[len(BROKEN):]
    blocks = [(m.group(1), m.group(2)) for m in BLOCK.finditer(body)]
    if "".join(m.group(0) for m in BLOCK.finditer(body)) != body:
        return None
    return found.group(1), None if broken else blocks, found.group(3)


def records_match(records, expected):
    """Whether the dump's records are exactly the expected ones, outermost first."""
    i = 0
    for k, want in enumerate(expected):
        if want is LIBRARY:
            after = expected[k + 1] if k + 1 < len(expected) else None
            start = i
            while (i < len(records) and re.search(r"\(\.\.\./(lib|runtime)/", records[i][0])
                   and not (isinstance(after, str) and after in records[i][1])):
                i += 1
            if i == start:
                return False
        else:
            if i >= len(records) or want not in records[i][1]:
                return False
            i += 1
    return i == len(records)


def run_faults(run, status, out, err, records=None):
    """What is wrong with a finished run, against what it should have done."""
    expected = run.records if records is None else records
    faults = []
    if status != 1:
        faults.append(f"exit status {status}, not 1")
    if err:
        faults.append(f"standard error: {err!r}")
    dump = dump_records(out)
    if dump is None:
        return faults + [f"no whole dump in the output: {out!r}"]
    before, blocks, message = dump
    if before != run.before:
        faults.append(f"before the dump {before!r}, not {run.before!r}")
    if message != run.message:
        faults.append(f"the message {message!r}, not {run.message!r}")
    choices = expected if isinstance(expected, tuple) else (expected,)
    if expected is not ANY and (blocks is None or not any(records_match(blocks, choice)
                                                          for choice in choices)):
        faults.append(f"the dump's records {blocks}, not {expected}")
    return faults


class Runner:
    def __init__(self, options):
        self.options = options
        self.instructions = 0  # checked by the chain plugin

    def environment(self, settings):
        """The environment of a run with the preloaded library and its settings. ld.so splits
        LD_PRELOAD at blanks, which a checkout's path may hold: the library is named alone, and
        found through LD_LIBRARY_PATH; qemu takes both for its guest alone."""
        env = dict(os.environ)
        if not settings:
            return env
        env.update(settings)
        directory, name = os.path.split(self.options["preload"])
        if self.options["emulator"]:
            env["QEMU_SET_ENV"] = f"LD_PRELOAD={name},LD_LIBRARY_PATH={directory}"
        else:
            env["LD_PRELOAD"] = name
            env["LD_LIBRARY_PATH"] = directory
        return env

    def run(self, program, run, settings):
        """(exit status or 128 + signal, output, errors, the chain plugin's faults)."""
        path = os.path.join(self.options["programs"], program)
        env = self.environment(settings)
        if self.options["plugin"]:
            found, r = chain_check.run_checked(
                self.options["emulator"], path, run.arguments, nm=self.options["nm"],
                cc=self.options["cc"], register_scheme=True, environment=env,
                start=r"(\(anonymous namespace\)::)?" + re.escape(run.start) + r"(\(.*\))?")
            checked = chain_check.RESULT.match(found)
            chain = ([] if checked and int(checked.group(1)) > 0 and checked.group(2) == "0"
                     else [f"the chain plugin: {found.strip()}"])
            if checked:
                self.instructions += int(checked.group(1))
        else:
            r = subprocess.run(self.options["emulator"] + [path] + run.arguments,
                               capture_output=True, env=env, timeout=120)
            chain = []
        status = r.returncode if r.returncode >= 0 else 128 - r.returncode
        return (status, r.stdout.decode("latin-1"), r.stderr.decode("latin-1"), chain)

    def case_faults(self, case):
        faults = []
        if self.options["scheme"] == "register":
            program = os.path.join(self.options["programs"], case.program)
            check = subprocess.run(
                self.options["check"] + ["--map", os.path.join(self.options["maps"], case.program,
                                                               case.program + ".map"), program],
                capture_output=True, text=True)
            lines = [l for l in check.stdout.splitlines() if not l.startswith("foreign_calls: ")]
            faults += refusal_faults(case, lines)
            if check.returncode != (1 if case.refused else 0):
                faults.append(f"the check ended with status {check.returncode}:\n{check.stdout}"
                              f"{check.stderr}")
            if case.refused:
                return faults
        for run in case.runs:
            label = " ".join(run.arguments) or "(no arguments)"
            if run.moments is None:
                status, out, err, chain = self.run(case.program, run, run.settings)
                faults += [f"{label}: {f}" for f in run_faults(run, status, out, err) + chain]
                continue
            seen = set()
            for moment in range(1, 100):
                settings = dict(run.settings, INTERRUPT_AT_PERSONALITY=str(moment))
                status, out, err, chain = self.run(case.program, run, settings)
                dump = dump_records(out)
                if dump is None or dump[2] != INTERRUPT:
                    faults += [f"{label}, after the unwinding: {f}"
                               for f in run_faults(run, status, out, err) + chain]
                    break
                interrupted = Run(run.arguments, ANY, INTERRUPT, run.before)
                matches = [i for i, records in enumerate(run.moments)
                           if dump and dump[1] is not None and records_match(dump[1], records)]
                seen.update(matches)
                faults += [f"{label}, interrupted at personality call {moment}: {f}"
                           for f in run_faults(interrupted, status, out, err) + chain]
                if not matches:
                    faults.append(f"{label}, interrupted at personality call {moment}: the "
                                  f"dump's records {dump and dump[1]}, none of {run.moments}")
            missing = [run.moments[i] for i in range(len(run.moments)) if i not in seen]
            if missing:
                faults.append(f"{label}: no interrupt while unwinding dumped {missing}")
        return faults


def main(argv):
    options = {"scheme": None, "programs": None, "maps": None, "preload": None, "check": None,
               "nm": None, "cc": None}
    args = list(argv)
    while args and args[0].startswith("--"):
        option = args.pop(0)[2:]
        if option == "check" and len(args) >= 3:
            python, objdump, addr2line = args[:3]
            del args[:3]
            options["check"] = [python, os.path.join(ROOT, "runtime", "foreign_calls.py"),
                                "--objdump", objdump, "--addr2line", addr2line]
        elif option in options and args:
            options[option] = args.pop(0)
        else:
            sys.exit(__doc__)
    options["emulator"] = args
    options["plugin"] = bool(args) and options["scheme"] == "register" and options["nm"]
    if None in (options["scheme"], options["programs"], options["maps"], options["preload"]) or (
            options["scheme"] == "register" and options["check"] is None):
        sys.exit(__doc__)
    runner = Runner(options)
    failed = 0
    for case in CASES:
        faults = runner.case_faults(case)
        print(f"{case.program}: {'ok' if not faults else 'WRONG'}")
        for fault in faults:
            print(f"  {fault}")
        failed += bool(faults)
    if options["plugin"]:
        print(f"{runner.instructions} instructions held to the chain rule")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
