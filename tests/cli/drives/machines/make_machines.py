#!/usr/bin/env python3
"""Writes the saved machines of the drive tests: each a copy of /sys as `cp -a` keeps it (files and
relative links, only what corvana-check reads) and the smartctl outputs of its drives, as
`smartctl --json -x -n standby /dev/NAME` (smartmontools 7) writes them.

    python3 tests/cli/drives/machines/make_machines.py [--out DIR]   # rewrites every machine beside this file
                                                                  # (or in DIR)

The machines are made up for the tests; the PCI configuration bytes come from the machine
profiles in tests/machine/profiles with the port words of each machine.

- ahci-ports-3-5: AHCI mode, drives on ports 3 and 5; the one on port 3 counted CRC errors.
- ahci-addin-first: an add-in SATA controller probed first takes ata1-ata2 (its drive is on no
  port of ours); a drive on port 1 with CRC errors (a SATA 3.0 port: no sign) and one on port 4
  whose link runs at 1.5 Gb/s after two speed-downs.
- old-kernel-optical: a kernel without `port_no`, an add-in controller with four ports probed
  first (the chipset's ports are ata5-ata10), a disk with 4096-byte sectors on port 2 and an
  optical drive on port 6; no smartctl outputs at all.
- ide-mode: both SATA functions in IDE mode: masters and slaves of 00:1f.2's two channels and
  00:1f.5's primary master; a drive asleep, one smartctl could not open, one with CRC errors
  under another attribute name and a 1.5 Gb/s drive at its own top speed.
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import re
import shutil

HERE = pathlib.Path(__file__).resolve().parent
PROFILES = HERE.parents[2] / "machine" / "profiles"
PCI_ROOT = "devices/pci0000:00"
ADDIN = PCI_ROOT + "/0000:00:1c.4/0000:03:00.0"

# Word 76, the SATA capabilities: bit 8 NCQ, bits 1-3 the generations up to the drive's top speed.
SATA_CAPS = {"1.5": 0x0102, "3.0": 0x0106, "6.0": 0x010E}


def ata_words(text: str, words: int) -> list[int]:
    text = text.ljust(words * 2)
    return [(ord(text[2 * i]) << 8) | ord(text[2 * i + 1]) for i in range(words)]


def identify(model: str, serial: str, sectors: int | None, top: str, sector_bytes: int = 512) -> str:
    """The `id` file: 256 words of IDENTIFY (PACKET) DEVICE, eight a line. sectors None: an ATAPI
    CD/DVD drive."""
    w = [0] * 256
    w[0] = 0x0040 if sectors is not None else 0x8580  # ATAPI: bits 15-14 10b, command set 05h (CD/DVD)
    w[10:20] = ata_words(serial, 10)
    w[23:27] = ata_words("1.00", 4)
    w[27:47] = ata_words(model, 20)
    w[76] = SATA_CAPS[top]
    if sectors is not None:
        w[60], w[61] = min(sectors, 0x0FFFFFFF) & 0xFFFF, min(sectors, 0x0FFFFFFF) >> 16
        w[83] = 0x4000 | 0x0400  # valid, 48-bit addresses
        for i in range(4):
            w[100 + i] = (sectors >> (16 * i)) & 0xFFFF
        w[106] = 0x4000
        if sector_bytes != 512:
            w[106] |= 0x1000
            w[117], w[118] = (sector_bytes // 2) & 0xFFFF, (sector_bytes // 2) >> 16
    lines = [" ".join(f"{word:04x}" for word in w[i : i + 8]) for i in range(0, 256, 8)]
    return "\n".join(lines) + "\n"


def config_bytes(profile: str, function: str, port_byte: int | None, class_code: int | None) -> bytes:
    """256 bytes of a function from an lspci -xxx profile, with byte 0x93 (the port word's top byte)
    and the class code (bytes 9-11) set."""
    text = (PROFILES / profile).read_text()
    block = text.split(f"00:{function} ", 1)[1].split("\n\n", 1)[0]
    data = bytearray(256)
    for line in block.splitlines()[1:]:
        match = re.match(r"^([0-9a-f]{2}): (.*)$", line)
        if match:
            row = int(match.group(1), 16)
            data[row : row + 16] = bytes(int(cell, 16) for cell in match.group(2).split())
    if port_byte is not None:
        data[0x93] = port_byte
    if class_code is not None:
        data[9:12] = class_code.to_bytes(3, "little")
    return bytes(data)


def smartctl_output(device: str, exit_status: int, drive: dict | None = None, message: str | None = None) -> dict:
    output = {
        "json_format_version": [1, 0],
        "smartctl": {
            "version": [7, 3],
            "svn_revision": "5338",
            "platform_info": "x86_64-linux-6.1.0-18-amd64",
            "build_info": "(local build)",
            "argv": ["smartctl", "--json", "-x", "-n", "standby", f"/dev/{device}"],
            "exit_status": exit_status,
        },
        "local_time": {"time_t": 1797412800, "asctime": "Wed Dec 16 09:30:00 2026 UTC"},
    }
    if message:
        output["smartctl"]["messages"] = [
            {"string": message, "severity": "error" if "failed" in message else "information"}
        ]
        output["smartctl"]["exit_status"] = exit_status  # after the messages, as smartctl writes it
    if drive is None:
        return output
    output["device"] = {"name": f"/dev/{device}", "info_name": f"/dev/{device} [SAT]", "type": "sat", "protocol": "ATA"}
    output["model_name"] = drive["model"]
    output["serial_number"] = drive["serial"]
    output["firmware_version"] = "1.00"
    output["user_capacity"] = {"blocks": drive["sectors"], "bytes": drive["sectors"] * drive.get("sector_bytes", 512)}
    speeds = {"1.5": (1, 15), "3.0": (2, 30), "6.0": (3, 60)}
    output["interface_speed"] = {
        "max": {
            "sata_value": 14,
            "string": f"{drive['top']} Gb/s",
            "units_per_second": speeds[drive["top"]][1],
            "bits_per_unit": 100000000,
        },
        "current": {
            "sata_value": speeds[drive["link"]][0],
            "string": f"{drive['link']} Gb/s",
            "units_per_second": speeds[drive["link"]][1],
            "bits_per_unit": 100000000,
        },
    }
    output["smart_status"] = {"passed": True}
    table = [
        {
            "id": 5,
            "name": "Reallocated_Sector_Ct",
            "value": 100,
            "worst": 100,
            "thresh": 10,
            "when_failed": "",
            "flags": {"value": 51, "string": "PO--CK "},
            "raw": {"value": 0, "string": "0"},
        },
        {
            "id": 9,
            "name": "Power_On_Hours",
            "value": 90,
            "worst": 90,
            "thresh": 0,
            "when_failed": "",
            "flags": {"value": 50, "string": "-O--CK "},
            "raw": {"value": 8760, "string": "8760"},
        },
    ]
    if "crc" in drive:
        name, count = drive["crc"]
        table.append(
            {
                "id": 199,
                "name": name,
                "value": 200,
                "worst": 200,
                "thresh": 0,
                "when_failed": "",
                "flags": {"value": 62, "string": "-OSRCK "},
                "raw": {"value": count, "string": str(count)},
            }
        )
    output["ata_smart_attributes"] = {"revision": 16, "table": table}
    return output


OUT = HERE


class Machine:
    def __init__(self, name: str):
        self.root = OUT / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.sys = self.root / "sys"
        self.smartctl = self.root / "smartctl"

    def write(self, path: str, content: str | bytes) -> None:
        target = self.sys / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content if isinstance(content, bytes) else content.encode())

    def link(self, path: str, target: str) -> None:
        link = self.sys / path
        link.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(os.path.relpath(self.sys / target, link.parent), link)

    def function(self, folder: str, class_code: int, config: bytes) -> None:
        self.write(f"{folder}/class", f"0x{class_code:06x}\n")
        self.write(f"{folder}/config", config)
        name = folder.rsplit("/", 1)[1]
        self.link(f"bus/pci/devices/{name}", folder)

    def chipset(self, profile: str, ports_1f2: int, ide: bool, ports_1f5: int | None = None) -> None:
        for function in ("1f.0", "1f.3"):
            config = config_bytes(profile, function, None, None)
            self.function(f"{PCI_ROOT}/0000:00:{function}", int.from_bytes(config[9:12], "little"), config)
        sata_class = 0x01018F if ide else 0x010601
        self.function(f"{PCI_ROOT}/0000:00:1f.2", sata_class, config_bytes(profile, "1f.2", ports_1f2, sata_class))
        if ports_1f5 is not None:
            self.function(f"{PCI_ROOT}/0000:00:1f.5", 0x010185, config_bytes(profile, "1f.5", ports_1f5, 0x010185))

    def ata_port(self, controller: str, n: int, port_no: int | None, speed: str = "<unknown>") -> None:
        base = f"{controller}/ata{n}"
        self.write(f"{base}/ata_port/ata{n}/idle_irq", "0\n")
        self.write(f"{base}/ata_port/ata{n}/nr_pmp_links", "0\n")
        if port_no is not None:
            self.write(f"{base}/ata_port/ata{n}/port_no", f"{port_no}\n")
        self.link(f"class/ata_port/ata{n}", f"{base}/ata_port/ata{n}")
        link = f"{base}/link{n}/ata_link/link{n}"
        self.write(f"{link}/sata_spd", speed + "\n")
        self.write(f"{link}/hw_sata_spd_limit", "6.0 Gbps\n")
        self.write(f"{link}/sata_spd_limit", "<unknown>\n")
        self.link(f"class/ata_link/link{n}", link)

    def drive(
        self, controller: str, n: int, devno: int, block: str, drive: dict, spdn: int = 0, smartctl: dict | None = None
    ) -> None:
        """A drive on ata port n (device devno), its block device and its smartctl output."""
        base = f"{controller}/ata{n}"
        dev = f"{base}/link{n}/dev{n}.{devno}/ata_device/dev{n}.{devno}"
        atapi = drive.get("sectors") is None
        self.write(f"{dev}/class", "atapi\n" if atapi else "ata\n")
        self.write(
            f"{dev}/id",
            identify(
                drive["model"], drive["serial"], drive.get("sectors"), drive["top"], drive.get("sector_bytes", 512)
            ),
        )
        self.write(f"{dev}/spdn_cnt", f"{spdn}\n")
        self.write(f"{dev}/ering", "")
        self.link(f"class/ata_device/dev{n}.{devno}", dev)
        host = n - 1
        scsi = f"{base}/host{host}/target{host}:0:{devno}/{host}:0:{devno}:0"
        self.write(f"{scsi}/type", "5\n" if atapi else "0\n")
        size = drive["sectors"] * drive.get("sector_bytes", 512) // 512 if not atapi else 0
        self.write(f"{scsi}/block/{block}/size", f"{size}\n")
        self.link(f"block/{block}", f"{scsi}/block/{block}")
        if smartctl is not None:
            self.smartctl.mkdir(parents=True, exist_ok=True)
            (self.smartctl / f"{block}.json").write_text(json.dumps(smartctl, indent=2) + "\n")


WD = {
    "model": "WDC WD10EZEX-08WN4A0",
    "serial": "WD-WCC6Y7KP4C2N",
    "sectors": 1953525168,
    "top": "6.0",
    "link": "3.0",
    "crc": ("UDMA_CRC_Error_Count", 27),
}
EVO = {
    "model": "Samsung SSD 860 EVO 500GB",
    "serial": "S3Z2NB0K123456X",
    "sectors": 976773168,
    "top": "6.0",
    "link": "3.0",
    "crc": ("CRC_Error_Count", 0),
}
MX = {
    "model": "CT500MX500SSD1",
    "serial": "1904E1E5A2B7",
    "sectors": 976773168,
    "top": "6.0",
    "link": "6.0",
    "crc": ("UDMA_CRC_Error_Count", 3),
}
IRONWOLF = {
    "model": "ST2000VN004-2E4164",
    "serial": "Z52A0F1Q",
    "sectors": 3907029168,
    "top": "6.0",
    "link": "1.5",
    "crc": ("SATA_CRC_Error_Count", 0),
}
ADDIN_DISK = {
    "model": "TOSHIBA HDWD110",
    "serial": "47DE1ABFS",
    "sectors": 1953525168,
    "top": "6.0",
    "link": "6.0",
    "crc": ("UDMA_CRC_Error_Count", 500),
}
NATIVE_4K = {
    "model": "HGST HUS726T4TALN6L4",
    "serial": "V6G0ABCD",
    "sectors": 976754646,
    "sector_bytes": 4096,
    "top": "6.0",
    "link": "6.0",
}
OPTICAL = {"model": "HL-DT-ST DVDRAM GH24NSD1", "serial": "K0JF7HH4412", "top": "1.5"}
INTEL_SSD = {
    "model": "INTEL SSDSC2BW120A4",
    "serial": "CVDA4123005K1207GN",
    "sectors": 234441648,
    "top": "6.0",
    "link": "3.0",
    "crc": ("CRC_Error_Count", 0),
}
SLEEPER = {"model": "WDC WD40EFRX-68N32N0", "serial": "WD-WCC7K0NXXXXX", "sectors": 7814037168, "top": "6.0"}
OLD_DISK = {"model": "SAMSUNG HD103SI", "serial": "S1VSJ90S301234", "sectors": 1953525168, "top": "3.0", "link": "3.0"}
GEN1_DISK = {
    "model": "Maxtor 6V300F0",
    "serial": "V5ABCDEF",
    "sectors": 586114704,
    "top": "1.5",
    "link": "1.5",
    "crc": ("Unknown_Attribute", 5),
}


def ahci_ports_3_5() -> None:
    m = Machine("ahci-ports-3-5")
    m.chipset("affected-disk-port3.txt", 0x14, ide=False)
    sata = f"{PCI_ROOT}/0000:00:1f.2"
    for n in range(1, 7):
        m.ata_port(sata, n, n, {3: "3.0 Gbps", 5: "3.0 Gbps"}.get(n, "<unknown>"))
    m.drive(sata, 3, 0, "sda", WD, smartctl=smartctl_output("sda", 64, WD))  # bit 6: errors in the log
    m.drive(sata, 5, 0, "sdb", EVO, smartctl=smartctl_output("sdb", 0, EVO))


def ahci_addin_first() -> None:
    m = Machine("ahci-addin-first")
    m.chipset("affected-disk-port3.txt", 0x09, ide=False)
    m.function(ADDIN, 0x010601, bytes(256))
    m.ata_port(ADDIN, 1, 1, "6.0 Gbps")
    m.ata_port(ADDIN, 2, 2)
    m.drive(ADDIN, 1, 0, "sda", ADDIN_DISK, smartctl=smartctl_output("sda", 0, ADDIN_DISK))
    sata = f"{PCI_ROOT}/0000:00:1f.2"
    for n in range(3, 9):
        m.ata_port(sata, n, n - 2, {3: "6.0 Gbps", 6: "1.5 Gbps"}.get(n, "<unknown>"))
    m.drive(sata, 3, 0, "sdb", MX, smartctl=smartctl_output("sdb", 0, MX))
    # bit 2: a SMART command failed, the data is there
    m.drive(sata, 6, 0, "sdc", IRONWOLF, spdn=2, smartctl=smartctl_output("sdc", 4, IRONWOLF))


def old_kernel_optical() -> None:
    m = Machine("old-kernel-optical")
    m.chipset("affected-disk-port3.txt", 0x22, ide=False)
    m.function(ADDIN, 0x010601, bytes(256))
    for n in range(1, 5):
        m.ata_port(ADDIN, n, None)
    sata = f"{PCI_ROOT}/0000:00:1f.2"
    for n in range(5, 11):
        m.ata_port(sata, n, None, {6: "6.0 Gbps", 10: "1.5 Gbps"}.get(n, "<unknown>"))
    m.drive(sata, 6, 0, "sda", NATIVE_4K)
    m.drive(sata, 10, 0, "sr0", OPTICAL)


def ide_mode() -> None:
    m = Machine("ide-mode")
    # 00:1f.2 ports 1, 3, 4 (W1 bits 24, 26, 27), 00:1f.5 port 5 (W2 bit 24)
    m.chipset("affected-port5-second-controller.txt", 0x0D, ide=True, ports_1f5=0x01)
    first, second = f"{PCI_ROOT}/0000:00:1f.2", f"{PCI_ROOT}/0000:00:1f.5"
    m.ata_port(first, 1, 1, "3.0 Gbps")
    m.ata_port(first, 2, 2, "1.5 Gbps")
    m.ata_port(second, 3, 1, "3.0 Gbps")
    m.ata_port(second, 4, 2)
    m.drive(first, 1, 0, "sda", INTEL_SSD, smartctl=smartctl_output("sda", 0, INTEL_SSD))
    m.drive(
        first, 1, 1, "sdb", SLEEPER, smartctl=smartctl_output("sdb", 2, message="Device is in STANDBY mode, exit(2)")
    )
    m.drive(first, 2, 1, "sdc", GEN1_DISK, smartctl=smartctl_output("sdc", 192, GEN1_DISK))  # bits 6, 7
    m.drive(
        second,
        3,
        0,
        "sdd",
        OLD_DISK,
        smartctl=smartctl_output("sdd", 2, message="Smartctl open device: /dev/sdd [SAT] failed: Permission denied"),
    )


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path, default=HERE)
    OUT = parser.parse_args().out
    ahci_ports_3_5()
    ahci_addin_first()
    old_kernel_optical()
    ide_mode()
