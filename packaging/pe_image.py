#!/usr/bin/env python3
"""Reads the headers of a PE image: what the release checks, strips and signs.

    pe_image.py digest FILE     the SHA-256 Authenticode digest of the image's code and data
    pe_image.py checksum FILE   "ok" when the header's checksum is the image's, else both values

The digest covers what a signature covers: the whole file except the checksum field, the
certificate table's directory entry and the certificate table itself, with an unsigned file
padded with zeros to a multiple of 8 bytes, as signing pads it. So the digest of a driver as we
built it equals the digest of the same driver after anyone has signed it, and differs as soon as
one byte of its code or headers does.
"""
from __future__ import annotations

import dataclasses
import hashlib
import struct
import sys

from . import command

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
SECURITY_DIRECTORY = 4
FILE_HEADER_SIZE = 20
SECTION_HEADER_SIZE = 40
COFF_SYMBOL_SIZE = 18

# The header values the shipped-files table names.
MACHINES = {0x014C: "i386", 0x8664: "amd64"}
SUBSYSTEMS = {1: "native", 2: "windows", 3: "console"}


class NotAnImage(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Section:
    name: str
    virtual_size: int
    raw_offset: int
    raw_size: int
    virtual_address: int = 0

    @property
    def data_size(self) -> int:
        """The section's own bytes in the file, without the padding to the file alignment."""
        if self.virtual_size == 0:
            return self.raw_size
        return min(self.virtual_size, self.raw_size)


@dataclasses.dataclass(frozen=True)
class Headers:
    machine: int
    subsystem: int
    symbol_table: int  # file offset of the COFF symbol table, 0 for none
    symbol_count: int
    sections: tuple[Section, ...]

    @property
    def machine_name(self) -> str:
        return MACHINES.get(self.machine, "0x%04x" % self.machine)

    @property
    def subsystem_name(self) -> str:
        return SUBSYSTEMS.get(self.subsystem, "0x%04x" % self.subsystem)

    def section(self, name: str) -> Section | None:
        return next((s for s in self.sections if s.name == name), None)


def _pe_offset(data: bytes) -> int:
    if len(data) < 64 or data[:2] != b"MZ":
        raise NotAnImage("no MZ header")
    pe = struct.unpack_from("<I", data, 60)[0]
    if pe + 24 + 2 > len(data) or data[pe : pe + 4] != b"PE\0\0":
        raise NotAnImage("no PE header")
    return pe


def _section_name(raw: bytes, data: bytes, strings_at: int) -> str:
    name = raw.rstrip(b"\0").decode("latin-1")
    # Names longer than eight bytes (".debug_info") are "/offset" into the COFF string table,
    # which follows the symbol table; without one the name stays as it is written.
    if name.startswith("/") and name[1:].isdigit() and strings_at:
        at = strings_at + int(name[1:])
        end = data.find(b"\0", at)
        if 0 <= at < len(data) and end > at:
            return data[at:end].decode("latin-1")
    return name


def headers(data: bytes) -> Headers:
    pe = _pe_offset(data)
    file_header = pe + 4
    if file_header + FILE_HEADER_SIZE > len(data):
        raise NotAnImage("truncated file header")
    machine, count, _, symbol_table, symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", data, file_header)
    optional = file_header + FILE_HEADER_SIZE
    if optional + 70 > len(data):
        raise NotAnImage("truncated optional header")
    # The subsystem field sits at the same offset in PE32 and PE32+ headers.
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    table = optional + optional_size
    if table + count * SECTION_HEADER_SIZE > len(data):
        raise NotAnImage("truncated section table")
    strings_at = symbol_table + symbol_count * COFF_SYMBOL_SIZE if symbol_table else 0
    sections = []
    for index in range(count):
        at = table + index * SECTION_HEADER_SIZE
        raw_name = data[at : at + 8]
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        sections.append(
            Section(_section_name(raw_name, data, strings_at), virtual_size, raw_offset, raw_size, virtual_address)
        )
    return Headers(machine, subsystem, symbol_table, symbol_count, tuple(sections))


def is_image(data: bytes) -> bool:
    """The data is a PE image (not a cabinet, a package or a script)."""
    try:
        _pe_offset(data)
    except NotAnImage:
        return False
    return True


def machine_code(name: str) -> int:
    """The machine field of the table's machine name ("i386" -> 0x014c)."""
    return next(code for code, known in MACHINES.items() if known == name)


def subsystem_code(name: str) -> int:
    return next(code for code, known in SUBSYSTEMS.items() if known == name)


def named_kind(machine: str, subsystem: str) -> str:
    """kind() of an image of the table's machine and subsystem ("i386", "windows" -> "014c/0002")."""
    return "%04x/%04x" % (machine_code(machine), subsystem_code(subsystem))


def kind(data: bytes) -> str:
    """Machine and subsystem as "MACHINE/SUBSYSTEM" in hex (e.g. "014c/0002"), or "not-pe"."""
    try:
        found = headers(data)
    except NotAnImage:
        return "not-pe"
    return "%04x/%04x" % (found.machine, found.subsystem)


def is_i386(data: bytes) -> bool:
    """A 32-bit x86 image."""
    try:
        return headers(data).machine_name == "i386"
    except NotAnImage:
        return False


def section_bytes(data: bytes, name: str) -> bytes:
    """The bytes of one section (".text": the code), as the file holds them."""
    section = headers(data).section(name)
    if section is None:
        raise NotAnImage("no %s section" % name)
    return data[section.raw_offset : section.raw_offset + section.data_size]


IMPORT_DIRECTORY = 1
IMPORT_DESCRIPTOR_SIZE = 20


def _file_offset(found: Headers, rva: int) -> int:
    for section in found.sections:
        if section.virtual_address <= rva < section.virtual_address + max(section.virtual_size, section.raw_size):
            return section.raw_offset + rva - section.virtual_address
    raise NotAnImage("address 0x%x outside every section" % rva)


def imports(data: bytes) -> list[str]:
    """The names of the DLLs the image imports, in the order of its import directory."""
    found = headers(data)
    rva, size = _data_directory(data, IMPORT_DIRECTORY)
    if rva == 0 or size == 0:
        return []
    names, at = [], _file_offset(found, rva)
    while at + IMPORT_DESCRIPTOR_SIZE <= len(data):
        descriptor = data[at : at + IMPORT_DESCRIPTOR_SIZE]
        if descriptor == b"\0" * IMPORT_DESCRIPTOR_SIZE:
            break
        name_at = _file_offset(found, struct.unpack_from("<I", descriptor, 12)[0])
        names.append(data[name_at : data.index(b"\0", name_at)].decode("latin-1"))
        at += IMPORT_DESCRIPTOR_SIZE
    return names


DELAY_IMPORT_DIRECTORY = 13
DELAY_DESCRIPTOR_SIZE = 32


def delay_imports(data: bytes) -> list[str]:
    """The names of the DLLs the image imports on first call (its delay-load directory)."""
    found = headers(data)
    rva, size = _data_directory(data, DELAY_IMPORT_DIRECTORY)
    if rva == 0 or size == 0:
        return []
    names, at = [], _file_offset(found, rva)
    while at + DELAY_DESCRIPTOR_SIZE <= len(data):
        attributes, name_rva = struct.unpack_from("<II", data, at)
        if name_rva == 0:
            break
        # Version 1 descriptors (attributes bit 0) hold addresses; older ones virtual addresses.
        if not attributes & 1:
            name_rva -= _image_base(data)
        name_at = _file_offset(found, name_rva)
        names.append(data[name_at : data.index(b"\0", name_at)].decode("latin-1"))
        at += DELAY_DESCRIPTOR_SIZE
    return names


def _image_base(data: bytes) -> int:
    optional, _ = _directories(data)
    if struct.unpack_from("<H", data, optional)[0] == PE32_MAGIC:
        return struct.unpack_from("<I", data, optional + 28)[0]
    return struct.unpack_from("<Q", data, optional + 24)[0]


RESOURCE_DIRECTORY = 2
RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


@dataclasses.dataclass(frozen=True)
class VersionInfo:
    """An image's version resource: the numbers of its fixed part and the strings of its tables."""

    file_version: tuple[int, int, int, int]
    product_version: tuple[int, int, int, int]
    strings: dict[str, str]  # "FileVersion" -> "1.0.1", from every string table


def _directories(data: bytes) -> tuple[int, int]:
    """Offsets of the optional header and of its data directories."""
    optional = _pe_offset(data) + 4 + FILE_HEADER_SIZE
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic == PE32_MAGIC:
        return optional, optional + 96
    if magic == PE32_PLUS_MAGIC:
        return optional, optional + 112
    raise NotAnImage("unknown optional header 0x%x" % magic)


def _data_directory(data: bytes, index: int) -> tuple[int, int]:
    """The address and size of one of the image's data directories."""
    _, directories = _directories(data)
    return struct.unpack_from("<II", data, directories + index * 8)


def _first_resource(data: bytes, found: Headers, type_id: int) -> bytes | None:
    """The data of the first resource of a type (any name, any language), or None."""
    rva, size = _data_directory(data, RESOURCE_DIRECTORY)
    if rva == 0 or size == 0:
        return None
    base = _file_offset(found, rva)

    def entries(directory: int) -> list[tuple[int, int]]:
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        at = base + directory + 16
        return [struct.unpack_from("<II", data, at + 8 * i) for i in range(named + numbered)]

    subdirectory = 0x80000000
    level = next((target for name, target in entries(0) if name == type_id and target & subdirectory), None)
    # Type, then name, then language: the first of each below the type.
    for _ in range(2):
        if level is None or not level & subdirectory:
            return None
        below = entries(level & ~subdirectory)
        level = below[0][1] if below else None
    if level is None or level & subdirectory:
        return None
    data_rva, data_size = struct.unpack_from("<II", data, base + level)
    at = _file_offset(found, data_rva)
    return data[at : at + data_size]


def _version_block(blob: bytes, at: int) -> tuple[str, bytes, int, list]:
    """One block of a version resource: its key, value, type (1 text) and child blocks."""
    length, value_length, value_type = struct.unpack_from("<HHH", blob, at)
    end = min(at + length, len(blob))
    key_end = at + 6
    while key_end + 1 < end and blob[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6 : key_end].decode("utf-16-le")
    align = lambda offset: (offset + 3) & ~3  # noqa: E731  (blocks and values start on 32-bit bounds)
    value_at = align(key_end + 2)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = blob[value_at : value_at + value_size]
    children, child = [], align(value_at + value_size)
    while child + 6 <= end:
        child_length = struct.unpack_from("<H", blob, child)[0]
        if child_length == 0:
            break
        children.append(_version_block(blob, child))
        child = align(child + child_length)
    return key, value, value_type, children


def version_info(data: bytes) -> VersionInfo | None:
    """The image's version resource (VS_VERSIONINFO), or None when it has none."""
    blob = _first_resource(data, headers(data), RT_VERSION)
    if blob is None:
        return None
    key, fixed, _, children = _version_block(blob, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise NotAnImage("malformed version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise NotAnImage("version resource without its fixed part")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)  # noqa: E731
    strings = {}
    for table_key, _, _, tables in children:
        if table_key != "StringFileInfo":
            continue
        for _, _, _, entries in tables:
            for name, value, _, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return VersionInfo(split(file_ms, file_ls), split(product_ms, product_ls), strings)


def manifest(data: bytes) -> bytes | None:
    """The image's embedded manifest (its first RT_MANIFEST resource) as XML bytes, or None."""
    return _first_resource(data, headers(data), RT_MANIFEST)


def layout(data):
    """Offsets of the checksum field and the certificate directory entry, and the table's place."""
    optional, directories = _directories(data)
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
    sha.update(data[checksum_at + 4 : entry_at])
    sha.update(data[entry_at + 8 :])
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


def checksum_valid(data: bytes) -> bool:
    computed, stored = checksum(data)
    return computed == stored


USAGE = "\n".join(line.strip() for line in __doc__.split("\n\n")[1].splitlines())


def main(argv: list[str]) -> int:
    parser = command.ArgumentParser(prog="pe_image.py", usage=USAGE, description=__doc__)
    parser.add_argument("question", choices=["digest", "checksum"])
    parser.add_argument("file")
    try:
        options = parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
    try:
        with open(options.file, "rb") as f:
            data = f.read()
        if options.question == "digest":
            print(digest(data))
            return 0
        computed, stored = checksum(data)
        if computed == stored:
            print("ok")
            return 0
        print("stored %08X, computed %08X" % (stored, computed))
        return 1
    except (OSError, NotAnImage) as error:
        print("pe_image: %s: %s" % (options.file, error), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
