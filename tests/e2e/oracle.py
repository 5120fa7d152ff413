#!/usr/bin/env python3
"""What the scanner must show for a machine given as `lspci -xxx` / `-xxxx` text, worked out
from the dump's bytes with the scanner's rules, for the end-to-end tests.

  oracle.py DUMP   prints
      affected yes|no
      pictures 1 3 ...            ports whose device picture shows
      verdict TEXT
      colour red|black
      animation yes|no
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))  # tests/, when run as a script
from harness.dumps import read_dump  # noqa: E402
from harness.expected import MOVE, NOT_RECOMMENDED, OK  # noqa: E402


def read_dword(functions, device, function, offset, unchanged):
    """The dword a register read returns, or `unchanged` when the read fails."""
    space = functions.get((device, function), {})
    if any(offset + i not in space for i in range(4)):
        return unchanged
    return sum(space[offset + i] << (8 * i) for i in range(4))


def expect(functions):
    identification = read_dword(functions, 31, 3, 0, 0)
    if identification != 0x1C228086:
        return None
    identification = read_dword(functions, 31, 0, 8, identification)
    if identification & 0xFF > 4:
        return None
    w1 = read_dword(functions, 31, 2, 0x90, 0)
    w2 = read_dword(functions, 31, 5, 0x90, 0)

    def bit(word: int, n: int) -> int:
        return (word >> n) & 1

    shown = {
        1: bit(w1, 24),
        2: bit(w1, 25),
        3: bit(w1, 26),
        4: bit(w1, 27),
        5: bit(w1, 28) or bit(w2, 24),
        6: bit(w1, 29) or bit(w2, 25),
    }
    sata3 = bit(w1, 24) + bit(w1, 25)
    sata2 = sum(bit(w1, n) for n in range(26, 30)) + bit(w2, 24) + bit(w2, 25)
    if sata3 and not sata2:
        text, colour = OK, "black"
    elif sata2 and not sata3:
        text, colour = MOVE, "red"
    else:
        text, colour = NOT_RECOMMENDED, "red"
    return [port for port, on in shown.items() if on], text, colour


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    result = expect(read_dump(sys.argv[1]))
    if result is None:
        print("affected no")
        return
    pictures, text, colour = result
    print("affected yes")
    print(" ".join(["pictures"] + [str(port) for port in pictures]))
    print("verdict " + text)
    print("colour " + colour)
    print("animation " + ("yes" if colour == "red" else "no"))


if __name__ == "__main__":
    main()
