"""Installations of the shipped 32-bit programs laid out as the release lays them out (the one
table of shipped files), with the simulated drivers in place of the hardware ones, since the
test machines have no PCI hardware to read.

    folder = stage_install(windows, tree, root, path)
"""
from __future__ import annotations

import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Run as a script (the launch benchmark), the harness and the release's package come from the
# sources, as tests/pytest.ini gives them to the tests.
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests"))
from packaging import identity  # noqa: E402  (packaging/identity.py, the product's names)
from packaging import shipped  # noqa: E402  (packaging/shipped.py, beside the table)
from harness.waiting import wait_until  # noqa: E402

SERVICE = identity.SERVICE_NAME
SERVICES_KEY = rf"HKLM\System\CurrentControlSet\Services\{SERVICE}"
# The autostart values, where the installer puts the launcher's (in the 32-bit view).
RUN_KEY = rf"HKLM\{identity.RUN_KEY}"


class StageError(RuntimeError):
    pass


def stage_install(folder: pathlib.Path, tree: pathlib.Path, root: pathlib.Path = ROOT) -> pathlib.Path:
    """Lays out every shipped file (its stand-in where it has one) under `folder`, afresh."""
    folder = pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    for entry in shipped.load():
        target = folder / entry.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(entry.stand_in_source(root, tree), target)
    return folder


def start_driver_natively(windows, agent, folder: pathlib.Path, timeout: float = 30, on_32bit: bool = False) -> None:
    """64-bit Windows: registers and starts the x64 driver service from a 64-bit program.

    Under Wine a driver service that a 32-bit process creates or starts runs in Wine's 32-bit
    driver host, where an x64 driver cannot load; Windows loads kernel drivers in the kernel,
    whoever asks. So the service is started beforehand, as an earlier run leaves it, and the
    scanner takes its "driver already running" path. Returns once the driver's device opens: a
    service reported started whose device is not there yet would send the 32-bit scanner down
    its install path, which cannot load the x64 driver here.

    With on_32bit, 32-bit Windows gets its i686 driver started beforehand too: a released scanner
    accepts only the hardware drivers its release ships, not the simulated one standing in here.
    """
    if windows.config != "wow64" and not on_32bit:
        return
    if agent("device").ok:
        return
    agent("service-remove", SERVICE)
    driver = windows.win_path(
        pathlib.Path(folder) / (identity.DRIVER_FILE_X64 if windows.config == "wow64" else identity.DRIVER_FILE_X86)
    )
    created = windows.run64("sc", "create", SERVICE, "type=", "kernel", "start=", "demand", "binpath=", driver)
    started = windows.run64("sc", "start", SERVICE)
    if not wait_until(timeout, lambda: agent("device").ok):
        raise StageError(
            f"the driver service does not start from {folder}: sc create said "
            f"{created.out.strip()!r}, sc start said {started.out.strip()!r}; service "
            f"{agent('service-state', SERVICE).text.strip()}, device {agent('device').text.strip()}"
        )


if __name__ == "__main__":
    # install.py FOLDER TREE: the shell's way to the same layout (the launch benchmark).
    if len(sys.argv) != 3:
        raise SystemExit("usage: install.py FOLDER TREE")
    stage_install(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
