"""A machine's image: its kernel and a root of Debian packages as the initial RAM disk, made
without running one program of the machine's architecture here. apt, with a configuration
of its own for that architecture, resolves and downloads the packages; dpkg-deb unpacks them;
no maintainer script runs, so the few things those would do for this root (its users, the
SSH server's host key, the network) are written here, and the boot script does the rest.

An image is made in a temporary directory beside the kept ones and renamed into place once
whole, so an image that a killed start left half-made is never booted: it has no name of
its own, and the next start removes it and makes the image again. The image is named by the
recipe and by what this file writes into it, so that a change to either makes a new one."""

import dataclasses
import glob
import hashlib
import json
import lzma
import os
import pwd
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import urllib.parse

from ..formats.terminal import printable
from . import cache, estimate, recipe as recipes

MAKING = ".making-"


class ImageError(Exception):
    pass


BOOT = f"""#!/bin/sh
# Run once by init at boot: file systems, the network's modules and address, the client's key
# from the kernel's command line, and the SSH server's directory.
export PATH=/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs /run
hostname -F /etc/hostname
while read -r module; do
  insmod "/lib/modules/$module" || echo "boot: $module not loaded"
done < /etc/suite/modules
ip link set lo up
ip link set eth0 up
ip addr add {recipes.GUEST_ADDRESS} dev eth0
ip route add default via {recipes.GATEWAY}
mkdir -p -m 0700 /root/.ssh
for word in $(cat /proc/cmdline); do
  case "$word" in
    suite.key=*) echo "ssh-ed25519 ${{word#suite.key=}}" > /root/.ssh/authorized_keys ;;
  esac
done
mkdir -p -m 0755 /run/sshd
echo "boot: the SSH server starts"
"""

INITTAB = """::sysinit:/etc/suite/boot
::respawn:/usr/sbin/sshd -D -e
"""

SSHD_CONFIG = """HostKey /etc/ssh/ssh_host_ed25519_key
PermitRootLogin prohibit-password
AuthorizedKeysFile .ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PrintMotd no
"""

# No account has a password: root logs in with the key of the machine's start.
FILES = {
    "etc/passwd": "root:x:0:0:root:/root:/bin/sh\nsshd:x:100:65534::/run/sshd:/usr/sbin/nologin\n"
                  "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
    "etc/group": "root:x:0:\nnogroup:x:65534:\n",
    "etc/shadow": "root:*:19000:0:99999:7:::\nsshd:*:19000:0:99999:7:::\n"
                  "nobody:*:19000:0:99999:7:::\n",
    "etc/nsswitch.conf": "passwd: files\ngroup: files\nshadow: files\nhosts: files\n",
    "etc/hosts": "127.0.0.1 localhost\n",
    "etc/inittab": INITTAB,
    "etc/ssh/sshd_config": SSHD_CONFIG,
    "etc/suite/boot": BOOT,
}
# What no program here reads, left out to keep the image small.
LEFT_OUT = ("./usr/share/doc", "./usr/share/man", "./usr/share/info", "./usr/share/locale",
            "./usr/share/lintian", "./usr/lib/*/gconv", "./etc/ssh/sshd_config.d")


def key(recipe):
    """What the image is made from, as a short name: the recipe, and the text of the files
    that make images."""
    made_from = hashlib.sha256(json.dumps(dataclasses.asdict(recipe), sort_keys=True).encode())
    for module in (__file__, recipes.__file__):
        with open(module, "rb") as f:
            made_from.update(f.read())
    return made_from.hexdigest()[:12]


def name(recipe):
    return f"{recipe.target}-{key(recipe)}"


def find(recipe):
    """The kept image's directory, or None when there is none."""
    path = os.path.join(cache.directory("images"), name(recipe))
    return path if os.path.isfile(os.path.join(path, "manifest.json")) else None


