"""corvana-check as built for Linux on the saved machines of tests/cli/drives/machines (a copy of /sys
with its links, and the drives' smartctl outputs): every object follows the published schema, each
port names the drive it was made with, the signs and the advice are there for the drives that
show them, and the schema refuses drive fields that contradict each other."""
from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest

from harness.check_json import schema_errors, valid_report
from harness.places import HOST_CHECK as CHECK, SAVED_MACHINES as MACHINES

MACHINE_NAMES = sorted(p.name for p in MACHINES.iterdir() if (p / "sys").is_dir())


def check(machine: str, *args: str, smartctl: bool = True) -> subprocess.CompletedProcess:
    saved = MACHINES / machine / "smartctl"
    extra = ["--smartctl-json", str(saved)] if smartctl and saved.is_dir() else []
    return subprocess.run(
        [CHECK, "--sysfs", str(MACHINES / machine / "sys"), *extra, *args], capture_output=True, text=True, timeout=60
    )


def test_every_machine_was_found():
    assert MACHINE_NAMES == ["ahci-addin-first", "ahci-ports-3-5", "ide-mode", "old-kernel-optical"]


@pytest.mark.parametrize("smartctl", [True, False], ids=["with-smartctl-outputs", "without"])
@pytest.mark.parametrize("machine", MACHINE_NAMES)
def test_every_saved_machine_gives_an_object_that_follows_the_schema(machine, smartctl):
    run = check(machine, "--json", smartctl=smartctl)
    report = valid_report(run.stdout)
    assert run.returncode == report["exitCode"] == 1, run.stderr
    assert len(report["ports"]) == 6
    if not smartctl:
        assert all(port["crcErrors"] is None for port in report["ports"])
        assert report["driveNotes"] == [
            "no smartctl outputs were given for this saved machine: give them with --smartctl-json DIR"
        ]


TB = 10**12
# Per machine and port: device, kind, model, serial, capacity, link, top speed, CRC errors,
# speed-downs, signs, smartctl's answer; as make_machines.py made them.
DRIVES = {
    "ahci-ports-3-5": {
        3: (
            "/dev/sda",
            "disk",
            "WDC WD10EZEX-08WN4A0",
            "WD-WCC6Y7KP4C2N",
            1953525168 * 512,
            "3.0 Gb/s",
            "6.0 Gb/s",
            27,
            0,
            ["crc-errors"],
            "read",
        ),
        5: (
            "/dev/sdb",
            "disk",
            "Samsung SSD 860 EVO 500GB",
            "S3Z2NB0K123456X",
            976773168 * 512,
            "3.0 Gb/s",
            "6.0 Gb/s",
            0,
            0,
            [],
            "read",
        ),
    },
    "ahci-addin-first": {
        1: (
            "/dev/sdb",
            "disk",
            "CT500MX500SSD1",
            "1904E1E5A2B7",
            976773168 * 512,
            "6.0 Gb/s",
            "6.0 Gb/s",
            3,
            0,
            [],
            "read",
        ),
        4: (
            "/dev/sdc",
            "disk",
            "ST2000VN004-2E4164",
            "Z52A0F1Q",
            3907029168 * 512,
            "1.5 Gb/s",
            "6.0 Gb/s",
            0,
            2,
            ["slow-link", "speed-downs"],
            "read",
        ),
    },
    "old-kernel-optical": {
        2: (
            "/dev/sda",
            "disk",
            "HGST HUS726T4TALN6L4",
            "V6G0ABCD",
            976754646 * 4096,
            "6.0 Gb/s",
            "6.0 Gb/s",
            None,
            0,
            [],
            None,
        ),
        6: (
            "/dev/sr0",
            "optical",
            "HL-DT-ST DVDRAM GH24NSD1",
            "K0JF7HH4412",
            None,
            "1.5 Gb/s",
            "1.5 Gb/s",
            None,
            0,
            [],
            None,
        ),
    },
    "ide-mode": {
        1: (
            "/dev/sda",
            "disk",
            "INTEL SSDSC2BW120A4",
            "CVDA4123005K1207GN",
            234441648 * 512,
            "3.0 Gb/s",
            "6.0 Gb/s",
            0,
            0,
            [],
            "read",
        ),
        3: (
            "/dev/sdb",
            "disk",
            "WDC WD40EFRX-68N32N0",
            "WD-WCC7K0NXXXXX",
            7814037168 * 512,
            "3.0 Gb/s",
            "6.0 Gb/s",
            None,
            0,
            [],
            "asleep",
        ),
        4: (
            "/dev/sdc",
            "disk",
            "Maxtor 6V300F0",
            "V5ABCDEF",
            586114704 * 512,
            "1.5 Gb/s",
            "1.5 Gb/s",
            5,
            0,
            ["crc-errors"],
            "read",
        ),
        5: (
            "/dev/sdd",
            "disk",
            "SAMSUNG HD103SI",
            "S1VSJ90S301234",
            1953525168 * 512,
            "3.0 Gb/s",
            "3.0 Gb/s",
            None,
            0,
            [],
            "no-data",
        ),
    },
}


