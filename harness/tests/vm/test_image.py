"""Making images, short of downloading: the module dependencies read from real objects of
each class and byte order, the cache's refusal of what another user could plant, and the
half-made image that is never taken for one."""

import dataclasses
import json
import os
import shutil
import subprocess

import pytest

from suite.vm import cache, image, recipe as recipes

MODULE_SOURCE = ('__attribute__((section(".modinfo"), used)) static const char info[] = '
                 '"license=GPL\\0depends=virtio_pci_legacy_dev,net_failover\\0name=virtio_net";\n'
                 'int probe(void) { return 1; }\n')


@pytest.mark.parametrize("compiler", [
    ["gcc"],  # 64-bit, little-endian
    ["gcc", "-m32"],  # 32-bit, little-endian
    ["aarch64-linux-gnu-gcc"],
    ["s390x-linux-gnu-gcc"],  # 64-bit, big-endian
    ["mips64el-linux-gnuabi64-gcc"],
])
def test_a_modules_dependencies_are_read_from_its_object(tmp_path, compiler):
    if not shutil.which(compiler[0]):
        pytest.skip(f"{compiler[0]} is not installed")
    source = tmp_path / "module.c"
    source.write_text(MODULE_SOURCE)
    built = subprocess.run(compiler + ["-c", str(source), "-o", str(tmp_path / "module.ko")],
                           stderr=subprocess.PIPE, text=True)
    if built.returncode != 0:
        pytest.skip(f"{' '.join(compiler)} cannot build here: {built.stderr[:200]}")
    fields = image.modinfo((tmp_path / "module.ko").read_bytes())
    assert fields["depends"] == "virtio_pci_legacy_dev,net_failover"
    assert fields["name"] == "virtio_net"


def test_modules_are_copied_each_after_those_it_needs(tmp_path):
    """virtio_net needs net_failover, which needs failover; a module built into the kernel is
    not copied, and one that the kernel lacks stops the image."""
    version = "6.1.0-1-test"
    base = tmp_path / "kernel" / "lib" / "modules" / version
    (base / "kernel" / "drivers").mkdir(parents=True)
    (base / "modules.builtin").write_text("kernel/drivers/virtio/virtio_pci.ko\n")
    for name, depends in (("virtio_net", "net_failover,virtio_pci"), ("net_failover", "failover"),
                          ("failover", ""), ("virtio-rng", "")):
        source = tmp_path / f"{name}.c"
        source.write_text(MODULE_SOURCE.replace("virtio_pci_legacy_dev,net_failover", depends))
        subprocess.run(["gcc", "-c", str(source), "-o",
                        str(base / "kernel" / "drivers" / f"{name}.ko")], check=True)
    root = tmp_path / "root"
    order = image.copy_modules(str(tmp_path / "kernel"), version, ["virtio_net", "virtio_rng"],
                               str(root))
    assert order == [f"{version}/failover.ko", f"{version}/net_failover.ko",
                     f"{version}/virtio_net.ko", f"{version}/virtio_rng.ko"]
    assert sorted(os.listdir(root / "usr" / "lib" / "modules" / version)) == sorted(
        os.path.basename(path) for path in order)
    with pytest.raises(image.ImageError, match="has no module virtio_blk"):
        image.copy_modules(str(tmp_path / "kernel"), version, ["virtio_blk"], str(root))


@pytest.fixture
def cache_home(tmp_path, monkeypatch):
    home = tmp_path / "a cache"
    home.mkdir()
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    return home


def test_the_cache_is_made_private(cache_home):
    path = cache.directory("images")
    assert path == str(cache_home / "machine-suite" / "vm" / "images")
    for level in (cache_home / "machine-suite", cache_home / "machine-suite" / "vm", path):
        assert os.stat(level).st_mode & 0o777 == 0o700


@pytest.mark.parametrize("planted", ["link", "open directory", "file"])
def test_what_stands_in_the_caches_place_is_refused(cache_home, tmp_path, planted):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir(mode=0o700)
    (cache_home / "machine-suite").mkdir(mode=0o700)
    vm = cache_home / "machine-suite" / "vm"
    if planted == "link":
        vm.symlink_to(elsewhere)
    elif planted == "open directory":
        vm.mkdir()
        vm.chmod(0o777)
    else:
        vm.write_text("")
    with pytest.raises(cache.CacheError):
        cache.directory("images")
    assert os.listdir(elsewhere) == []


def test_a_half_made_image_is_never_taken_and_is_removed(cache_home):
    recipe = recipes.RECIPES["aarch64"]
    images = cache.directory("images")
    half = os.path.join(images, f"{image.MAKING}aarch64-x1y2z3")
    os.makedirs(os.path.join(half, "image"))
    for name in ("kernel", "initrd", "manifest.json"):
        open(os.path.join(half, "image", name), "w").close()
    # A directory by the image's own name is whole only with its manifest, written last.
    os.mkdir(os.path.join(images, image.name(recipe)))
    assert image.find(recipe) is None
    other = os.path.join(images, f"{image.MAKING}armhf-x1y2z3")
    os.mkdir(other)
    image.remove_half_made("aarch64")
    assert not os.path.exists(half) and os.path.exists(other)
    with open(os.path.join(images, image.name(recipe), "manifest.json"), "w") as f:
        json.dump({"kernel": "6.1.0-1-arm64"}, f)
    assert image.find(recipe) == os.path.join(images, image.name(recipe))


def test_an_image_is_named_by_what_makes_it():
    aarch64 = recipes.RECIPES["aarch64"]
    assert image.name(aarch64) == image.name(recipes.RECIPES["aarch64"])
    assert image.key(aarch64) != image.key(recipes.RECIPES["armhf"])
    assert image.key(aarch64) != image.key(dataclasses.replace(aarch64, memory=2048))
