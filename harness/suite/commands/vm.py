"""./suite vm start|stop|list [TARGET]: a Debian machine of another architecture under
qemu-system, reached over SSH as the board vm-TARGET (--remote TARGET=vm-TARGET)."""

import argparse
import os
import subprocess
import sys
import time

from ..formats.progress import progress_done
from ..formats.terminal import printable
from ..formats.text_table import text as text_table
from ..runner import packages
from ..vm import cache, estimate, image, machine, recipe as recipes

ACTIONS = ("start", "stop", "list")


NAME = "vm"
HELP = ("a Debian machine of another architecture under qemu-system, used as a board: "
        "--remote TARGET=vm-TARGET")


def epilog():
    return "machines: " + ", ".join(recipes.RECIPES)


def add_options(parser):
    parser.add_argument("action", choices=ACTIONS, metavar="start|stop|list")
    parser.add_argument("target", nargs="?", metavar="TARGET")
    parser.add_argument("--wait", type=seconds, default=machine.WAIT_SECONDS, metavar="SECONDS",
                        help="give up on a machine that does not answer after this long "
                             f"({machine.WAIT_SECONDS:g})")


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be more than 0, not {text}")
    return value


def refuse(message):
    progress_done()
    print(printable(f"suite: {message}"), file=sys.stderr)
    return 2


def run(args):
    if args.action == "list":
        if args.target:
            return refuse("vm list takes no target")
        return list_machines()
    if not args.target:
        return refuse(f"vm {args.action} needs a target ({', '.join(recipes.RECIPES)})")
    try:
        recipe = recipes.recipe(args.target)
    except recipes.RecipeError as e:
        return refuse(str(e))
    try:
        if args.action == "stop":
            name = machine.host(recipe.target)
            print(f"{name} stopped" if machine.stop(recipe.target) else f"{name} does not run")
            return 0
        packages.set_up([(f"the {recipe.target} virtual machine",
                          [recipe.qemu_package, "openssh-client"])])
        found, started = machine.start(recipe, args.wait)
    except (cache.CacheError, image.ImageError, machine.MachineError) as e:
        return refuse(str(e))
    except subprocess.CalledProcessError as e:
        return refuse(f"{e.cmd[0]} failed (exit status {e.returncode})")
    except OSError as e:
        return refuse(f"{e.filename or 'vm'}: {e.strerror}")
    name = machine.host(recipe.target)
    if not started:
        print(f"suite: {name} runs already, on port {found['port']}", file=sys.stderr)
    else:
        print(f"suite: {name} answers on 127.0.0.1:{found['port']}; ./suite run --target "
              f"{recipe.target} --remote {recipe.target}={name}", file=sys.stderr)
    print(name)
    return 0


def list_machines():
    try:
        found = machine.running()
    except cache.CacheError as e:
        return refuse(str(e))
    if not found:
        print("no virtual machine runs")
        return 0
    rows = []
    for target, state in found.items():
        made = image.manifest(os.path.join(cache.directory("images"), state["image"]))
        kernel = made.get("kernel")
        kernel = f" (Debian {recipes.RELEASE}, kernel {kernel})" if kernel else ""
        up = estimate.duration(time.time() - state["started"])
        rows.append([machine.host(target), f"127.0.0.1:{state['port']}",
                     up if state.get("answered") else f"booting, {up}", state["image"] + kernel])
    print(text_table(["machine", "ssh", "up", "image"], rows))
    return 0
