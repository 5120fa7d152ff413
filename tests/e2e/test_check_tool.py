"""The shipped console check, corvana-check.exe, as an administrator runs it from a command prompt
in an installation (beside the scanner and the drivers), with the simulated driver serving a
chosen machine:
  - the report, the JSON and the exit code of machines through the driver, against results written
    from the verdict rule (the port bits of each profile), and the same machines read from their
    dumps with --lspci (a file, one under a non-ASCII name, standard input, and a dump saved as
    UTF-16 with a byte-order mark, as PowerShell's ">" writes it);
  - the chipset model from the LPC controller, named by the table the build made from pci.ids;
  - every JSON object follows the published schema and carries the computer's name and the time;
  - a machine without a second SATA controller (AHCI mode), one whose controller holds no port
    word, and one without an SMBus controller;
  - the autostart value is left alone where the scanner would delete it;
  - on 32-bit Windows it installs and starts the driver service itself, as the scanner does (for
    its copy of the driver in the drivers folder);
  - without administrator rights (a limited token) it says so and loads nothing;
  - without its driver file it prints the loader's message, exits with 2 and leaves no service;
  - --sysfs is a usage error on Windows;
  - --prometheus through the driver: lines that end in a line feed alone, which promtool accepts;
  - the drives are looked for through Windows' storage stack; Wine has none, and the report, the
    JSON and the metrics say the drives are not known rather than that they are sound."""
import re
import shutil
import subprocess
import tempfile
import time

import pytest

from packaging import identity
from harness.install import SERVICES_KEY
from harness.check_json import valid_report
from harness.places import PROFILES
from harness.profiles import NOT_AFFECTED as NOT_AFFECTED_PROFILES, PROFILE, Profile
from harness.expected import DRIVER_REFUSED, NOTHING_TO_DO, OK

# Every profile's LPC controller 00:1f.0 is a Z68's (device 1c44).
SIX_SERIES = "Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)"
Z68 = "Model: Z68 Express Chipset, LPC controller 8086:1c44; 6 SATA ports, 2 of them at 6 Gb/s (ports 1 and 2)"
STEPPINGS = {"04": ", stepping B2", "05": ", stepping B3"}


def chipset_lines(revision: str) -> list[str]:
    return [SIX_SERIES, Z68, f"Revision: {revision} (LPC controller 00:1f.0){STEPPINGS.get(revision, '')}"]


def ports_text(ports: list[int]) -> str:
    return f"port {ports[0]}" if len(ports) == 1 else "ports " + ", ".join(map(str, ports[:-1])) + f" and {ports[-1]}"


def advice(present: list[int]) -> str:
    """What a Z68 with devices on `present` is advised after a warning: the devices on the affected
    ports 3-6 to the free unaffected ports 1-2, an add-in controller only for those that do not fit."""
    affected = [p for p in present if p > 2]
    free = [p for p in (1, 2) if p not in present]
    if not present:
        return (
            "no device shows on the chipset's SATA ports, so there is nothing to move; connect drives to the "
            "unaffected ports 1 and 2 first"
        )
    devices = ("the device on " if len(affected) == 1 else "the devices on ") + ports_text(affected)
    if len(affected) == 1 and len(free) == 2:
        return f"move {devices} to one of the free unaffected ports 1 and 2"
    assert 0 < len(affected) <= len(free), "the profiles checked here need nothing else"
    return f"move {devices} to the free unaffected {ports_text(free)}"


def affected_report(source: str, expected: Profile, drives: bool = False) -> str:
    """The report of an affected machine: model, revision, the ports with a device, the verdict and, for
    a warning, the advice. A Z68's ports 1 and 2 are unaffected and run at 6 Gb/s, 3 to 6 at 3 Gb/s.
    With `drives` (this machine, not a dump), the drives were looked for and none was found: each
    device's port says so, and a last line (WINE_DRIVES_NOTE) says why."""
    lines = [f"Source: {source}", *chipset_lines(expected.revision), "Affected revision: yes"]
    for port in range(1, 7):
        kind = "unaffected, 6 Gb/s" if port <= 2 else "affected, 3 Gb/s"
        lines.append(f"Port {port} ({kind}): {'device present' if port in expected.ports else 'no device'}")
        if drives and port in expected.ports:
            lines.append("  Drive: not among the drives the system lists on this port")
    lines.append(f"Verdict: {expected.verdict}")
    if expected.verdict != OK:
        lines.append(f"Advice: {advice(expected.ports)}.")
    return "\n".join(lines)


# Wine has no storage stack: Windows lists no drive, or none on the chipset's SATA controller.
WINE_DRIVES_NOTE = re.compile(
    r"(Windows lists no disks or optical drives|none of the \d+ drives Windows lists hangs on the chipset's SATA "
    r"controller \(00:1f\.2, 00:1f\.5\)), so the drives on the ports are not known"
)


