"""The machines' recipes: each boots the architecture its target builds for, from Debian 12's
own packages, and the targets without a machine say why in one line."""

import shutil
import subprocess

import pytest

from suite.runner import targets
from suite.vm import recipe as recipes


def debian_architecture(triple):
    r = subprocess.run(["dpkg-architecture", "-t", triple, "-qDEB_HOST_ARCH"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return r.stdout.strip()


# target, Debian architecture, kernel package, console, qemu's package
TABLE = [
    ("aarch64", "arm64", "linux-image-arm64", "ttyAMA0", "qemu-system-arm"),
    ("armhf", "armhf", "linux-image-armmp-lpae", "ttyAMA0", "qemu-system-arm"),
    ("i386", "i386", "linux-image-686", "ttyS0", "qemu-system-x86"),
    ("x86_64", "amd64", "linux-image-amd64", "ttyS0", "qemu-system-x86"),
    ("ppc64el", "ppc64el", "linux-image-powerpc64le", "hvc0", "qemu-system-ppc"),
    ("s390x", "s390x", "linux-image-s390x", "ttysclp0", "qemu-system-misc"),
    ("mips64el", "mips64el", "linux-image-5kc-malta", "ttyS0", "qemu-system-mips"),
    ("mipsel", "mipsel", "linux-image-4kc-malta", "ttyS0", "qemu-system-mips"),
]


def test_every_target_has_a_machine_or_a_reason():
    assert not set(recipes.RECIPES) & set(recipes.WITHOUT)
    assert set(recipes.RECIPES) | set(recipes.WITHOUT) == set(targets.names())
    assert [row[0] for row in TABLE] == list(recipes.RECIPES)


@pytest.mark.parametrize("target, architecture, kernel, console, package", TABLE)
def test_a_machine_is_of_its_targets_architecture(target, architecture, kernel, console,
                                                  package):
    recipe = recipes.recipe(target)
    assert (recipe.architecture, recipe.kernel_package, recipe.console, recipe.qemu_package) == (
        architecture, kernel, console, package)
    sysroot = targets.table()[target].sysroot
    # The cross compiler's triple names the same Debian architecture (dpkg-dev tells).
    if sysroot and shutil.which("dpkg-architecture"):
        assert debian_architecture(sysroot.rsplit("/", 1)[1]) == architecture
    # The root has what the suite runs there, whatever the architecture.
    assert {"openssh-server", "libstdc++6", "coreutils", "tar", "busybox"} <= set(
        recipe.packages())


KEY = "AAAAC3NzaC1lZDI1NTE5AAAAIGgTp3QmvXb2n3Fq1yQw2cV2y4sXzD0qk3bJ8Qy3o5lA"


@pytest.mark.parametrize("target", list(recipes.RECIPES))
def test_the_kernel_gets_its_console_the_key_and_ends_qemu_on_a_panic(target):
    recipe = recipes.RECIPES[target]
    words = recipe.kernel_command_line(KEY).split()
    assert f"console={recipe.console}" in words
    assert f"suite.key={KEY}" in words  # one word, as the boot script reads it
    assert "panic=-1" in words  # a panic reboots, and qemu runs with -no-reboot


@pytest.mark.parametrize("name, message", [
    ("armv7", "no virtual machine for armv7: Debian 12's armel kernels"),
    ("riscv64", "no virtual machine for riscv64: Debian 12 has no riscv64 port"),
    ("sparc64", "unknown target 'sparc64' (virtual machines: aarch64, armhf, i386"),
])
def test_a_target_without_a_machine_is_refused_saying_why(name, message):
    with pytest.raises(recipes.RecipeError) as refused:
        recipes.recipe(name)
    assert str(refused.value).startswith(message)
    assert "\n" not in str(refused.value)


def test_a_target_may_be_named_by_its_label():
    assert recipes.recipe("x86-64") is recipes.RECIPES["x86_64"]