def manifest(path):
    try:
        with open(os.path.join(path, "manifest.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def ensure(recipe):
    """The image of the recipe: the kept one, or a new one made now. The caller holds the
    target's lock."""
    return find(recipe) or make(recipe)


def remove_half_made(target):
    """Removes what starts of the target killed while making its image left."""
    images = cache.directory("images")
    for path in glob.glob(os.path.join(glob.escape(images), f"{MAKING}{target}-*")):
        shutil.rmtree(path, ignore_errors=True)


def make(recipe):
    images = cache.directory("images")
    remove_half_made(recipe.target)
    work = tempfile.mkdtemp(prefix=f"{MAKING}{recipe.target}-", dir=images)
    what = f"making the {recipe.target} image"
    try:
        with estimate.clock(what, estimate.expected(recipe.target, "image",
                                                    recipe.image_seconds)) as clock:
            made, facts = _make(recipe, work, clock)
            seconds = clock.elapsed()
        with open(os.path.join(made, "manifest.json"), "w", encoding="utf-8") as f:
            json.dump(dict(facts, seconds=round(seconds, 1)), f, indent=1)
        final = os.path.join(images, name(recipe))
        for older in glob.glob(os.path.join(glob.escape(images), f"{recipe.target}-*")):
            shutil.rmtree(older, ignore_errors=True)
        os.rename(made, final)
        estimate.remember(recipe.target, "image", seconds)
        return final
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _make(recipe, work, clock):
    apt = Apt(os.path.join(work, "apt"), recipe.architecture)
    clock.stage = "package lists"
    apt.run("update")
    clock.stage = "choosing the kernel"
    kernel_package = apt.kernel(recipe.kernel_package)
    clock.stage = "downloading packages"
    apt.run("install", "--download-only", *recipe.packages())
    kernel_dir = os.path.join(work, "kernel")
    os.mkdir(kernel_dir)
    apt.run("download", kernel_package, cwd=kernel_dir)
    clock.stage = "unpacking"
    root = os.path.join(work, "root")
    os.mkdir(root)
    for link, to in (("bin", "usr/bin"), ("sbin", "usr/sbin"), ("lib", "usr/lib"),
                     ("lib64", "usr/lib64"), ("lib32", "usr/lib32")):
        os.makedirs(os.path.join(root, to), exist_ok=True)
        os.symlink(to, os.path.join(root, link))
    debs = sorted(glob.glob(os.path.join(glob.escape(apt.archives), "*.deb")))
    for deb in debs:
        unpack(deb, root, LEFT_OUT)
    (kernel_deb,) = glob.glob(os.path.join(glob.escape(kernel_dir), "*.deb"))
    unpacked_kernel = os.path.join(kernel_dir, "unpacked")
    os.mkdir(unpacked_kernel)
    unpack(kernel_deb, unpacked_kernel, ())
    image = os.path.join(work, "image")
    os.mkdir(image)
    version = kernel_version(unpacked_kernel, recipe.kernel_file)
    shutil.copy(os.path.join(unpacked_kernel, recipe.kernel_file + version),
                os.path.join(image, "kernel"))
    loaded = copy_modules(unpacked_kernel, version, recipe.modules, root)
    clock.stage = "writing the root"
    write_files(root, recipe, loaded)
    host_key = os.path.join(root, "etc", "ssh", "ssh_host_ed25519_key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"vm-{recipe.target}",
                    "-f", host_key], check=True, stdin=subprocess.DEVNULL)
    shutil.move(host_key + ".pub", os.path.join(image, "host_key.pub"))
    with open(os.path.join(image, "initrd"), "wb") as out:
        write_cpio(root, out)
    return image, {"target": recipe.target, "architecture": recipe.architecture,
                   "suite": recipes.SUITE, "kernel": version,
                   "packages": [deb_name(d) for d in debs] + [deb_name(kernel_deb)],
                   "made": time.strftime("%Y-%m-%d %H:%M:%S %z")}


class Apt:
    """apt with a state of its own, for another architecture: it reads none of this
    machine's package state and changes none of it."""

    def __init__(self, path, architecture):
        self.path, self.architecture = path, architecture
        self.archives = os.path.join(path, "archives")
        for sub in ("etc/apt.conf.d", "etc/preferences.d", "etc/sources.list.d", "lists/partial",
                    "archives/partial", "dpkg"):
            os.makedirs(os.path.join(path, sub))
        open(os.path.join(path, "dpkg", "status"), "w").close()
        keyring = "/usr/share/keyrings/debian-archive-keyring.gpg"
        with open(os.path.join(path, "etc", "sources.list"), "w") as f:
            for mirror, suite in recipes.MIRRORS:
                f.write(f"deb [arch={architecture} signed-by={keyring}] {mirror} {suite} main\n")
        self.config = os.path.join(path, "apt.conf")
        settings = {
            "Dir::Etc": os.path.join(path, "etc"),
            "Dir::Etc::Parts": os.path.join(path, "etc", "apt.conf.d"),
            "Dir::State": path,
            "Dir::State::Lists": os.path.join(path, "lists"),
            "Dir::State::status": os.path.join(path, "dpkg", "status"),
            "Dir::Cache": path,
            "Dir::Cache::Archives": self.archives,
            "APT::Architecture": architecture,
            "APT::Install-Recommends": "false",
            "Acquire::Languages": "none",
            "APT::Sandbox::User": _user(),
        }
        with open(self.config, "w") as f:
            for option, value in settings.items():
                f.write(f'{option} "{value}";\n')
            f.write(f'APT::Architectures {{ "{architecture}"; }};\n')

    def run(self, *arguments, cwd=None):
        command = ["apt-get", "-q", "-y"] + list(arguments)
        r = self._apt(command, cwd)
        if r.returncode != 0:
            lines = [line for line in r.stdout.splitlines() if line.startswith(("E:", "W:"))]
            raise ImageError(f"apt-get {arguments[0]} for {self.architecture} failed: "
                             + printable((lines or r.stdout.splitlines() or ["no message"])[-1],
                                         one_line=True))
        return r.stdout

    def _apt(self, command, cwd=None):
        return subprocess.run(command, cwd=cwd, env=dict(os.environ, APT_CONFIG=self.config,
                                                          DEBIAN_FRONTEND="noninteractive"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    def kernel(self, package):
        """The versioned kernel package that the kernel's meta-package depends on now."""
        r = self._apt(["apt-cache", "show", "--no-all-versions", package])
        for line in r.stdout.splitlines():
            if line.startswith("Depends:"):
                return line.split(":", 1)[1].split(",")[0].split()[0]
        raise ImageError(f"{package} is not in Debian {recipes.SUITE} for "
                         f"{self.architecture}")


def _user():
    return pwd.getpwuid(os.geteuid()).pw_name


def deb_name(path):
    """package=version of a downloaded package, from its file's name."""
    package, version = os.path.basename(path).split("_")[:2]
    return f"{package}={urllib.parse.unquote(version)}"


def unpack(deb, root, left_out):
    """Unpacks the package's files into root, as dpkg would without running its scripts;
    links to directories that root has (bin, lib) are kept."""
    contents = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    r = subprocess.run(["tar", "-x", "-p", "--keep-directory-symlink", "-C", root]
                       + [f"--exclude={path}" for path in left_out],
                       stdin=contents.stdout, stderr=subprocess.PIPE, text=True)
    contents.stdout.close()
    if contents.wait() != 0 or r.returncode != 0:
        raise ImageError(f"cannot unpack {os.path.basename(deb)}: "
                         + printable(r.stderr.strip()[-200:], one_line=True))


def kernel_version(unpacked, kernel_file):
    found = glob.glob(os.path.join(glob.escape(unpacked), glob.escape(kernel_file) + "*"))
    if len(found) != 1:
        raise ImageError(f"the kernel package has no single {kernel_file}*")
    return found[0][len(os.path.join(unpacked, kernel_file)):]


def modinfo(data):
    """{key: value} of a kernel module's .modinfo section, from its ELF file of either class
    and byte order."""
    if data[:4] != b"\x7fELF":
        raise ImageError("a kernel module that is no ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        entsize, count, names = struct.unpack_from(order + "HHH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        entsize, count, names = struct.unpack_from(order + "HHH", data, 0x2E)

    def section(i):
        at = shoff + i * entsize
        name, = struct.unpack_from(order + "I", data, at)
        offset, size = struct.unpack_from(order + ("QQ" if wide else "II"), data,
                                          at + (0x18 if wide else 0x10))
        return name, offset, size

    _, names_offset, _ = section(names)
    for i in range(count):
        name, offset, size = section(i)
        if data[names_offset + name:].split(b"\0", 1)[0] == b".modinfo":
            fields = {}
            for item in data[offset:offset + size].split(b"\0"):
                field, equals, value = item.decode("utf-8", "replace").partition("=")
                if equals:
                    fields.setdefault(field, value)
            return fields
    return {}


def _module_name(text):
    return text.replace("-", "_")


def _read_module(path):
    with open(path, "rb") as f:
        data = f.read()
    return lzma.decompress(data) if path.endswith(".xz") else data


def copy_modules(unpacked, version, wanted, root):
    """Copies the wanted modules and those they depend on, unpacked, into root's
    /lib/modules/VERSION; their paths there, each after those it needs, for insmod. A module
    built into the kernel needs nothing."""
    base = os.path.join(unpacked, "lib", "modules", version)
    files = {}
    for path in glob.glob(os.path.join(glob.escape(base), "kernel", "**", "*.ko*"),
                          recursive=True):
        files[_module_name(os.path.basename(path).split(".ko")[0])] = path
    try:
        with open(os.path.join(base, "modules.builtin")) as f:
            builtin = {_module_name(os.path.basename(line.strip()).split(".ko")[0]) for line in f}
    except OSError:
        builtin = set()
    order, done = [], set()

    def add(module):
        module = _module_name(module)
        if module in done or module in builtin:
            return
        if module not in files:
            raise ImageError(f"the {version} kernel has no module {module}")
        done.add(module)
        data = _read_module(files[module])
        for needed in filter(None, modinfo(data).get("depends", "").split(",")):
            add(needed)
        relative = os.path.join(version, module + ".ko")
        os.makedirs(os.path.join(root, "usr", "lib", "modules", version), exist_ok=True)
        with open(os.path.join(root, "usr", "lib", "modules", relative), "wb") as f:
            f.write(data)
        order.append(relative)

    for module in wanted:
        add(module)
    return order


def write_files(root, recipe, modules):
    for path, text in dict(FILES, **{"etc/hostname": f"vm-{recipe.target}\n",
                                     "etc/suite/modules": "".join(m + "\n" for m in modules)}
                           ).items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    os.chmod(os.path.join(root, "etc", "shadow"), 0o600)
    os.chmod(os.path.join(root, "etc", "suite", "boot"), 0o755)
    for directory, mode in (("root", 0o700), ("tmp", 0o1777), ("proc", 0o755), ("sys", 0o755),
                            ("dev", 0o755), ("run", 0o755)):
        os.makedirs(os.path.join(root, directory), exist_ok=True)
        os.chmod(os.path.join(root, directory), mode)
    init = os.path.join(root, "init")
    if os.path.lexists(init):
        os.remove(init)
    os.symlink("bin/busybox", init)
    for name in recipes.BUSYBOX_COMMANDS:
        if not os.path.lexists(os.path.join(root, "usr", "bin", name)):
            os.symlink("busybox", os.path.join(root, "usr", "bin", name))


def _cpio_entry(out, name, info, data, number):
    links = 2 if stat.S_ISDIR(info.st_mode) else 1
    fields = (number, info.st_mode, 0, 0, links, int(info.st_mtime), len(data), 0, 0, 0, 0,
              len(name) + 1, 0)
    header = b"070701" + b"".join(b"%08x" % value for value in fields)
    out.write(header + name + b"\0")
    out.write(b"\0" * (-(len(header) + len(name) + 1) % 4))
    out.write(data)
    out.write(b"\0" * (-len(data) % 4))


def write_cpio(root, out):
    """The tree at root as a cpio archive in the "new" format that the kernel unpacks, every
    file root's; a directory comes before what it holds."""
    number = 1
    for directory, subdirectories, names in os.walk(root):
        subdirectories.sort()
        for entry in sorted(subdirectories + names):
            path = os.path.join(directory, entry)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                data = os.readlink(path).encode()
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
            elif stat.S_ISDIR(info.st_mode):
                data = b""
            else:
                continue
            name = os.path.relpath(path, root).encode()
            _cpio_entry(out, name, info, data, number)
            number += 1
    _cpio_entry(out, b"TRAILER!!!", os.stat_result((0,) * 10), b"", 0)
