#!/usr/bin/python3
"""Gives a hive written by the test hive writer keys and values through
hivex, then deletes some of them, so that deleted mode has real deletions to
recover: hivex frees a deleted key's cells without clearing them.

Usage: hivexdelete.py BASE OUT

BASE must hold a root key that owns a security record (hivex copies the
parent's security record into every key it adds). The script writes OUT,
then prints one line for every free cell of OUT that begins with a key or
value record, "nk NAME" or "vk NAME" (UTF-8), so that the test sees exactly
which records hivex left behind, old copies included. Exit status 77: the
hivex module is missing.

What it builds (names and data are those the test expects):

  Software            kept
    Vendor            kept; values Keep, Gone, GoneDword, GoneBin, GoneQword,
                      then rewritten with Keep alone
    Old               deleted, with its value ov and its subkey
      Child           deleted with Old, with its value cv
    Ancient           deleted; last-write time 0
    Future            deleted; last-write time in 2040
  System              kept
    Temp              deleted
    Ключ              deleted (a UTF-16 name)
"""

import datetime
import shutil
import struct
import sys

try:
    import hivex
except ImportError:
    sys.exit(77)

EPOCH_1601 = datetime.datetime(1601, 1, 1)


def filetime(*when):
    delta = datetime.datetime(*when) - EPOCH_1601
    return (delta.days * 86400 + delta.seconds) * 10000000


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def set_time(path, node, time):
    # hivex has no call that sets a key's last-write time; its node handles
    # are the file offsets of the key's cell, and the time lies 8 bytes in.
    with open(path, "r+b") as f:
        f.seek(node + 8)
        f.write(struct.pack("<Q", time))


def free_records(path):
    with open(path, "rb") as f:
        image = f.read()
    end = min(0x1000 + struct.unpack_from("<I", image, 0x28)[0], len(image))
    pos = 0x1000
    while pos + 8 <= end:
        if image[pos:pos + 4] == b"hbin":
            pos += 0x20
            continue
        size = struct.unpack_from("<i", image, pos)[0]
        if size == 0:
            raise SystemExit("cell of size 0 at 0x%x" % pos)
        signature = image[pos + 4:pos + 6]
        if size > 0 and signature == b"nk":
            flags, = struct.unpack_from("<H", image, pos + 0x06)
            length, = struct.unpack_from("<H", image, pos + 0x4C)
            name = image[pos + 0x50:pos + 0x50 + length]
            yield "nk", name.decode("latin-1" if flags & 0x20 else "utf-16-le")
        elif size > 0 and signature == b"vk":
            length, = struct.unpack_from("<H", image, pos + 0x06)
            flags, = struct.unpack_from("<H", image, pos + 0x14)
            name = image[pos + 0x18:pos + 0x18 + length]
            yield "vk", name.decode("latin-1" if flags & 1 else "utf-16-le")
        pos += abs(size)


def main(base, out):
    shutil.copyfile(base, out)

    h = hivex.Hivex(out, write=True)
    root = h.root()
    software = h.node_add_child(root, "Software")
    vendor = h.node_add_child(software, "Vendor")
    h.node_set_values(vendor, [
        {"key": "Keep", "t": 1, "value": utf16z("stay")},
        {"key": "Gone", "t": 1, "value": utf16z("bye-bye")},
        {"key": "GoneDword", "t": 4, "value": struct.pack("<I", 7)},
        {"key": "GoneBin", "t": 3, "value": bytes([0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10])},
        {"key": "GoneQword", "t": 11, "value": struct.pack("<Q", 0x0102030405060708)},
    ])
    old = h.node_add_child(software, "Old")
    h.node_set_values(old, [{"key": "ov", "t": 4, "value": struct.pack("<I", 42)}])
    child = h.node_add_child(old, "Child")
    h.node_set_values(child, [{"key": "cv", "t": 1, "value": utf16z("child value")}])
    ancient = h.node_add_child(software, "Ancient")
    future = h.node_add_child(software, "Future")
    system = h.node_add_child(root, "System")
    temp = h.node_add_child(system, "Temp")
    key = h.node_add_child(system, "Ключ")
    h.commit(None)
    del h

    set_time(out, old, filetime(2015, 6, 1, 12, 0, 0))
    set_time(out, child, filetime(2016, 2, 29, 23, 59, 59))
    set_time(out, ancient, 0)
    set_time(out, future, filetime(2040, 1, 1, 0, 0, 0))
    set_time(out, temp, filetime(2019, 12, 31, 0, 0, 1))
    set_time(out, key, filetime(2021, 7, 4, 10, 20, 30))

    h = hivex.Hivex(out, write=True)
    root = h.root()
    software = h.node_get_child(root, "Software")
    system = h.node_get_child(root, "System")
    h.node_set_values(h.node_get_child(software, "Vendor"),
                      [{"key": "Keep", "t": 1, "value": utf16z("stay")}])
    for parent, name in ((software, "Old"), (software, "Ancient"), (software, "Future"),
                         (system, "Temp"), (system, "Ключ")):
        h.node_delete_child(h.node_get_child(parent, name))
    h.commit(None)
    del h

    for kind, name in free_records(out):
        sys.stdout.buffer.write(("%s %s\n" % (kind, name)).encode("utf-8"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: hivexdelete.py BASE OUT")
    main(sys.argv[1], sys.argv[2])
