"""The Debian packages the suite needs, installed with apt-get when run as root."""

import os
import subprocess
import sys

from .progress import progress, progress_done

PACKAGES = [
    "cmake", "ninja-build", "g++", "g++-12-multilib", "g++-arm-linux-gnueabi", "qemu-user",
    "libgtest-dev", "libbenchmark-dev", "libboost-dev", "clang", "libclang-rt-14-dev",
    "valgrind", "python3-pytest", "openssh-client", "openssh-server", "python3-scipy",
    "python3-matplotlib", "chromium",
]


def missing_packages():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Status}\n"] + PACKAGES,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    installed = {line.split(" ", 1)[0] for line in r.stdout.splitlines()
                 if line.endswith(" install ok installed")}
    return [p for p in PACKAGES if p not in installed]


def set_up():
    missing = missing_packages()
    if not missing:
        return
    line = "apt-get update && apt-get install -y " + " ".join(missing)
    if os.geteuid() != 0:
        sys.exit(f"suite: missing packages; as root, run:\n  {line}")
    progress("installing " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for cmd in (["apt-get", "update", "-q"], ["apt-get", "install", "-y", "-q"] + missing):
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if r.returncode != 0:
            sys.stderr.write(r.stdout)
            sys.exit(f"suite: '{' '.join(cmd)}' failed")
    progress_done()
