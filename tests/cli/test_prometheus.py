"""corvana-check --prometheus as built for Linux: promtool (Debian's prometheus package) lints the
text of every saved machine, machine profile and corpus dump; the samples carry the values the
saved machines were made with, and none where a value is not known; label values survive any
drive model; the example alert rules pass promtool's checks and their unit tests."""
from __future__ import annotations

import json
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from harness.places import CORPUS as SHARED_CORPUS, HOST_CHECK, PROFILES, ROOT, SAVED_MACHINES as MACHINES
from harness.profiles import PROFILE

CORPUS = SHARED_CORPUS / "pci"
CHECK = HOST_CHECK
RULES = ROOT / "cli" / "prometheus" / "corvana-check.rules.yml"
RULE_TESTS = ROOT / "tests" / "cli" / "prometheus" / "corvana-check.rules.test.yml"
MACHINE_NAMES = sorted(p.name for p in MACHINES.iterdir() if (p / "sys").is_dir())

# The SATA line rates in bytes per second.
GBPS_1_5, GBPS_3, GBPS_6 = 187_500_000, 375_000_000, 750_000_000


def promtool() -> str:
    found = shutil.which("promtool")
    assert found, "promtool is missing: Debian's package prometheus has it (tools/setup.sh installs it)"
    return found


