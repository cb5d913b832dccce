"""The options the commands share, checked before anything is built or run, and what the
commands need installed for them."""

import os
import shlex
import shutil
from dataclasses import dataclass, field

from .runner import build, configs, packages, remote, targets, workloads
from .store import database
from .formats import files

class OptionError(Exception):
    pass


@dataclass
class Options:
    configurations: dict  # {config: {target: preset}}, of the chosen targets
    targets: list = field(default_factory=list)  # the chosen targets, in the table's order
    run_under: dict = field(default_factory=dict)  # {target: command words}
    remotes: dict = field(default_factory=dict)  # {target: [host]}


def target_pairs(option, values, several=False):
    """{target: value} of TARGET=VALUE options; with `several`, {target: [value]}, a target
    given more than once with as many values."""
    pairs = {}
    for text in values or []:
        name, equals, value = text.partition("=")
        if not equals:
            raise OptionError(f"{option} {text!r}: write TARGET=VALUE")
        target = targets.named(name)
        if target is None:
            raise OptionError(f"{option} {text!r}: unknown target '{name}' "
                              f"({', '.join(targets.names())})")
        if not value.strip():
            raise OptionError(f"{option} {text!r}: nothing after '='")
        if several:
            if value in pairs.setdefault(target, []):
                raise OptionError(f"{option}: {target}={value} is given twice")
            pairs[target].append(value)
            continue
        if target in pairs:
            raise OptionError(f"{option}: {target} is given twice")
        pairs[target] = value
    return pairs


def run_under_commands(values, remotes):
    """{target: command words}; a command run here must be found here."""
    commands = {}
    for target, text in target_pairs("--run-under", values).items():
        try:
            words = shlex.split(text)
        except ValueError as e:
            raise OptionError(f"--run-under {target}={text}: {e}") from None
        if not words:
            raise OptionError(f"--run-under {target}=: no command")
        if target not in remotes and not shutil.which(words[0]):
            raise OptionError(f"--run-under {target}: '{words[0]}' is not a command here")
        commands[target] = words
    return commands


def chosen_configurations(known, names, chosen):
    """{config: {target: preset}} of the chosen configurations and targets; each
    configuration must build one of the targets at least."""
    found = {}
    for name in names:
        found[name] = {t: p for t, p in known[name].items() if t in chosen}
        if not found[name]:
            raise OptionError(f"--config {name} builds none of the targets chosen; it builds "
                              + ", ".join(known[name]))
    return found


def check_options(args):
    """The options of any command, checked before anything is built."""
    try:
        known = configs.configurations()
        names = configs.check(args.config, known)
        chosen = targets.chosen(getattr(args, "target", None))
    except (configs.ConfigError, targets.TargetError) as e:
        raise OptionError(str(e)) from None
    remotes = target_pairs("--remote", getattr(args, "remote", None), several=True)
    for target, hosts in remotes.items():
        for host in hosts:
            try:
                remote.parse_host(host)
            except ValueError as e:
                raise OptionError(f"--remote {target}: {e}") from None
    ssh_config = getattr(args, "ssh_config", None)
    if ssh_config and not os.path.isfile(ssh_config):
        raise OptionError(f"--ssh-config {ssh_config}: no such file")
    check_files(args, ("json", "csv", "markdown", "junit"))
    check_database(args)
    run_under = run_under_commands(args.run_under, remotes)
    for option, given in (("--run-under", run_under), ("--remote", remotes)):
        for target in given:
            if target not in chosen:
                raise OptionError(f"{option} {target}: {target} is not among the targets "
                                  f"chosen; add --target {target}")
    return Options(chosen_configurations(known, names, chosen), chosen, run_under, remotes)


def check_files(args, names):
    """The files the command is to write must have a directory to go to."""
    for name in names:
        path = getattr(args, name, None)
        problem = path and files.check_writable("--" + name, path)
        if problem:
            raise OptionError(problem)


def check_database(args):
    """--db names the database file, which need not exist yet; its directory is made."""
    path = getattr(args, "db", None)
    if path and os.path.isdir(path):
        raise OptionError(f"--db {path}: is a directory; --db takes the database file, as in "
                          f"--db {os.path.join(path, 'results.sqlite')}")


def program_names():
    """Every program run can run, in the order of its table."""
    return [w.program for w in workloads.PROGRAMS if w.program != "libm"] + list(
        workloads.LIBM_MODULES)


def selected_workloads(programs, chosen):
    """The workloads of the programs named (every one when none is), on the chosen targets;
    each program named must be built for one of them at least."""
    names = set(programs)
    unknown = names - set(program_names())
    if unknown:
        raise OptionError("unknown program " + ", ".join(sorted(unknown)) + " (programs: "
                          + ", ".join(program_names()) + ")")
    unbuilt = [p for p in program_names()
               if p in names and not any(workloads.builds(t, p) for t in chosen)]
    if unbuilt:
        raise OptionError("; ".join(not_built(p, chosen) for p in unbuilt))
    if names & set(workloads.LIBM_MODULES):
        names.add("libm")
    return [w for w in workloads.workloads(chosen) if not names or w[0] in names]


def not_built(program, chosen):
    """Which targets build a program that none of the chosen ones builds."""
    found = [t for t in targets.names() if workloads.builds(t, program)]
    return (f"{program} is not built for {', '.join(chosen)}: "
            f"{', '.join(found)} build{'s' if len(found) == 1 else ''} it (add --target "
            f"{found[0]})")


def command_line(args):
    """The command as another command that waits for it is told."""
    return "./suite " + shlex.join(args.argv)


def configuration_trees(options):
    return [build.tree(config, target) for config, presets in options.configurations.items()
            for target in presets]


def set_up(command, options=None, more_targets=(), db=None):
    """Installs what the command needs, with what its targets need, the compilers of its
    configurations, ssh for remote hosts and the PostgreSQL client for a history there."""
    compilers = configs.compilers(options.configurations) if options else ()
    remote = bool(options and options.remotes)
    chosen = (options.targets if options else targets.defaults()) + list(more_targets)
    packages.set_up(packages.needs(command, compilers, remote, chosen,
                                   bool(db and database.is_uri(db))))


INTERRUPTED = 130  # as a shell reports a command that SIGINT ended