def assert_driver_report(result, expected: Profile):
    """A run through the driver under Wine: the affected machine's report, with the drives looked
    for and, in the last line, why none is known."""
    report, _, last = result.out.rstrip("\n").rpartition("\n")
    assert (result.code, report, result.err) == (
        expected.exit_code,
        affected_report("Vornak driver", expected, drives=True),
        "",
    )
    assert last.startswith("Drives: ") and last.endswith("."), last
    assert WINE_DRIVES_NOTE.fullmatch(last[len("Drives: ") : -1]), last


# Machines made from a profile: without a function, or with only the first 64 bytes of one.
def without_function(source, function: str) -> str:
    kept, skip = [], False
    for line in source.read_text().splitlines():
        if line.startswith("00:1f"):
            skip = line.split()[0] == function
        if not skip:
            kept.append(line)
    return "\n".join(kept) + "\n"


def short_function(source, function: str) -> str:
    kept, current = [], None
    for line in source.read_text().splitlines():
        if line.startswith("00:1f"):
            current = line.split()[0]
        if current == function and len(line) > 3 and line[0] in "456789abcdef" and line[1:3] == "0:":
            continue
        kept.append(line)
    return "\n".join(kept) + "\n"


@pytest.fixture(scope="module")
def made(work):
    """Machines made from the disk-on-port-3 profile."""
    source = PROFILES / "affected-disk-port3.txt"
    files = {
        "ahci": without_function(source, "00:1f.5"),
        "short-1f5": short_function(source, "00:1f.5"),
        "no-smbus": without_function(source, "00:1f.3"),
    }
    for name, text in files.items():
        (work / f"{name}.txt").write_text(text)
    return work


@pytest.fixture
def check(windows, installation, elsewhere):
    """check(*args, tool=..., stdin=bytes): runs the installed corvana-check from another folder."""

    def run(*args, tool=None, stdin=None):
        return windows.run(tool or installation / identity.CHECK_PROGRAM, *args, cwd=elsewhere, stdin=stdin)

    return run


def service_state(agent, service_name):
    return agent("service-state", service_name).text.strip()


def test_installs_the_driver_service_from_nothing_on_32bit_windows(
    windows, installation, agent, machine, check, service_name
):
    if windows.config != "win32":
        pytest.skip("the 32-bit program installs the driver itself only on 32-bit Windows")
    assert agent("service-remove", service_name).ok
    port3 = PROFILE["affected-disk-port3"]
    machine(port3.path)
    assert_driver_report(check(), port3)
    assert service_state(agent, service_name) == "RUNNING", "the service runs afterwards, as the scanner leaves it"
    assert (
        agent("reg-get", "64", SERVICES_KEY, "ImagePath").text.strip() == identity.DRIVER_IMAGE_PATH
    ), "the service is for the copy in the drivers folder"
    copy = windows.prefix / "drive_c" / "windows" / "system32" / "drivers" / identity.DRIVER_COPY_NAME
    assert (
        copy.read_bytes() == (installation / identity.DRIVER_FILE_X86).read_bytes()
    ), "the copy holds the driver beside the program"


# Machine, and the profile whose outcome it should give (tests/machine/profiles/expected.table).
# "ahci" is the disk-on-port-3 profile without 00:1f.5, whose port word held no device: the same.
MACHINES = [
    (name, PROFILE[name])
    for name in [
        "affected-disk-port3",
        "affected-ports-1-2",
        "affected-ports-1-4",
        "affected-no-device",
        "affected-port5-second-controller",
    ]
] + [("ahci", PROFILE["affected-disk-port3"])]


def machine_file(name, made):
    return made / f"{name}.txt" if (made / f"{name}.txt").exists() else PROFILES / f"{name}.txt"


@pytest.mark.parametrize("name, expected", MACHINES, ids=[m[0] for m in MACHINES])
def test_machine_through_the_driver_and_from_its_dump(name, expected, windows, made, machine, check):
    file = machine_file(name, made)
    machine(file)
    assert_driver_report(check(), expected)
    dump = windows.win_path(file)
    result = check("--lspci", dump)
    assert (result.code, result.out.rstrip("\n")) == (
        expected.exit_code,
        affected_report(f"lspci dump {dump}", expected),
    )


def test_dump_under_a_name_outside_the_ansi_code_page(work, windows, check):
    # Such a name reaches the program as UTF-16 and is read all the same.
    folder = work / "Prüfung Ж"
    folder.mkdir(exist_ok=True)
    expected = PROFILE["affected-ports-1-4"]
    shutil.copyfile(expected.path, folder / "dump.txt")
    dump = windows.win_path(folder / "dump.txt")
    result = check("--lspci", dump)
    assert (result.code, result.out.rstrip("\n")) == (
        expected.exit_code,
        affected_report(f"lspci dump {dump}", expected),
    )


