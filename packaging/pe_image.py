#!/usr/bin/env python3
"""Reads the parts of a PE image's headers that signing touches.

    pe_image.py digest FILE     the SHA-256 Authenticode digest of the image's code and data
    pe_image.py checksum FILE   "ok" when the header's checksum is the image's, else both values

The digest covers what a signature covers: the whole file except the checksum field, the
certificate table's directory entry and the certificate table itself, with an unsigned file
padded with zeros to a multiple of 8 bytes, as signing pads it. So the digest of a driver as we
built it equals the digest of the same driver after anyone has signed it, and differs as soon as
one byte of its code or headers does.
"""
import hashlib
import struct
import sys

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
SECURITY_DIRECTORY = 4


class NotAnImage(Exception):
    pass


def layout(data):
    """Offsets of the checksum field and the certificate directory entry, and the table's place."""
    if len(data) < 64 or data[:2] != b"MZ":
        raise NotAnImage("no MZ header")
    pe = struct.unpack_from("<I", data, 60)[0]
    if pe + 24 + 2 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise NotAnImage("no PE header")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic == PE32_MAGIC:
        directories = optional + 96
    elif magic == PE32_PLUS_MAGIC:
        directories = optional + 112
    else:
        raise NotAnImage("unknown optional header 0x%x" % magic)
    checksum_at = optional + 64
    entry_at = directories + SECURITY_DIRECTORY * 8
    if entry_at + 8 > len(data):
        raise NotAnImage("truncated headers")
    table_at, table_size = struct.unpack_from("<II", data, entry_at)
    if table_at and (table_at + table_size > len(data) or table_at < entry_at + 8):
        raise NotAnImage("certificate table outside the file")
    return checksum_at, entry_at, table_at


def digest(data):
    checksum_at, entry_at, table_at = layout(data)
    if table_at:
        data = data[:table_at]
    else:
        data = data + b"\0" * (-len(data) % 8)
    sha = hashlib.sha256()
    sha.update(data[:checksum_at])
    sha.update(data[checksum_at + 4:entry_at])
    sha.update(data[entry_at + 8:])
    return sha.hexdigest().upper()


def checksum(data):
    """The image checksum: a folded 16-bit sum of the file's words without the field, plus its length."""
    checksum_at, _, _ = layout(data)
    padded = data + b"\0" * (len(data) % 2)
    words = struct.unpack("<%dH" % (len(padded) // 2), padded)
    total = sum(words) - words[checksum_at // 2] - words[checksum_at // 2 + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data), struct.unpack_from("<I", data, checksum_at)[0]


def main(argv):
    if len(argv) != 3 or argv[1] not in ("digest", "checksum"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 64
    try:
        with open(argv[2], "rb") as f:
            data = f.read()
        if argv[1] == "digest":
            print(digest(data))
            return 0
        computed, stored = checksum(data)
        if computed == stored:
            print("ok")
            return 0
        print("stored %08X, computed %08X" % (stored, computed))
        return 1
    except (OSError, NotAnImage) as error:
        print("pe_image: %s: %s" % (argv[2], error), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
