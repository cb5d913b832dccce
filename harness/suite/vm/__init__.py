"""./suite vm: Debian machines of other architectures under qemu-system, used as boards."""