def test_dump_on_standard_input(check):
    expected = PROFILE["affected-ports-1-4"]
    result = check("--lspci", "-", stdin=expected.path.read_bytes())
    assert (result.code, result.out.rstrip("\n")) == (expected.exit_code, affected_report("lspci dump -", expected))


def test_dump_saved_as_utf16_by_powershell(work, windows, check):
    # Windows PowerShell 5.1's ">" writes UTF-16 LE with a byte-order mark and CRLF line ends.
    expected = PROFILE["affected-ports-1-4"]
    text = expected.path.read_text().replace("\n", "\r\n").encode("utf-16")
    saved = work / "powershell-dump.txt"
    saved.write_bytes(text)
    dump = windows.win_path(saved)
    result = check("--lspci", dump)
    assert (result.code, result.out.rstrip("\n")) == (
        expected.exit_code,
        affected_report(f"lspci dump {dump}", expected),
    )
    result = check("--lspci", "-", stdin=text)
    assert (result.code, result.out.rstrip("\n")) == (expected.exit_code, affected_report("lspci dump -", expected))


def not_affected_report(expected: Profile) -> str:
    """What a machine that needs no check is told: another chipset's SMBus controller alone; a 6 Series
    PCH's model and revision too."""
    if SIX_SERIES.endswith(f" {expected.smbus} (Intel 6 Series PCH)"):
        chipset = "\n".join(chipset_lines(expected.revision)) + "\nAffected revision: no"
    else:
        chipset = f"Chipset: SMBus controller {expected.smbus} (not an Intel 6 Series PCH)"
    return f"{chipset}\n{NOTHING_TO_DO}"


# Not affected: the profiles of a 7 Series SMBus controller and of the fixed revision. A 6 Series
# machine without its SMBus controller could not be checked (the scanner takes it for not affected).
NOT_AFFECTED = [(p.name, p.exit_code, not_affected_report(p)) for p in NOT_AFFECTED_PROFILES] + [
    (
        "no-smbus",
        2,
        "Could not check: 00:1f.0 (8086:1c44) is a function of an Intel 6 Series PCH, but the driver finds no device "
        "00:1f.3",
    ),
]


@pytest.mark.parametrize("name, code, said", NOT_AFFECTED, ids=[m[0] for m in NOT_AFFECTED])
def test_not_affected_leaves_the_autostart_value_alone(name, code, said, installation, made, machine, check, run_key):
    machine(machine_file(name, made))
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    result = check()
    assert (result.code, result.out.rstrip("\n")) == (code, f"Source: Vornak driver\n{said}")
    # The scanner deletes its autostart value on such a machine; the check only reads.
    assert run_key.autostart_present(), "the autostart value is left alone"
    assert run_key.kept_present(), "another program's value is left alone"


def test_controller_without_its_port_word(made, machine, check):
    machine(made / "short-1f5.txt")
    result = check()
    assert (result.code, result.out.rstrip("\n")) == (
        2,
        "\n".join(
            [
                "Source: Vornak driver",
                *chipset_lines(PROFILE["affected-disk-port3"].revision),
                "Affected revision: yes",
                "Could not check: the driver cannot read offset 0x90 of 00:1f.5",
            ]
        ),
    )


def test_json_through_the_driver(machine, check):
    expected = PROFILE["affected-ports-1-4"]
    machine(expected.path)
    result = check("--json")
    assert result.code == expected.exit_code
    report = valid_report(result.out)
    summary = (
        report["format"],
        report["version"],
        report["source"],
        report["status"],
        report["exitCode"],
        report["chipset"]["device"],
        report["chipset"]["revision"],
        report["chipset"]["model"],
        report["chipset"]["modelName"],
        report["chipset"]["sata6GbpsPorts"],
        [p["port"] for p in report["ports"] if p["device"]],
        report["verdict"],
        report["problem"],
    )
    assert summary == (
        "corvana-check",
        1,
        "Vornak driver",
        expected.status,
        expected.exit_code,
        expected.smbus.split(":")[1],
        int(expected.revision, 16),
        expected.model,
        "Z68 Express Chipset LPC Controller",
        2,
        expected.ports,
        expected.verdict,
        None,
    )
    assert report["host"], "the computer's name"
    assert report["time"].endswith("Z")
    # The drives were looked for; under Wine none is found, and the run says why.
    assert [p["drive"] for p in report["ports"]] == [None] * 6
    assert [p["crcErrors"] for p in report["ports"]] == [None] * 6
    assert len(report["driveNotes"]) == 1 and WINE_DRIVES_NOTE.fullmatch(report["driveNotes"][0]), report["driveNotes"]


