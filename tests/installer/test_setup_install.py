"""The release's NSIS setup on 64-bit Windows (WOW64): installed, run and uninstalled silently, as
a user or an administrator's script does; what only the setup does (the same version installed
again, a file held open, a folder of one's choice, its version resource). What it shares with the
Windows Installer package is in test_installers.py. The setup and the scanner are 32-bit programs, so both
keep the autostart value in the 32-bit registry view. The setup's exit codes are read as Windows
reports them, the uninstaller's through the agent (harness.installers); shortcuts and the version
resource are read inside the prefix by the agent, through the shell's own link object and the
version API.

The shipped drivers read real hardware, which Wine does not have: before the installed scanner
runs, the simulated x64 driver is registered and started as the driver service from a 64-bit
program (harness.install.start_driver_natively), so the scanner takes its "driver already
running" path. Every case starts from, and leaves, a machine without the product, its driver
service and its autostart value.
"""
from __future__ import annotations

import os
import pathlib
import shutil
import signal

import pytest

from packaging import identity
from packaging import shipped
from harness.install import RUN_KEY, SERVICE
from harness.installer_kinds import files_below, run_value
from harness.installers import SETUP_UNINSTALL_KEY, UNINSTALLER_COPY, run_setup, unix_path
from harness.places import PROFILES
from harness.scanner import exited
from harness.waiting import wait_until

ENTRIES = shipped.load()
# A folder an administrator names on the command line (/D=) instead of the default.
CHOSEN = r"C:\Corvana chosen folder"
# Exit codes (Windows error codes) of a setup that changed nothing.
ROOT_OF_A_DRIVE, HOLDS_FILES = 161, 145
FILE_HELD = 170  # ERROR_BUSY: another program holds a file of the installation open
VERSION = "1.0.1"


@pytest.fixture(scope="module")
def places(agent) -> dict[str, str]:
    """The default installation folder and the Start menu shortcuts, as the shell names them."""
    program_files = agent("known-folder", "program-files-x86")
    programs = agent("known-folder", "common-programs")
    assert program_files.ok and programs.ok, f"no known folders: {program_files.text} {programs.text}"
    return {
        "installed": program_files.text.strip() + r"\Corvana",
        "shortcut": programs.text.strip() + r"\Corvana.lnk",
        "guide shortcut": programs.text.strip() + r"\Corvana Guide.lnk",
    }


def setup_entry(agent, name: str) -> str | None:
    answer = agent("reg-get", "32", SETUP_UNINSTALL_KEY, name)
    return answer.text.strip() if answer.ok else None


def install(windows, agent, setup, *args: str) -> None:
    code = run_setup(windows, agent, setup, "/S", *args)
    assert code == 0, f"setup ended with {code}"


@pytest.fixture(autouse=True)
def machine_without_the_product(windows, agent, desktop, places):
    """Back to a machine without the product, by hand, before and after each case."""

    def remove_everything():
        desktop.end_scanners()
        for pid in windows.pids(UNINSTALLER_COPY):
            os.kill(pid, signal.SIGKILL)
        wait_until(20, lambda: not windows.pids(UNINSTALLER_COPY))
        agent("service-remove", SERVICE)
        agent("reg-delete", "32", RUN_KEY, "Corvana")
        windows.run64(
            "reg", "delete", r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Corvana", "/f"
        )
        for place in (places["installed"], CHOSEN, places["shortcut"], places["guide shortcut"]):
            path = unix_path(windows, place)
            if path.is_dir():
                shutil.rmtree(path, ignore_errors=True)
            else:
                path.unlink(missing_ok=True)

    remove_everything()
    assert not unix_path(windows, places["installed"]).exists(), "the installation folder is still there"
    assert run_value(agent) is None, "the autostart value is still there"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the driver service is still there"
    yield
    remove_everything()


@pytest.fixture
def simulated_driver(stage):
    """Starts the simulated x64 driver as the running driver service, natively, once asked."""
    return lambda: stage("simulated-driver")


@pytest.fixture
def autostart(windows, agent, desktop, simulated_driver, elsewhere):
    """What Windows does at logon: start the command of the autostart value, from an unrelated
    current directory. The launcher ends at once; the scanner runs on."""

    def start():
        simulated_driver()
        command = run_value(agent)
        assert command and len(command) >= 2 and command[0] == command[-1] == '"', f"the Run value: {command!r}"
        launcher = desktop.launch(command[1:-1], cwd=elsewhere)
        assert exited(launcher), "the launcher did not end"

    return start


def expect_payload_in(windows, folder: str, release_folder: pathlib.Path) -> None:
    """The files of the payload, as copies of the release's, are in folder."""
    base = unix_path(windows, folder)
    differing = [
        e.name
        for e in ENTRIES
        if not (base / e.name).is_file() or (base / e.name).read_bytes() != (release_folder / e.name).read_bytes()
    ]
    assert differing == [], f"in {folder}, missing or differing from the release's: {differing}"


# The same version installed again (an upgrade from an older one is in test_installers.py).
def test_install_over_a_running_driver_replaces_files_and_retires_the_old_service(
    windows, agent, setup, release_folder, places, machine, autostart, desktop
):
    install(windows, agent, setup)
    machine(PROFILES / "revision-5.txt")
    autostart()
    assert desktop.wait_for_scanner_exit(30), "the scanner did not end by itself"
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no running driver service"

    install(windows, agent, setup)

    # The next scanner run installs the driver afresh from the new files.
    assert agent("service-state", SERVICE).text.strip() == "absent", "the old driver service is still there"
    expect_payload_in(windows, places["installed"], release_folder)
    assert run_value(agent) == f'"{places["installed"]}\\{identity.LAUNCHER_PROGRAM}"'


