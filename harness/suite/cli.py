"""Build, run, verify, time and test the suite; compare, keep and show the results.

run, test and bench take --config NAME (a configuration of CMakePresets.json or
CMakeUserPresets.json; repeat it to run each in turn; gcc by default) and
--run-under TARGET=COMMAND (run that target's programs under COMMAND); run and test take
--target NAME (a target of cmake/targets.cmake, or all; repeat it for more; the default
targets of the table otherwise). run and bench record
their results in the history (--db PATH or postgresql://USER@HOST/DB, or the variable
SUITE_DB; build/results.sqlite by default) and write them to --json FILE; import adds results
files to it; docs/results.md describes both. ./suite COMMAND --help shows a command's options.
"""

import argparse
import os
import shutil
import sys

from .commands import COMMANDS, test
from .commands.options import INTERRUPTED, OptionError
from .formats import terminal
from .formats.progress import progress_done
from .runner import baseline, locks, remote, targets
from .store import redaction


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, with where to find the options."""

    def error(self, message):
        self.exit(2, f"suite: {message} (./{self.prog} --help shows the "
                     "options)\n")


def parser():
    """The parser of every command, each with the options its module adds."""
    top = Parser(prog="suite", description=__doc__,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    top.commands = {}
    for command in COMMANDS:
        epilog = getattr(command, "epilog", None)
        top.commands[command.NAME] = sub.add_parser(
            command.NAME, help=command.HELP, epilog=epilog() if epilog else None,
            formatter_class=argparse.RawDescriptionHelpFormatter)
        command.add_options(top.commands[command.NAME])
    return top


def options_of(top, name):
    """The option strings of a command's parser."""
    return {option for action in top.commands[name]._actions for option in action.option_strings}


def parse(argv):
    """The options; "--" after the command is optional, and the arguments that test does not
    know go to ctest, but for those of run, which test refuses rather than pass on."""
    if len(argv) > 1 and argv[1] == "--":
        argv = [argv[0]] + argv[2:]
    top = parser()
    args, rest = top.parse_known_args(argv)
    if args.command == test.NAME:
        for option in sorted(options_of(top, "run") - options_of(top, test.NAME)):
            if any(a == option or a.startswith(option + "=") for a in rest):
                top.error(f"{option} is an option of run")
        args.ctest = rest
    elif rest:
        top.error("unrecognized arguments: " + " ".join(rest))
    # As the command may be recorded: a URI's password (`--db URI`, `--db=URI`) is never kept.
    args.argv = [redaction.redacted(a) for a in argv]
    if any(redaction.passwords(a) for a in argv):
        print(PASSWORD_WARNING, file=sys.stderr)
    return args


PASSWORD_WARNING = ("warning: a password in a URI on the command line shows in the process list "
                    "to every user of this machine: keep it in ~/.pgpass (or the file PGPASSFILE "
                    "names) or in PGPASSWORD, where libpq finds it")


def main(argv=None):
    commands = {command.NAME: command.run for command in COMMANDS}
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        if not shutil.which("dpkg-query"):
            sys.exit("suite: this driver expects a Debian system")
        status = commands[args.command](args)
        sys.stdout.flush()  # a reader that went away shows here, not when Python exits
        return status
    except (OptionError, targets.TargetError, locks.NotWritable, baseline.BaselineError) as e:
        progress_done()
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except remote.RemoteError as e:
        progress_done()
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        progress_done()
        print("suite: interrupted", file=sys.stderr)
        return INTERRUPTED
    except BrokenPipeError:
        # The reader went away (`| head`): the rest of the output goes nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141  # as a shell reports a command that SIGPIPE ended
