"""The commands of ./suite, a module each: NAME, HELP, add_options(parser), which adds the
command's options (those several share are in options.py), and run(args), which does it and
returns the exit status. cli.py builds the parser from COMMANDS and runs the one asked for."""

from . import bench, bisect, compare, history, importing, report, run, test, vm

COMMANDS = [run, test, bench, compare, history, report, bisect, importing, vm]