def check(*args: str, stdin: bytes | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([CHECK, "--prometheus", *args], input=stdin, capture_output=True, timeout=60)


def machine_args(machine: str, smartctl: bool = True) -> list[str]:
    saved = MACHINES / machine / "smartctl"
    extra = ["--smartctl-json", str(saved)] if smartctl and saved.is_dir() else []
    return ["--sysfs", str(MACHINES / machine / "sys"), *extra]


def lint(text: bytes) -> None:
    """promtool check metrics reads standard input and exits non-zero on any problem it finds."""
    run = subprocess.run([promtool(), "check", "metrics"], input=text, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stdout.decode() + run.stderr.decode() + "\n" + text.decode()
    assert run.stdout.strip() == b"" and run.stderr.strip() == b"", run


NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
UNESCAPED = {"\\": "\\", '"': '"', "n": "\n"}


def parse_sample(line: str) -> tuple[str, dict[str, str], float]:
    """One sample line of the text format: name, labels (unescaped) and value."""
    name = NAME.match(line)
    assert name, line
    at, labels = name.end(), {}
    if line[at] == "{":
        at += 1
        while line[at] != "}":
            label = LABEL.match(line, at)
            assert label and line[label.end() : label.end() + 2] == '="', line
            at, value = label.end() + 2, ""
            while line[at] != '"':
                if line[at] == "\\":
                    assert line[at + 1] in UNESCAPED, line
                    value += UNESCAPED[line[at + 1]]
                    at += 2
                else:
                    value += line[at]
                    at += 1
            labels[label.group()] = value
            at += 1
            if line[at] == ",":
                at += 1
    at += 1 if line[at] == "}" else 0
    assert line[at] == " ", line
    return name.group(), labels, float(line[at + 1 :])


def samples(text: str) -> dict[str, list[tuple[dict[str, str], float]]]:
    """Every family's samples, after checking that each has its # HELP and # TYPE gauge lines."""
    families: dict[str, list[tuple[dict[str, str], float]]] = {}
    described: dict[str, set[str]] = {}
    for line in text.splitlines():
        if line.startswith("# "):
            kind, name = line.split(" ", 3)[1:3]
            described.setdefault(name, set()).add(kind if kind == "HELP" else line)
            continue
        name, labels, value = parse_sample(line)
        families.setdefault(name, []).append((labels, value))
    for name in families:
        assert described.get(name) == {"HELP", f"# TYPE {name} gauge"}, name
    return families


def by_port(family: list[tuple[dict[str, str], float]]) -> dict[int, float]:
    return {int(labels["port"]): value for labels, value in family}


def one(family: list[tuple[dict[str, str], float]] | None) -> float | None:
    """The value of a family of one unlabelled sample; None when it has none."""
    if family is None:
        return None
    assert len(family) == 1 and family[0][0] == {}, family
    return family[0][1]


# By saved machine and port: model, serial, CRC count (None: unknown), whether it shows a sign
# of the defect (only ports 3-6 can), the link's speed; as make_machines.py made the machines.
# Ports not listed hold no drive. Every saved machine is an affected chipset with a warning.
DRIVES = {
    "ahci-ports-3-5": {
        3: ("WDC WD10EZEX-08WN4A0", "WD-WCC6Y7KP4C2N", 27, 1, GBPS_3),
        5: ("Samsung SSD 860 EVO 500GB", "S3Z2NB0K123456X", 0, 0, GBPS_3),
    },
    "ahci-addin-first": {
        1: ("CT500MX500SSD1", "1904E1E5A2B7", 3, 0, GBPS_6),  # CRC errors on SATA 3.0: no sign
        4: ("ST2000VN004-2E4164", "Z52A0F1Q", 0, 1, GBPS_1_5),  # slowed down twice by the kernel
    },
    "old-kernel-optical": {  # no smartctl outputs: no counts
        2: ("HGST HUS726T4TALN6L4", "V6G0ABCD", None, 0, GBPS_6),
        6: ("HL-DT-ST DVDRAM GH24NSD1", "K0JF7HH4412", None, 0, GBPS_1_5),
    },
    "ide-mode": {
        1: ("INTEL SSDSC2BW120A4", "CVDA4123005K1207GN", 0, 0, GBPS_3),
        3: ("WDC WD40EFRX-68N32N0", "WD-WCC7K0NXXXXX", None, 0, GBPS_3),  # asleep, not woken
        4: ("Maxtor 6V300F0", "V5ABCDEF", 5, 1, GBPS_1_5),
        5: ("SAMSUNG HD103SI", "S1VSJ90S301234", None, 0, GBPS_3),  # smartctl could not read it
    },
}
# Signs that need no CRC count: what the machines show without their smartctl outputs.
SIGNS_WITHOUT_SMARTCTL = {"ahci-addin-first": {4}}


def test_every_machine_has_a_table_row():
    assert sorted(DRIVES) == MACHINE_NAMES


@pytest.mark.parametrize("smartctl", [True, False], ids=["with-smartctl-outputs", "without"])
@pytest.mark.parametrize("machine", MACHINE_NAMES)
def test_saved_machines(machine, smartctl):
    run = check(*machine_args(machine, smartctl))
    lint(run.stdout)
    metrics = samples(run.stdout.decode())
    assert run.returncode == 1, run.stderr
    assert one(metrics["corvana_check_exit_code"]) == 1
    assert one(metrics["corvana_chipset_affected"]) == 1
    assert {labels["status"]: value for labels, value in metrics["corvana_check_status"]} == {
        "not-affected": 0,
        "ok": 0,
        "warning": 1,
        "could-not-check": 0,
    }
    assert abs(one(metrics["corvana_check_timestamp_seconds"]) - time.time()) < 120

    drives = DRIVES[machine]
    crc = {
        (port, model, serial): count
        for port, (model, serial, count, _, _) in drives.items()
        if count is not None and smartctl
    }
    found = {
        (int(labels["port"]), labels["model"], labels["serial"]): v
        for labels, v in metrics.get("corvana_port_crc_errors", [])
    }
    assert found == crc
    if smartctl:
        signs = {port for port, row in drives.items() if row[3]}
    else:
        signs = SIGNS_WITHOUT_SMARTCTL.get(machine, set())
    # 1 for a sign, 0 for none or no drive; a drive on a SATA 2.0 port whose CRC count is unknown
    # is not known to be sound, so its port has no sample.
    unknown = {
        port
        for port, row in drives.items()
        if 3 <= port <= 6 and port not in signs and (row[2] is None or not smartctl)
    }
    assert by_port(metrics["corvana_port_defect_signs"]) == {
        port: int(port in signs) for port in range(1, 7) if port not in unknown
    }
    links = {port: row[4] for port, row in drives.items()}
    assert by_port(metrics["corvana_port_link_speed_bytes_per_second"]) == links


# Machine profiles and corpus dumps through --lspci: status, exit code, whether the chipset is
# affected and the ports with a device: the profiles' from their table (expected.table), the corpus
# dumps' from the files' own descriptions. A dump names no drives.
PROFILE_CASES = {
    p.name: (p.status, p.exit_code, int(p.affected), None if p.ports is None else set(p.ports))
    for p in PROFILE.values()
}
CORPUS_CASES = {
    "h61-desktop-a": ("not-affected", 0, 0, None),
    "c206-workstation": ("not-affected", 0, 0, None),
    "other-amd-a75-desktop": ("not-affected", 0, 0, None),
}


def lspci_dumps() -> list[pathlib.Path]:
    files = sorted(PROFILES.glob("*.txt"))
    if CORPUS.is_dir():
        files += sorted(CORPUS.glob("*.txt"))
    return files


def test_every_profile_has_a_table_row():
    # The table's reader refuses a table without a row for every profile; this holds it to that.
    assert sorted(PROFILE_CASES) == sorted(p.stem for p in PROFILES.glob("*.txt"))


@pytest.mark.parametrize("dump", lspci_dumps(), ids=lambda p: p.stem)
def test_lspci_dumps(dump):
    run = check("--lspci", str(dump))
    lint(run.stdout)
    metrics = samples(run.stdout.decode())
    assert run.returncode == one(metrics["corvana_check_exit_code"]), run.stderr
    for family in ("corvana_port_crc_errors", "corvana_port_defect_signs", "corvana_port_link_speed_bytes_per_second"):
        assert family not in metrics
    expected = PROFILE_CASES.get(dump.stem) or CORPUS_CASES.get(dump.stem)
    if expected is None:
        return
    status, exit_code, affected, devices = expected
    assert run.returncode == exit_code
    assert {labels["status"] for labels, value in metrics["corvana_check_status"] if value == 1} == {status}
    assert one(metrics.get("corvana_chipset_affected")) == affected
    if devices is None:
        assert "corvana_port_device_present" not in metrics
    else:
        assert by_port(metrics["corvana_port_device_present"]) == {p: int(p in devices) for p in range(1, 7)}


def test_runs_without_an_answer(tmp_path):
    """A dump cut after the revision cannot be checked (2), yet is known to be affected; a tree
    that shows no PCI function cannot be checked either, and whether its chipset is affected is not
    known (no sample). Neither has ports."""
    profile = (PROFILES / "affected-ports-1-4.txt").read_text()
    first_64 = "\n".join(line for line in profile.splitlines() if not re.match(r"^[4-9a-f]0:", line)) + "\n"
    (tmp_path / "empty-tree").mkdir()
    runs = {
        ("could-not-check", 2, 1): check("--lspci", "-", stdin=first_64.encode()),
        ("could-not-check", 2, None): check("--sysfs", str(tmp_path / "empty-tree")),
    }
    for (status, exit_code, affected), run in runs.items():
        lint(run.stdout)
        metrics = samples(run.stdout.decode())
        assert run.returncode == one(metrics["corvana_check_exit_code"]) == exit_code
        assert {labels["status"] for labels, value in metrics["corvana_check_status"] if value == 1} == {status}
        if affected is None:
            assert "corvana_chipset_affected" not in metrics, metrics
        else:
            assert one(metrics["corvana_chipset_affected"]) == affected
        assert not any(name.startswith("corvana_port_") for name in metrics), metrics


def test_json_and_prometheus_together_is_a_usage_error():
    run = check("--json", "--lspci", str(PROFILES / "affected-disk-port3.txt"))
    assert run.returncode == 64
    assert run.stdout == b""
    assert run.stderr.decode().startswith("corvana-check: give only one of --json and --prometheus\n")


HOSTILE = [
    pytest.param('Evil "quoted" model', 'serial"}', id="quotes"),
    pytest.param("C:\\drive\\", "back\\slash\\n", id="backslashes"),
    pytest.param("two\nlines\nfake_metric 1", "\n", id="newlines"),
    pytest.param('all \\"\n} 99', "Grüße €", id="everything"),
]


@pytest.mark.parametrize("model, serial", HOSTILE)
def test_any_drive_model_keeps_the_format(tmp_path, model, serial):
    """The saved machine with port 3's drive naming itself through smartctl alone (its IDENTIFY
    words removed from the tree), with a model and serial made to break the format."""
    machine = tmp_path / "machine"
    shutil.copytree(MACHINES / "ahci-ports-3-5", machine, symlinks=True)
    identify = next(machine.glob("sys/devices/pci0000:00/0000:00:1f.2/ata3/link3/dev3.0/ata_device/dev3.0/id"))
    identify.unlink()
    answer = machine / "smartctl" / "sda.json"
    text = answer.read_text()
    text = re.sub(r'"model_name": "[^"]*"', lambda _: '"model_name": ' + json.dumps(model), text)
    text = re.sub(r'"serial_number": "[^"]*"', lambda _: '"serial_number": ' + json.dumps(serial), text)
    answer.write_text(text)

    run = check("--sysfs", str(machine / "sys"), "--smartctl-json", str(machine / "smartctl"))
    lint(run.stdout)
    crc = samples(run.stdout.decode())["corvana_port_crc_errors"]
    assert sorted((lb["port"], lb["model"], lb["serial"], v) for lb, v in crc) == [
        ("3", model, serial, 27),
        ("5", "Samsung SSD 860 EVO 500GB", "S3Z2NB0K123456X", 0),
    ]


def test_alert_rules_pass_promtool():
    run = subprocess.run([promtool(), "check", "rules", str(RULES)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SUCCESS: 3 rules found" in run.stdout
    run = subprocess.run([promtool(), "test", "rules", str(RULE_TESTS)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SUCCESS" in run.stdout


@pytest.mark.parametrize(
    "breaks",
    [
        pytest.param(("[7d]) > 0", "[7d]) >= 0"), id="growth-that-is-none"),
        pytest.param(('port=~"[3-6]"', 'port=~".+"'), id="sata-3.0-ports-too"),
        pytest.param(("== 1", ">= 0"), id="signs-of-0"),
        pytest.param(("> 2 * 86400", "> 86400"), id="one-day"),
    ],
)
def test_rule_tests_catch_a_broken_rule(tmp_path, breaks):
    """The unit tests fail on rules that fire where they must not: each alert has quiet cases."""
    old, new = breaks
    rules = RULES.read_text()
    assert old in rules
    (tmp_path / "rules.yml").write_text(rules.replace(old, new))
    tests = RULE_TESTS.read_text().replace("../../../cli/prometheus/corvana-check.rules.yml", "rules.yml")
    (tmp_path / "tests.yml").write_text(tests)
    run = subprocess.run([promtool(), "test", "rules", str(tmp_path / "tests.yml")], capture_output=True, timeout=60)
    assert run.returncode != 0, run.stdout