def test_prometheus_through_the_driver(windows, installation, elsewhere, machine):
    """The metrics as windows_exporter's textfile collector reads them. The output is taken as the
    program wrote it (the harness's runs drop carriage returns): standard output's text mode must
    not put one before each line feed."""
    expected = PROFILE["affected-ports-1-4"]
    machine(expected.path)
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(
            windows.command(installation / identity.CHECK_PROGRAM, "--prometheus"),
            cwd=elsewhere,
            env=windows.env(),
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.DEVNULL,
            timeout=120,
        )
        out.seek(0)
        text = out.read()
    assert done.returncode == expected.exit_code
    assert b"\r" not in text, text[:200]
    lines = text.decode().splitlines()
    assert f'corvana_check_status{{status="{expected.status}"}} 1' in lines
    assert f"corvana_check_exit_code {expected.exit_code}" in lines
    assert [line for line in lines if line.startswith("corvana_port_device_present")] == [
        f'corvana_port_device_present{{port="{port}"}} {int(port in expected.ports)}' for port in range(1, 7)
    ]
    # No drive was found under Wine: no counts, and no signs for the ports with a device (unknown,
    # not a reassuring 0); the empty ports have none.
    assert not any(line.startswith("corvana_port_crc_errors") for line in lines)
    assert [line for line in lines if line.startswith("corvana_port_defect_signs")] == [
        f'corvana_port_defect_signs{{port="{port}"}} 0' for port in range(1, 7) if port not in expected.ports
    ]
    promtool = shutil.which("promtool")
    assert promtool, "promtool is missing: Debian's package prometheus has it"
    linted = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True, timeout=60)
    assert linted.returncode == 0, linted.stdout + linted.stderr


def test_sysfs_is_linux_only(check):
    result = check("--sysfs", "C:\\")
    assert result.code == 64
    assert (
        result.err.splitlines()[0]
        == "corvana-check: --sysfs reads the PCI files of Linux; on Windows give --lspci FILE or no source"
    )
    assert result.out == ""


def test_without_administrator_rights(windows, tree, installation, agent, machine, check, service_name):
    assert agent("service-remove", service_name).ok
    machine(PROFILES / "affected-disk-port3.txt")
    result = check(
        windows.win_path(installation / identity.CHECK_PROGRAM), tool=tree / "tools" / "corvana-run-limited.exe"
    )
    assert result.code == 2
    assert result.err.rstrip("\n") == (
        "corvana-check: loading the Vornak driver needs administrator rights: run "
        'corvana-check from a command prompt opened with "Run as administrator"'
    )
    assert result.out == ""
    assert service_state(agent, service_name) == "absent", "no service is installed"


def test_driver_file_missing(windows, work, installation, agent, check, service_name):
    assert agent("service-remove", service_name).ok
    missing = work / "missing"
    missing.mkdir(exist_ok=True)
    shutil.copyfile(installation / identity.CHECK_PROGRAM, missing / identity.CHECK_PROGRAM)
    # The other architecture's driver stays: only the one this Windows needs is missing.
    needed, other = (
        (identity.DRIVER_FILE_X86, identity.DRIVER_FILE_X64)
        if windows.config == "win32"
        else (identity.DRIVER_FILE_X64, identity.DRIVER_FILE_X86)
    )
    shutil.copyfile(installation / other, missing / other)
    started = time.monotonic()
    result = check(tool=missing / identity.CHECK_PROGRAM)
    waited_ms = (time.monotonic() - started) * 1000
    assert result.code == 2
    assert result.err.rstrip("\n") == (
        f"corvana-check: {DRIVER_REFUSED}\n" f"corvana-check: driver file: {windows.win_path(missing / needed)}"
    )
    assert result.out == ""
    assert waited_ms >= 600, f"gave up after {waited_ms:.0f} ms, before four attempts could have been made"
    assert service_state(agent, service_name) == "absent", "no service left behind"
    assert agent("reg-get", "64", SERVICES_KEY, "ImagePath").text.strip() == "absent", "no service entry left behind"
    # A script reading JSON gets one object that says why.
    result = check("--json", tool=missing / identity.CHECK_PROGRAM)
    assert result.code == 2
    report = valid_report(result.out)
    assert (report["status"], report["exitCode"], report["ports"], report["verdict"]) == (
        "could-not-check",
        2,
        [],
        None,
    )
    assert report["problem"] == f"{DRIVER_REFUSED}; driver file: {windows.win_path(missing / needed)}", report
