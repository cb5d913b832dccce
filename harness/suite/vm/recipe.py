"""How each target's machine is made and booted: the Debian architecture whose packages make
its root, the qemu-system binary and machine that run it, its kernel package, console and
network device, and the kernel modules that the network needs. The whole root is the initial
RAM disk, so no disk driver is needed and every boot starts from the same files."""

from dataclasses import dataclass

from ..runner import targets

# Debian 12, from Debian's own archive.
RELEASE = "12"
SUITE = "bookworm"
MIRRORS = (("http://deb.debian.org/debian", SUITE),
           ("http://deb.debian.org/debian", SUITE + "-updates"),
           ("http://deb.debian.org/debian-security", SUITE + "-security"))

# What every root holds: busybox as init and for the network, modules and power-off; dash as
# /bin/sh, coreutils and tar for what the suite runs there; the SSH server; the C++ run-time
# library the programs link. usr-is-merged stands for usrmerge, whose dependencies (perl and
# more) a root that is never upgraded needs not.
PACKAGES = ("busybox", "dash", "coreutils", "tar", "openssh-server", "libstdc++6",
            "usr-is-merged")
# The busybox commands the boot script and a shutdown use, which no package above has.
BUSYBOX_COMMANDS = ("mount", "hostname", "insmod", "ip", "poweroff")

# qemu's user network: the guest's address and the host's, as qemu gives them.
GUEST_ADDRESS = "10.0.2.15/24"
GATEWAY = "10.0.2.2"


@dataclass(frozen=True)
class Recipe:
    target: str
    architecture: str  # Debian's name of it
    qemu: str  # the qemu-system binary
    qemu_package: str  # the Debian package that has it
    machine: tuple  # qemu's -machine and -cpu words, and any other the machine needs
    kernel_package: str  # the package that depends on the current kernel
    kernel_file: str  # the kernel's path in its package, before its version
    console: str  # the kernel's console device
    nic: str  # qemu's network device
    modules: tuple  # the modules of the network and random-number devices (not their needs)
    memory: int = 1024  # MiB
    cpus: int = 2  # one on Malta boards, whose kernels here did not boot with two
    boot_seconds: int = 20  # the first estimates of a start and of an image, before one is
    image_seconds: int = 30  # measured here

    def packages(self):
        return PACKAGES

    def kernel_command_line(self, key):
        """The kernel's command line, with the client's public key (its base64 part) that the
        boot script authorises."""
        return f"console={self.console} panic=-1 quiet suite.key={key}"

    def description(self):
        """The emulator as rows name it, in front of the machine's programs."""
        return " ".join((self.qemu,) + self.machine)


VIRTIO_PCI = ("virtio_pci", "virtio_net", "virtio-rng")

RECIPES = {r.target: r for r in (
    Recipe("aarch64", "arm64", "qemu-system-aarch64", "qemu-system-arm",
           ("-M", "virt", "-cpu", "cortex-a72"), "linux-image-arm64", "boot/vmlinuz-",
           "ttyAMA0", "virtio-net-pci", VIRTIO_PCI),
    Recipe("armhf", "armhf", "qemu-system-arm", "qemu-system-arm",
           ("-M", "virt", "-cpu", "cortex-a15"), "linux-image-armmp-lpae", "boot/vmlinuz-",
           "ttyAMA0", "virtio-net-pci", VIRTIO_PCI),
    Recipe("i386", "i386", "qemu-system-i386", "qemu-system-x86", ("-M", "pc", "-cpu", "max"),
           "linux-image-686", "boot/vmlinuz-", "ttyS0", "virtio-net-pci", VIRTIO_PCI),
    Recipe("x86_64", "amd64", "qemu-system-x86_64", "qemu-system-x86",
           ("-M", "pc", "-cpu", "max"), "linux-image-amd64", "boot/vmlinuz-", "ttyS0",
           "virtio-net-pci", VIRTIO_PCI),
    Recipe("ppc64el", "ppc64el", "qemu-system-ppc64", "qemu-system-ppc",
           ("-M", "pseries,cap-cfpc=broken,cap-sbbc=broken,cap-ibs=broken,cap-ccf-assist=off",
            "-cpu", "power9"),
           "linux-image-powerpc64le", "boot/vmlinux-", "hvc0", "virtio-net-pci", VIRTIO_PCI),
    Recipe("s390x", "s390x", "qemu-system-s390x", "qemu-system-misc",
           ("-M", "s390-ccw-virtio", "-cpu", "max"), "linux-image-s390x", "boot/vmlinuz-",
           "ttysclp0", "virtio-net-ccw", ("virtio_net", "virtio-rng")),
    Recipe("mips64el", "mips64el", "qemu-system-mips64el", "qemu-system-mips",
           ("-M", "malta", "-cpu", "MIPS64R2-generic"), "linux-image-5kc-malta",
           "boot/vmlinuz-", "ttyS0", "virtio-net-pci", VIRTIO_PCI, memory=256, cpus=1),
    Recipe("mipsel", "mipsel", "qemu-system-mipsel", "qemu-system-mips",
           ("-M", "malta", "-cpu", "24Kf"), "linux-image-4kc-malta", "boot/vmlinuz-", "ttyS0",
           "virtio-net-pci", VIRTIO_PCI, memory=256, cpus=1),
)}

# The targets that have no machine here, and why.
WITHOUT = {
    "armv7": "Debian 12's armel kernels are for Marvell and Raspberry Pi boards, which "
             "qemu-system-arm does not emulate; run armv7 programs on a board",
    "riscv64": "Debian 12 has no riscv64 port in its archive (it has been a release "
               "architecture since Debian 13)",
}


class RecipeError(Exception):
    pass


def recipe(name):
    """The recipe of a target named as --target names it; RecipeError saying why there is
    none."""
    target = targets.named(name)
    if target in RECIPES:
        return RECIPES[target]
    if target in WITHOUT:
        raise RecipeError(f"no virtual machine for {target}: {WITHOUT[target]}")
    raise RecipeError(f"unknown target '{name}' (virtual machines: {', '.join(RECIPES)})")
