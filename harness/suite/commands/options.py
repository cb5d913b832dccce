"""The options the commands share: how each is added to a command's parser, how they are
checked before anything is built or run, and what the commands need installed for them."""

import argparse
import os
import shlex
import shutil
from dataclasses import dataclass, field

from .. import formats
from ..formats import files
from ..paths import BUILD
from ..runner import build, configs, counting, packages, remote, targets
from ..store import database


class OptionError(Exception):
    pass


INTERRUPTED = 130  # as a shell reports a command that SIGINT ended
DEFAULT_DB = os.path.join(BUILD, "results.sqlite")
# The options that name a file to write, beside the table formats' own.
FILE_OPTIONS = ("json", "junit")


def at_least(lowest, kind, what):
    """An argparse type: a number of that kind, lowest or more."""
    def convert(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {what}") from None
        if not value >= lowest:
            raise argparse.ArgumentTypeError(f"must be at least {lowest:g}, not {text}")
        return value
    return convert


def add_config_options(parser):
    """--config and --run-under, for the commands that build and run programs."""
    parser.add_argument("--config", action="append", metavar="NAME",
                        help=f"a configuration (a CMake preset NAME-TARGET); {configs.DEFAULT} "
                             "by default; repeat to run each in turn")
    parser.add_argument("--run-under", action="append", metavar="TARGET=COMMAND",
                        help="run the programs of TARGET under COMMAND")


def add_target_option(parser):
    parser.add_argument("--target", action="append", metavar="NAME",
                        help="a target of cmake/targets.cmake, or all; repeat for more (by "
                             "default " + ", ".join(targets.defaults()) + ")")


def measures(text):
    """--measure's value, as argparse takes it: its error is one line naming the measures."""
    try:
        return counting.measures(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def add_measure_option(parser):
    parser.add_argument("--measure", type=measures, default=(counting.TIME,),
                        metavar="time|instructions|time,instructions",
                        help="what each run measures: its time (the default), the "
                             "instructions it executes, counted under qemu with the suite's "
                             "plugin (which no load moves), or both")


def add_db_option(parser):
    parser.add_argument("--db", metavar="PATH|URI",
                        default=os.environ.get("SUITE_DB") or DEFAULT_DB,
                        help="the history: an SQLite file, or a PostgreSQL database as "
                             "postgresql://USER@HOST/DB (SUITE_DB; build/results.sqlite)")


@dataclass
class Options:
    configurations: dict  # {config: {target: preset}}, of the chosen targets
    targets: list = field(default_factory=list)  # the chosen targets, in the table's order
    run_under: dict = field(default_factory=dict)  # {target: command words}
    remotes: dict = field(default_factory=dict)  # {target: [host]}
    measures: tuple = (counting.TIME,)  # what each run measures (--measure)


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
    check_files(args)
    check_database(args)
    run_under = run_under_commands(args.run_under, remotes)
    for option, given in (("--run-under", run_under), ("--remote", remotes)):
        for target in given:
            if target not in chosen:
                raise OptionError(f"{option} {target}: {target} is not among the targets "
                                  f"chosen; add --target {target}")
    return Options(chosen_configurations(known, names, chosen), chosen, run_under, remotes,
                   getattr(args, "measure", (counting.TIME,)))


def check_files(args):
    """The files the command is to write must have a directory to go to."""
    for name in FILE_OPTIONS + tuple(f.OPTION for f in formats.TABLE_FORMATS):
        path = getattr(args, name, None)
        problem = path and files.check_writable("--" + name, path)
        if problem:
            raise OptionError(problem)


def check_database(args):
    """--db names the database file, which need not exist yet; its directory is made. A
    symbolic link there is refused before anything runs."""
    path = getattr(args, "db", None)
    if path and os.path.isdir(path):
        raise OptionError(f"--db {path}: is a directory; --db takes the database file, as in "
                          f"--db {os.path.join(path, 'results.sqlite')}")
    if path and not database.is_uri(path):
        try:
            database.refuse_links(path)
        except database.HistoryError as e:
            raise OptionError(f"--db: {e}") from None


def command_line(args):
    """The command as another command that waits for it is told: its name, never its
    arguments, which may hold a secret and which a lock file would show to anyone."""
    return "./suite " + args.command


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