def file_identities(folder: pathlib.Path) -> dict[str, tuple[int, int, bytes]]:
    """Each file below folder with what changes when it is written or replaced: its inode, its
    status change time (which no program can set back) and its bytes."""
    return {
        str(p.relative_to(folder)): (p.stat().st_ino, p.stat().st_ctime_ns, p.read_bytes())
        for p in sorted(folder.rglob("*"))
        if p.is_file()
    }


# A user's program (a viewer, an editor) holding a file of the installation open without letting
# it be deleted: setup would otherwise replace the other files and then stop at that one.
@pytest.mark.parametrize("held", ["Guide.html", r"image\Main.bmp"])
def test_a_file_another_program_holds_open_stops_the_upgrade_with_nothing_changed(windows, agent, setup, places, held):
    install(windows, agent, setup)
    folder = unix_path(windows, places["installed"])
    before = file_identities(folder)
    assert held.replace("\\", "/") in before, sorted(before)
    ready = windows.prefix / ".file-held"
    ready.unlink(missing_ok=True)
    holder = windows.start(windows.inspector, "hold-file", places["installed"] + "\\" + held, windows.win_path(ready))
    try:
        assert wait_until(60, ready.exists, 0.2), "the holder did not open the file"
        code = run_setup(windows, agent, setup, "/S")
        assert code == FILE_HELD, f"setup ended with {code} while {held} is held open"
        assert file_identities(folder) == before, "setup changed the installation"
        assert run_value(agent) == f'"{places["installed"]}\\{identity.LAUNCHER_PROGRAM}"'
        assert setup_entry(agent, "UninstallString") is not None, "the uninstall entry is gone"
    finally:
        holder.kill()
        holder.wait()
    # Once the holder let go, the upgrade replaces every file.
    install(windows, agent, setup)
    after = file_identities(folder)
    assert sorted(after) == sorted(before)
    kept = [name for name in before if after[name][:2] == before[name][:2]]
    assert kept == [], f"not replaced by the upgrade: {kept}"


def test_upgrade_goes_where_the_last_installation_went(windows, agent, setup, release_folder, places):
    install(windows, agent, setup, f"/D={CHOSEN}")
    expect_payload_in(windows, CHOSEN, release_folder)
    assert run_value(agent) == f'"{CHOSEN}\\{identity.LAUNCHER_PROGRAM}"'

    install(windows, agent, setup)
    assert not unix_path(windows, places["installed"]).exists(), "the upgrade went to the default folder"
    expect_payload_in(windows, CHOSEN, release_folder)
    assert run_value(agent) == f'"{CHOSEN}\\{identity.LAUNCHER_PROGRAM}"'
    assert setup_entry(agent, "InstallLocation") == CHOSEN


def expect_refused_with_nothing_installed(windows, agent, places, code: int, expected: int) -> None:
    """Setup refused the folder: it ended with `expected` and wrote nothing anywhere."""
    assert code == expected, f"setup ended with {code}"
    assert run_value(agent) is None, "Run value written"
    assert setup_entry(agent, "UninstallString") is None, "uninstall entry written"
    assert not unix_path(windows, places["shortcut"]).exists(), "shortcut written"
    assert not unix_path(windows, places["guide shortcut"]).exists(), "guide shortcut written"
    assert not unix_path(windows, places["installed"]).exists(), "installed in the default folder instead"


def test_prepared_folder_holding_files_is_refused_and_keeps_only_what_was_there(windows, agent, setup, places):
    # A user prepared the folder an administrator's script installs to, with programs of their
    # own under our names; they would keep their owner and rights if setup wrote over them.
    prepared = unix_path(windows, CHOSEN)
    prepared.mkdir(parents=True)
    planted = b"planted by a user"
    for name in ("Uninstall.exe", identity.SCANNER_PROGRAM):
        (prepared / name).write_bytes(planted)
    code = run_setup(windows, agent, setup, "/S", f"/D={CHOSEN}")
    expect_refused_with_nothing_installed(windows, agent, places, code, HOLDS_FILES)
    assert files_below(prepared) == [identity.SCANNER_PROGRAM, "Uninstall.exe"]
    for name in ("Uninstall.exe", identity.SCANNER_PROGRAM):
        assert (prepared / name).read_bytes() == planted, f"{name} was written over"


def test_root_of_a_drive_is_refused(windows, agent, setup, places):
    drive = windows.prefix / "drive_c"
    before = set(drive.iterdir())
    code = run_setup(windows, agent, setup, "/S", "/D=C:\\")
    written = [e.name for e in ENTRIES if (drive / e.name).exists()]
    written += ["Uninstall.exe"] if (drive / "Uninstall.exe").exists() else []
    # Whatever went wrong, the drive is left as it was.
    for made in set(drive.iterdir()) - before:
        if made.is_dir():
            shutil.rmtree(made, ignore_errors=True)
        else:
            made.unlink()
    assert written == [], "installed into the root of C:"
    expect_refused_with_nothing_installed(windows, agent, places, code, ROOT_OF_A_DRIVE)


def test_setup_carries_its_version(windows, agent, setup):
    answer = agent("file-version", windows.win_path(setup))
    assert answer.ok, f"no version resource: {answer.text}"
    assert answer.field("file") == f"{VERSION}.0"
    assert answer.field("product") == f"{VERSION}.0"
    assert answer.field("FileVersion") == VERSION
    assert answer.field("ProductVersion") == VERSION
