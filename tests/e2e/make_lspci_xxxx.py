#!/usr/bin/env python3
"""Writes what `lspci -vvv -xxxx` prints for a whole machine, as root: every function with a
title, indented property lines and 4096 bytes of configuration space in rows of 16, functions
separated by empty lines, bus 0 and the buses behind the bridges.

The chipset functions (device 1f) and their first 256 bytes come unchanged from an `lspci -xxx`
dump of a real machine; the other functions of the machine are filled in around them.

  make_lspci_xxxx.py SOURCE OUT [--revision N]
      --revision N   gives every chipset function revision N (byte 8 and the title), as an
                     earlier stepping of the same board would report
"""
import re
import sys

TITLE = re.compile(r"^00:1f\.[0-7] ")
ROW = re.compile(r"^([0-9a-f]{2,3}):((?: [0-9a-f]{2}){16})$")


def chipset_functions(path):
    """[(title, bytes)] of the device-1f functions in the dump, in its order."""
    functions, current = [], None
    with open(path) as dump:
        for line in dump:
            line = line.rstrip("\n")
            if TITLE.match(line):
                current = (line, bytearray(4096))
                functions.append(current)
            elif re.match(r"^[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] ", line):
                current = None
            elif current is not None and ROW.match(line):
                offset, data = ROW.match(line).groups()
                current[1][int(offset, 16) : int(offset, 16) + 16] = bytes.fromhex(data.replace(" ", ""))
    return functions


def synthetic(vendor, device, revision, class_code, header_type=0, capability_at_100=False):
    space = bytearray(4096)
    space[0:4] = vendor.to_bytes(2, "little") + device.to_bytes(2, "little")
    space[4:8] = bytes([0x07, 0x04, 0x10, 0x00])
    space[8] = revision
    space[9:12] = class_code.to_bytes(3, "little")
    space[14] = header_type
    if capability_at_100:
        # Advanced error reporting as the first extended capability, as PCI Express functions have.
        space[0x100:0x104] = bytes([0x01, 0x00, 0x01, 0x14])
        space[0x140:0x144] = bytes([0x03, 0x00, 0x01, 0x00])
    return space


OTHERS_BEFORE = [
    (
        "00:00.0 Host bridge [0600]: Intel Corporation 2nd Generation Core Processor Family DRAM Controller [8086:0100] (rev 09)",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x0100, 0x09, 0x060000),
    ),
    (
        "00:02.0 VGA compatible controller [0300]: Intel Corporation 2nd Generation Core Processor Family Integrated Graphics Controller [8086:0102] (rev 09) (prog-if 00 [VGA controller])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x0102, 0x09, 0x030000),
    ),
    (
        "00:16.0 Communication controller [0780]: Intel Corporation 6 Series/C200 Series Chipset Family MEI Controller #1 [8086:1c3a] (rev 04)",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C3A, 0x04, 0x078000),
    ),
    (
        "00:1a.0 USB controller [0c03]: Intel Corporation 6 Series/C200 Series Chipset Family USB Enhanced Host Controller #2 [8086:1c2d] (rev 05) (prog-if 20 [EHCI])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C2D, 0x05, 0x0C0320),
    ),
    (
        "00:1b.0 Audio device [0403]: Intel Corporation 6 Series/C200 Series Chipset Family High Definition Audio Controller [8086:1c20] (rev 05)",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C20, 0x05, 0x040300),
    ),
    (
        "00:1c.0 PCI bridge [0604]: Intel Corporation 6 Series/C200 Series Chipset Family PCI Express Root Port 1 [8086:1c10] (rev b5) (prog-if 00 [Normal decode])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C10, 0xB5, 0x060400, header_type=0x81, capability_at_100=True),
    ),
    (
        "00:1c.4 PCI bridge [0604]: Intel Corporation 6 Series/C200 Series Chipset Family PCI Express Root Port 5 [8086:1c18] (rev b5) (prog-if 00 [Normal decode])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C18, 0xB5, 0x060400, header_type=0x81, capability_at_100=True),
    ),
    (
        "00:1d.0 USB controller [0c03]: Intel Corporation 6 Series/C200 Series Chipset Family USB Enhanced Host Controller #1 [8086:1c26] (rev 05) (prog-if 20 [EHCI])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x8086, 0x1C26, 0x05, 0x0C0320),
    ),
]
OTHERS_AFTER = [
    (
        "02:00.0 USB controller [0c03]: ASMedia Technology Inc. ASM1042 SuperSpeed USB Host Controller [1b21:1042] (prog-if 30 [XHCI])",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x1B21, 0x1042, 0x00, 0x0C0330, capability_at_100=True),
    ),
    (
        "03:00.0 Ethernet controller [0200]: Realtek Semiconductor Co., Ltd. RTL8111/8168/8411 PCI Express Gigabit Ethernet Controller [10ec:8168] (rev 06)",  # noqa: E501  (one line of lspci's output, as it prints it)
        synthetic(0x10EC, 0x8168, 0x06, 0x020000, capability_at_100=True),
    ),
]

PROPERTIES = [
    "\tSubsystem: ASUSTeK Computer Inc. Device [1043:844d]",
    "\tControl: I/O+ Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- SERR- FastB2B- DisINTx-",
    "\tStatus: Cap+ 66MHz- UDF- FastB2B+ ParErr- DEVSEL=medium >TAbort- <TAbort- <MAbort- >SERR- <PERR- INTx-",
    "\tLatency: 0",
    "\tCapabilities: [e0] Vendor Specific Information: Len=0c <?>",
    "\tKernel driver in use: lpc_ich",
    "\tKernel modules: lpc_ich",
]


def write_function(out, title, space):
    out.write(title + "\n")
    for line in PROPERTIES:
        out.write(line + "\n")
    for offset in range(0, 4096, 16):
        out.write("%02x:" % offset + "".join(" %02x" % b for b in space[offset : offset + 16]) + "\n")
    out.write("\n")


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--revision"):
        raise SystemExit(__doc__)
    chipset = chipset_functions(argv[0])
    if not chipset:
        raise SystemExit(f"make_lspci_xxxx: no 00:1f functions in {argv[0]}")
    if len(argv) == 4:
        revision = int(argv[3], 16)
        for i, (title, space) in enumerate(chipset):
            space[8] = revision
            chipset[i] = (re.sub(r"\(rev [0-9a-f]{2}\)", "(rev %02x)" % revision, title), space)
    with open(argv[1], "w") as out:
        for title, space in OTHERS_BEFORE + chipset + OTHERS_AFTER:
            write_function(out, title, space)


if __name__ == "__main__":
    main(sys.argv[1:])
