#!/usr/bin/env python3
"""The table of driver files a program may load (driver/AcceptedDrivers.h): the digests of the
drivers released with it, written into the finished program. The build writes those of its test
drivers into the programs it tests; the release writes only those of the drivers it ships into
the programs it ships, before signing them.

    accepted_drivers.py PROGRAM DRIVER...   writes the drivers' digests into PROGRAM's table
    accepted_drivers.py --show PROGRAM      prints the digests the table holds
"""
from __future__ import annotations

import os
import pathlib
import struct
import sys
import tempfile

from . import command, identity, pe_image

MARKER = identity.ACCEPTED_DRIVERS_MARKER.encode("ascii").ljust(32, b"\0")
SLOTS = identity.ACCEPTED_DRIVER_SLOTS
DIGEST_SIZE = 32


class TableError(Exception):
    pass


def table_offset(data: bytes) -> int | None:
    """Where the table's slots start, or None for a program without a table."""
    at = data.find(MARKER)
    if at < 0:
        return None
    if data.find(MARKER, at + 1) >= 0:
        raise TableError("the marker of the accepted-driver table appears twice")
    return at + len(MARKER)


def has_table(path: pathlib.Path) -> bool:
    return table_offset(pathlib.Path(path).read_bytes()) is not None


def accepted(path: pathlib.Path) -> list[str]:
    """The digests of the table, upper-case hex as pe_image.digest writes them, without empty slots."""
    data = pathlib.Path(path).read_bytes()
    at = table_offset(data)
    if at is None:
        raise TableError(f"{path} has no accepted-driver table")
    slots = [data[at + i * DIGEST_SIZE : at + (i + 1) * DIGEST_SIZE] for i in range(SLOTS)]
    return [slot.hex().upper() for slot in slots if any(slot)]


def write(program: pathlib.Path, drivers: list[pathlib.Path]) -> None:
    """Writes the drivers' digests into the program's table (the rest of the slots empty) and
    keeps its header checksum right if it carries one. The file is replaced whole."""
    program = pathlib.Path(program)
    if len(drivers) > SLOTS:
        raise TableError(f"{len(drivers)} drivers, but the table has {SLOTS} slots")
    data = bytearray(program.read_bytes())
    at = table_offset(data)
    if at is None:
        raise TableError(f"{program} has no accepted-driver table")
    digests = [bytes.fromhex(pe_image.digest(pathlib.Path(d).read_bytes())) for d in drivers]
    data[at : at + SLOTS * DIGEST_SIZE] = b"".join(digests).ljust(SLOTS * DIGEST_SIZE, b"\0")
    computed, stored = pe_image.checksum(bytes(data))
    if stored:
        checksum_at, _, _ = pe_image.layout(bytes(data))
        struct.pack_into("<I", data, checksum_at, computed)
    handle, temporary = tempfile.mkstemp(prefix=program.name + ".", dir=program.parent)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.chmod(temporary, program.stat().st_mode & 0o7777)
        os.replace(temporary, program)
    except BaseException:
        pathlib.Path(temporary).unlink(missing_ok=True)
        raise


def main(argv: list[str]) -> int:
    usage = "\n".join(line.strip() for line in __doc__.split("\n\n")[1].splitlines())
    parser = command.ArgumentParser(prog="accepted_drivers.py", usage=usage, description=__doc__)
    parser.add_argument("--show", metavar="PROGRAM", type=pathlib.Path)
    parser.add_argument("program", nargs="?", type=pathlib.Path)
    parser.add_argument("drivers", nargs="*", type=pathlib.Path)
    try:
        options = parser.parse_args(argv)
        if options.show and options.program:
            raise command.UsageError("--show takes one program and no drivers")
        if not options.show and not options.drivers:
            raise command.UsageError("a program and its drivers, or --show PROGRAM")
    except command.UsageError as error:
        return command.refuse(parser, error)
    try:
        if options.show:
            print("\n".join(accepted(options.show)))
        else:
            write(options.program, options.drivers)
    except (OSError, TableError, pe_image.NotAnImage) as error:
        print(f"accepted_drivers: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
