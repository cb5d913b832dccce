"""The build trees: one per target, configured with CMake and built with Ninja."""

import os
import subprocess
import sys

from .paths import BUILD, ROOT
from .progress import progress, progress_done

# Build trees: name -> extra configure arguments.
TREES = {
    "x86_64": [],
    "i386": ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake/toolchain-i386.cmake")],
    "armv7": ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake/toolchain-armv7.cmake")],
}
TEST_TREES = {
    "x86_64-sanitize": ["-DSUITE_SANITIZE=ON"],
    "fuzz": ["-DSUITE_FUZZ=ON", "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"],
}


def build(trees):
    for name, extra in trees.items():
        tree = os.path.join(BUILD, name)
        progress(f"building {name}")
        if not os.path.exists(os.path.join(tree, "build.ninja")):
            r = subprocess.run(["cmake", "-G", "Ninja", "-S", ROOT, "-B", tree,
                                "-DCMAKE_BUILD_TYPE=Release"] + extra,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if r.returncode != 0:
                progress_done()
                sys.stderr.write(r.stdout)
                sys.exit(f"suite: configuring {name} failed")
        r = subprocess.run(["cmake", "--build", tree], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            progress_done()
            sys.stderr.write(r.stdout)
            sys.exit(f"suite: building {name} failed")
    progress_done()
