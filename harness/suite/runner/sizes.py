"""Sizes of built programs and objects: the file, and the code in .text (and, in objects
built with one section per function, the .text.NAME sections), from the ELF section
headers."""

import os
import struct


def text_bytes(path):
    """Bytes of the .text and .text.* sections, or None when the file is not ELF."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        return None
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        (table,) = struct.unpack_from(order + "Q", data, 0x28)
        entry_size, count, names_index = struct.unpack_from(order + "HHH", data, 0x3A)
        layout = order + "IIQQQQ"
    else:
        (table,) = struct.unpack_from(order + "I", data, 0x20)
        entry_size, count, names_index = struct.unpack_from(order + "HHH", data, 0x2E)
        layout = order + "IIIIII"
    sections = [struct.unpack_from(layout, data, table + i * entry_size) for i in range(count)]
    names = sections[names_index][4]
    total = 0
    for name, _kind, _flags, _address, _offset, size in sections:
        label = data[names + name:data.index(b"\0", names + name)]
        if label == b".text" or label.startswith(b".text."):
            total += size
    return total


def sizes(path):
    """{"size_bytes", "text_bytes"} of a file; None for both when it is missing."""
    if not os.path.exists(path):
        return {"size_bytes": None, "text_bytes": None}
    return {"size_bytes": os.path.getsize(path), "text_bytes": text_bytes(path)}
