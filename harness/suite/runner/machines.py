"""The machine each row of results ran on: its own name, `uname -m`, CPU model, cores and
kernel, and the launcher in front of the programs there (an emulator or a run-under command;
none natively). For a remote host these are the host's own, asked over SSH; for a program
under qemu or a run-under command, this machine's plus the launcher.

A row's machine is null where nothing is known of it (a remote row of a results file of
version 1 or 2). A history's series are kept per machine: the machine's name, `uname -m` and
CPU model tell machines apart."""

import os
import platform

FIELDS = ("name", "machine", "cpu", "cores", "kernel", "launcher")

# What a remote host says about itself, one fact a line and then /proc/cpuinfo: POSIX
# commands that a board's BusyBox has too.
REMOTE_FACTS = ("uname -n; uname -m; uname -r; "
                "(getconf _NPROCESSORS_ONLN || nproc) 2>/dev/null || echo; "
                "cat /proc/cpuinfo 2>/dev/null")

# The /proc/cpuinfo fields that name the processor, most telling first: x86 and older ARM
# kernels, MIPS, RISC-V, POWER, then the ARM board's system on chip.
CPU_FIELDS = ("model name", "cpu model", "uarch", "cpu", "hardware")


def cpu_model(cpuinfo):
    """The processor's name in the text of /proc/cpuinfo, or None. A 64-bit ARM kernel names
    none: its implementer and part numbers stand in."""
    fields = {}
    for line in cpuinfo.splitlines():
        key, colon, value = line.partition(":")
        key = key.strip().lower()
        if colon and value.strip() and key not in fields:
            fields[key] = value.strip()
    for key in CPU_FIELDS:
        if key in fields:
            return fields[key]
    if "cpu implementer" in fields and "cpu part" in fields:
        return f"implementer {fields['cpu implementer']}, part {fields['cpu part']}"
    # s390x names its vendor and the machine type, per processor ("processor 0: version = 00,
    # identification = ..., machine = 8561"), and in newer kernels as a field of its own too.
    machine = fields.get("machine") or _s390_machine(fields.get("processor 0", ""))
    if "vendor_id" in fields and machine:
        return f"{fields['vendor_id']} machine {machine}"
    return None


def _s390_machine(text):
    for part in text.split(","):
        key, equals, value = part.partition("=")
        if equals and key.strip() == "machine":
            return value.strip() or None
    return None


CPUINFO = "/proc/cpuinfo"


def local():
    """This machine's facts: those of a run's context and of each row that ran here."""
    try:
        with open(CPUINFO, errors="replace") as f:
            cpu = cpu_model(f.read())
    except OSError:
        cpu = None
    return {"name": platform.node() or None, "machine": platform.machine() or None,
            "cpu": cpu or platform.processor() or None, "cores": os.cpu_count(),
            "kernel": platform.release() or None}


def _printable(text, limit=200):
    """What a host says, as it may be shown and kept: printable characters only, and not too
    many of them."""
    return "".join(c for c in text if c.isprintable())[:limit].strip()


def parse_remote(text):
    """A host's facts from the output of REMOTE_FACTS."""
    lines = [_printable(line) for line in text.split("\n")]
    fact = [lines[i] if i < len(lines) else "" for i in range(4)]
    cores = int(fact[3]) if fact[3].isdigit() and int(fact[3]) > 0 else None
    cpuinfo = "\n".join(lines[4:])
    if cores is None:
        cores = sum(1 for line in cpuinfo.splitlines()
                    if line.partition(":")[0].strip() == "processor") or None
    return {"name": fact[0] or None, "machine": fact[1] or None,
            "cpu": cpu_model(cpuinfo), "cores": cores, "kernel": fact[2] or None}


def of_row(facts, launcher=None):
    """A row's machine: the facts of the machine it ran on, and the launcher text or None."""
    return dict({k: facts.get(k) for k in FIELDS[:-1]}, launcher=launcher or None)


def default_for(row, host):
    """The machine of a row recorded before rows kept theirs: the run's own machine (its
    context's host, whose name was not kept) for a row that ran here, and unknown (None) for
    one that ran on a remote host."""
    if row.get("how", "").startswith("ssh "):
        return None
    host = host if isinstance(host, dict) else {}
    return {"name": None, "machine": host.get("machine"), "cpu": host.get("cpu"),
            "cores": host.get("cores"), "kernel": host.get("kernel"),
            "launcher": None if row.get("how") == "native" else row.get("how")}


def key(machine):
    """What tells a machine apart in a history: (name, uname -m, CPU model)."""
    machine = machine or {}
    return (machine.get("name"), machine.get("machine"), machine.get("cpu"))


def settle(keys):
    """{key: key to file it under}: a machine recorded before machines had names (name None)
    goes with the one named machine of its uname -m and CPU model (None matches any), when
    there is exactly one, so that a history keeps its series across the change."""
    named = [k for k in keys if k[0] is not None]
    settled = {}
    for k in keys:
        if k[0] is None:
            matches = [n for n in named
                       if all(mine is None or mine == theirs for mine, theirs in zip(k[1:], n[1:]))]
            settled[k] = matches[0] if len(matches) == 1 else k
        else:
            settled[k] = k
    return settled


def name(machine):
    """A machine as people call it: its name, or its kind where the name is not known."""
    machine = machine or {}
    return machine.get("name") or machine.get("machine") or "unknown machine"