@pytest.mark.parametrize("machine", sorted(DRIVES))
def test_each_port_names_its_drive(machine):
    report = valid_report(check(machine, "--json").stdout)
    for port in report["ports"]:
        expected = DRIVES[machine].get(port["port"])
        if expected is None:
            assert port["drive"] is None and port["defectSigns"] == [], port
            continue
        device, kind, model, serial, capacity, link, top, crc, downs, signs, smart = expected
        assert port["drive"] == {
            "device": device,
            "kind": kind,
            "model": model,
            "serial": serial,
            "capacityBytes": capacity,
        }
        assert (port["linkSpeed"], port["driveMaxSpeed"], port["crcErrors"], port["speedDowns"]) == (
            link,
            top,
            crc,
            downs,
        ), port
        assert (port["defectSigns"], port["smart"]) == (signs, smart), port


def test_drives_on_ports_3_and_5_one_with_crc_errors():
    """The saved machine with a drive on port 3 that counted CRC errors and a clean one on port 5."""
    lines = check("ahci-ports-3-5").stdout.splitlines()
    port3 = lines.index("Port 3 (affected, 3 Gb/s): device present")
    assert lines[port3 + 1 : port3 + 5] == [
        "  Drive: /dev/sda, disk, WDC WD10EZEX-08WN4A0, serial WD-WCC6Y7KP4C2N, 1.0 TB",
        "  Link: 3.0 Gb/s now, the drive up to 6.0 Gb/s; interface CRC errors: 27; kernel speed-downs: 0",
        "  Signs of the defect: the drive counted 27 interface CRC errors",
        "  Back up this drive now, then move it to port 1 or 2 or to an add-in SATA controller.",
    ]
    port5 = lines.index("Port 5 (affected, 3 Gb/s): device present")
    assert lines[port5 + 1 : port5 + 4] == [
        "  Drive: /dev/sdb, disk, Samsung SSD 860 EVO 500GB, serial S3Z2NB0K123456X, 500 GB",
        "  Link: 3.0 Gb/s now, the drive up to 6.0 Gb/s; interface CRC errors: 0; kernel speed-downs: 0",
        "Port 6 (affected, 3 Gb/s): no device",
    ]


def test_unknown_counts_are_said_to_be_unknown():
    text = check("ide-mode").stdout
    assert "interface CRC errors: unknown (the drive sleeps and was not woken)" in text
    assert "interface CRC errors: unknown (smartctl could not read the drive (exit status 2): " in text
    optical = check("old-kernel-optical").stdout
    assert "  Drive: /dev/sr0, optical, HL-DT-ST DVDRAM GH24NSD1, serial K0JF7HH4412\n" in optical
    assert "interface CRC errors: unknown (the drive keeps no SMART attributes)" in optical


# Drive fields that contradict each other or the rules are refused. The lambdas get the ports by
# number: port 1 is SATA 3.0 without a drive, port 3 holds the drive with CRC errors, port 5 a clean one.
BROKEN = [
    pytest.param(lambda p: p[3].update(crcErrors=0), id="crc-sign-with-a-count-of-0"),
    pytest.param(lambda p: p[3].update(crcErrors=None), id="crc-sign-with-an-unknown-count"),
    pytest.param(lambda p: p[5].update(smart="asleep"), id="a-count-from-a-sleeping-drive"),
    pytest.param(lambda p: p[4].update(defectSigns=["speed-downs"]), id="a-sign-on-a-port-without-a-drive"),
    pytest.param(lambda p: p[4].update(speedDowns=0), id="a-count-on-a-port-without-a-drive"),
    pytest.param(lambda p: p[1].update(drive=p[5]["drive"], defectSigns=["slow-link"]), id="a-sign-on-sata-3.0"),
    pytest.param(lambda p: p[3].update(linkSpeed="3 Gbps"), id="speed-in-another-form"),
    pytest.param(lambda p: p[3]["drive"].update(kind="ssd"), id="unknown-kind"),
    pytest.param(lambda p: p[3]["drive"].pop("serial"), id="serial-missing"),
    pytest.param(lambda p: p[3]["drive"].update(device="sda"), id="device-not-under-dev"),
    pytest.param(lambda p: p[3].update(defectSigns=["crc-errors", "crc-errors"]), id="a-sign-twice"),
    pytest.param(lambda p: p[3].update(defectSigns=["wobbly"]), id="an-unknown-sign"),
    pytest.param(lambda p: p[5].pop("crcErrors"), id="field-missing"),
]


@pytest.mark.parametrize("breaks", BROKEN)
def test_schema_refuses_contradicting_drive_fields(breaks):
    report = valid_report(check("ahci-ports-3-5", "--json").stdout)
    breaks({port["port"]: port for port in report["ports"]})
    assert schema_errors(report), "the schema took a broken object"


def tree(root: pathlib.Path) -> dict[str, tuple[str, bytes]]:
    """Every file and link under root: ("link", target) or ("file", bytes)."""
    entries = {}
    for path in sorted(root.rglob("*")):
        name = str(path.relative_to(root))
        if path.is_symlink():
            entries[name] = ("link", os.readlink(path).encode())
        elif path.is_file():
            entries[name] = ("file", path.read_bytes())
    return entries


def test_the_saved_machines_are_what_make_machines_writes(tmp_path):
    subprocess.run(
        [sys.executable, str(MACHINES / "make_machines.py"), "--out", str(tmp_path)], check=True, timeout=120
    )
    for machine in MACHINE_NAMES:
        made, kept = tree(tmp_path / machine), tree(MACHINES / machine)
        assert made.keys() == kept.keys(), machine
        changed = [name for name in made if made[name] != kept[name]]
        assert changed == [], f"{machine}: these differ from make_machines.py's output: {changed[:5]}"
