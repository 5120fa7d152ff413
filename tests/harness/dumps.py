"""The configuration bytes an `lspci -xxx` / `-xxxx` dump shows, read independently of the
programs' own reader: for the tests' oracle and for test machines built from a dump."""
import re

TITLE = re.compile(r"^(?:([0-9a-fA-F]{4}):)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7])(\s|$)")
ROW = re.compile(r"^([0-9a-fA-F]{2,3}):((?:\s+[0-9a-fA-F]{2}){16})\s*$")


def read_dump(path):
    """Bytes of configuration space per bus-0 function, keyed by (device, function), each a dict
    from offset to byte."""
    functions, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            title = TITLE.match(line)
            if title:
                domain, bus, device, function = (int(v or "0", 16) for v in title.groups()[:4])
                current = {} if domain == 0 and bus == 0 else None
                if current is not None:
                    functions[(device, function)] = current
                continue
            row = ROW.match(line.strip())
            if row and current is not None:
                offset = int(row.group(1), 16)
                for i, byte in enumerate(row.group(2).split()):
                    current[offset + i] = int(byte, 16)
    return functions


def leading_bytes(space) -> bytes:
    """The bytes of a function from offset 0 up to the first one the dump does not show."""
    length = 0
    while length in space:
        length += 1
    return bytes(space[i] for i in range(length))
