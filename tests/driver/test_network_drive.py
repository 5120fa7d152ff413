"""The loader refuses a driver on a network drive. Wine takes a drive's type from its registry
(HKLM\\Software\\Wine\\Drives) when its wineserver starts, so the test maps a free drive letter to a
folder, marks it "network" and restarts the prefix's wineserver around the run.

The loader probe (LoaderProbeApp.cpp) writes a report of its run: the time it started, the
message box it showed and when, and whether it opened the driver."""
import os
import pathlib
import shutil
import tempfile

import pytest

from harness.expected import DRIVER_REFUSED
from harness.install import SERVICE

DRIVES_KEY = r"HKLM\Software\Wine\Drives"


def restart_wineserver(windows):
    windows.server("-k")
    windows.server("-w")
    windows.server("-p")
    # The session's processes (service manager, driver host, desktop) come up now, not half-way
    # through the next test's first service request, and the desktop stays up for the later tests.
    windows.run("wineboot")
    windows.hold_desktop()


def remove_service(windows):
    windows.run("sc", "stop", SERVICE)
    windows.run("sc", "delete", SERVICE)


def read_report(path: pathlib.Path) -> dict[str, str]:
    assert path.exists(), f"no report {path}"
    fields = {}
    for line in path.read_text(errors="replace").replace("\r", "").splitlines():
        name, _, value = line.partition("=")
        fields[name] = value
    return fields


@pytest.fixture
def network_drive(windows):
    """(drive letter, the folder it maps) with the drive marked "network"; the prefix is as it
    was afterwards, however far the set-up got."""
    letter = next((d for d in "qrstuvw" if not (windows.prefix / "dosdevices" / f"{d}:").exists()), None)
    assert letter, "no free drive letter"
    folder = pathlib.Path(tempfile.mkdtemp())
    link = windows.prefix / "dosdevices" / f"{letter}:"
    try:
        remove_service(windows)
        os.symlink(folder, link)
        windows.run("reg", "add", DRIVES_KEY, "/v", f"{letter}:", "/d", "network", "/f")
        restart_wineserver(windows)
        yield letter, folder
    finally:
        link.unlink(missing_ok=True)
        windows.run("reg", "delete", DRIVES_KEY, "/v", f"{letter}:", "/f")
        restart_wineserver(windows)
        remove_service(windows)
        shutil.rmtree(folder)


def test_refuses_a_driver_on_a_network_drive(windows, network_drive):
    letter, folder = network_drive
    driver_file = os.environ["CORVANA_DRIVER_FILE"]
    shutil.copyfile(os.environ["CORVANA_LOADER_PROBE"], folder / "vornak-loader-probe.exe")
    shutil.copyfile(os.environ["CORVANA_SIM_DRIVER"], folder / driver_file)

    # Run from the network drive: refused after four attempts, with the gate message.
    report = folder / "report-network.txt"
    run = windows.run(f"{letter}:\\vornak-loader-probe.exe", windows.win_path(report))
    fields = read_report(report)
    print(fields)
    assert run.code == 0, "exit code"
    assert fields.get("box_text") == DRIVER_REFUSED, "the gate message"
    assert "opened" not in fields, "the driver was opened from a network drive"
    waited = int(fields["box_tick"]) - int(fields["start"])
    assert waited >= 600, f"message after {waited} ms, expected four attempts (600 ms of pauses)"
    assert windows.run("sc", "query", SERVICE).code != 0, "a service was registered"

    # The same folder through its local path (drive Z:) loads: the refusal came from the drive type.
    report = folder / "report-local.txt"
    run = windows.run(windows.win_path(folder / "vornak-loader-probe.exe"), windows.win_path(report))
    fields = read_report(report)
    assert run.code == 10, f"local run exit code: {fields}"
    assert fields.get("opened") == "1", "the local run opened the driver"
