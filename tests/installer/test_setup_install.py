"""The release's NSIS setup on 64-bit Windows (WOW64): installed, run and uninstalled silently, as
a user or an administrator's script does. The setup and the scanner are 32-bit programs, so both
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
from harness.installers import SETUP_UNINSTALL_KEY, UNINSTALLER_COPY, run_setup, run_uninstaller, uninstalled, unix_path
from harness.places import PROFILES
from harness.scanner import exited
from harness.waiting import wait_until

ENTRIES = shipped.load()
# A folder an administrator names on the command line (/D=) instead of the default.
CHOSEN = r"C:\Corvana chosen folder"
# Exit codes (Windows error codes) of a setup that changed nothing.
SCANNER_RUNS, ROOT_OF_A_DRIVE, HOLDS_FILES = 32, 161, 145
FILE_HELD = 170  # ERROR_BUSY: another program holds a file of the installation open
VERSION = "1.0.1"
# Values that belong to someone else and must outlive an uninstall: (root key, view, name, data):
# another program's autostart value, and values named "Corvana" in the native registry view and
# in the user's own Run key.
FOREIGN_VALUES = [
    ("HKLM", "32", "CorvanaTestNeighbour", r'"C:\Tools\Neighbour.exe" /quiet'),
    ("HKLM", "64", "Corvana", r'"C:\Elsewhere\Pellory.exe"'),
    ("HKCU", "32", "Corvana", r'"C:\Users\Pellory.exe"'),
]
USER_RUN_KEY = RUN_KEY.replace("HKLM", "HKCU", 1)


def installed_names() -> list[str]:
    """Every file the installation holds, as Windows names them below its folder."""
    return sorted([e.name.replace("/", "\\") for e in ENTRIES] + ["Uninstall.exe"])


def files_below(folder: pathlib.Path) -> list[str]:
    return sorted(str(p.relative_to(folder)).replace("/", "\\") for p in folder.rglob("*") if p.is_file())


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


def run_value(agent, view: str = "32") -> str | None:
    answer = agent("reg-get", view, RUN_KEY, "Corvana")
    return answer.text.strip() if answer.ok else None


def setup_entry(agent, name: str) -> str | None:
    answer = agent("reg-get", "32", SETUP_UNINSTALL_KEY, name)
    return answer.text.strip() if answer.ok else None


def shortcut_target(agent, link: str) -> str | None:
    answer = agent("shortcut", link)
    return answer.text.strip() if answer.ok else None


def install(windows, agent, setup, *args: str) -> None:
    code = run_setup(windows, agent, setup, "/S", *args)
    assert code == 0, f"setup ended with {code}"


def uninstall(windows, agent, folder: str) -> None:
    """As from the programs list: the uninstaller hands its work over to a copy of itself in the
    temporary folder and ends; the copy does the work."""
    code = run_uninstaller(agent, folder, "/S")
    assert code == 0, f"the uninstaller ended with {code}"
    assert uninstalled(windows, agent, folder), "the uninstaller's copy did not finish"


def uninstall_in_place(agent, folder: str) -> int:
    """The uninstaller kept in the installation (_?=), so that its exit code is its own."""
    return run_uninstaller(agent, folder, "/S", f"_?={folder}")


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
        for root, view, name, _ in FOREIGN_VALUES:
            agent("reg-delete", view, RUN_KEY.replace("HKLM", root, 1), name)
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


def expect_installation_kept(windows, agent, places, installed: list[str]) -> None:
    """The installation is still there as `installed` lists its files, with its Run value and entry."""
    assert files_below(unix_path(windows, places["installed"])) == installed
    assert run_value(agent) == f'"{places["installed"]}\\Pellory.exe"'
    assert setup_entry(agent, "UninstallString") is not None, "the uninstall entry is gone"


def expect_upgrade_and_uninstall_end_with(windows, agent, setup, places, code: int) -> None:
    upgrade = run_setup(windows, agent, setup, "/S")
    assert upgrade == code, f"the upgrade ended with {upgrade}"
    removal = uninstall_in_place(agent, places["installed"])
    assert removal == code, f"the uninstaller ended with {removal}"


def test_silent_install_puts_programs_drivers_skins_guide_shortcuts_and_run_value_in_place(
    windows, agent, setup, release_folder, places
):
    install(windows, agent, setup)
    folder = places["installed"]
    assert files_below(unix_path(windows, folder)) == installed_names()
    expect_payload_in(windows, folder, release_folder)
    assert run_value(agent) == f'"{folder}\\Pellory.exe"'
    assert (shortcut_target(agent, places["shortcut"]) or "").lower() == f"{folder}\\Pellory.exe".lower()
    assert unix_path(windows, folder + r"\Guide.html").is_file(), "no user guide installed"
    assert (shortcut_target(agent, places["guide shortcut"]) or "").lower() == f"{folder}\\Guide.html".lower()
    assert setup_entry(agent, "UninstallString") == f'"{folder}\\Uninstall.exe"'
    assert setup_entry(agent, "DisplayVersion") == VERSION
    assert run_value(agent, "64") is None, "a Run value in the view the 32-bit scanner does not read"
    assert agent("service-state", SERVICE).text.strip() == "absent", "installing must not start the driver"


def test_installed_launcher_on_a_machine_that_needs_no_check_removes_the_run_value(
    windows, agent, setup, machine, autostart, desktop
):
    install(windows, agent, setup)
    machine(PROFILES / "revision-5.txt")
    autostart()
    assert desktop.wait_for_scanner_exit(30), "the scanner did not end by itself"
    assert run_value(agent) is None, "the autostart value is still there"
    # The scanner read the machine through the driver.
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no running driver service"


def test_silent_uninstall_removes_files_service_and_run_value_and_leaves_the_rest(
    windows, agent, setup, places, machine, autostart, desktop
):
    install(windows, agent, setup)
    # An affected machine: the scanner opens its driver, keeps its autostart value and shows its
    # window until the user closes it.
    machine(PROFILES / "affected-ports-1-2.txt")
    autostart()
    desktop.expect_window("installed scanner", 30)
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no running driver service"
    assert agent("close").ok, "the scanner's window did not take the request to close"
    assert desktop.wait_for_scanner_exit(30), "the scanner did not close"
    assert run_value(agent) is not None, "the scanner of an affected machine removed its autostart value"
    for root, view, name, data in FOREIGN_VALUES:
        assert agent("reg-set", view, RUN_KEY.replace("HKLM", root, 1), name, data).ok, f"cannot set {name}"
    # The copy a scanner that installed its driver itself leaves in the native drivers folder (here
    # the driver ran already, so none was written).
    driver_copy = windows.prefix / "drive_c" / "windows" / "system32" / "drivers" / identity.DRIVER_COPY_NAME
    driver_copy.write_bytes(b"the scanner's copy of its driver")

    uninstall(windows, agent, places["installed"])

    folder = unix_path(windows, places["installed"])
    assert not folder.exists(), f"left behind: {files_below(folder)}"
    assert not unix_path(windows, places["shortcut"]).exists(), "the shortcut is still there"
    assert not unix_path(windows, places["guide shortcut"]).exists(), "the guide's shortcut is still there"
    assert run_value(agent) is None, "the autostart value is still there"
    assert setup_entry(agent, "UninstallString") is None, "the uninstall entry is still there"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the driver service is still installed"
    assert not agent("device").ok, "the driver still runs"
    assert not driver_copy.exists(), "the driver's copy is still there"
    for root, view, name, data in FOREIGN_VALUES:
        answer = agent("reg-get", view, RUN_KEY.replace("HKLM", root, 1), name)
        assert answer.ok and answer.text.strip() == data, f"lost {root} {view} {name}: {answer.text.strip()}"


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
    assert run_value(agent) == f'"{places["installed"]}\\Pellory.exe"'


# A scanner that runs holds its mutex: its files are in use and its driver cannot be unloaded.
# Silent setups then end with exit code 32 (ERROR_SHARING_VIOLATION) and change nothing.
def test_silent_setup_with_a_scanner_running_changes_nothing(
    windows, agent, setup, places, stage, machine, desktop, elsewhere
):
    machine(PROFILES / "affected-ports-1-2.txt")

    def start_scanner_elsewhere():
        # Staged afresh each time, with the driver service started again: an installation
        # retires the service a scanner left running.
        scanner = stage("elsewhere-scanner")
        desktop.launch(scanner / "Pellory.exe", cwd=elsewhere)
        desktop.expect_window("scanner from another folder")
        assert agent("mutex", identity.SCANNER_MUTEX).ok, "the scanner holds no mutex"

    start_scanner_elsewhere()
    code = run_setup(windows, agent, setup, "/S")
    assert code == SCANNER_RUNS, f"setup ended with {code} while a scanner runs"
    assert not unix_path(windows, places["installed"]).exists(), "setup made its folder"
    assert run_value(agent) is None, "setup wrote the Run value"
    assert setup_entry(agent, "UninstallString") is None, "setup wrote its uninstall entry"
    desktop.end_scanners()

    install(windows, agent, setup)
    installed = files_below(unix_path(windows, places["installed"]))
    start_scanner_elsewhere()
    expect_upgrade_and_uninstall_end_with(windows, agent, setup, places, SCANNER_RUNS)
    desktop.end_scanners()
    expect_installation_kept(windows, agent, places, installed)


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
        assert run_value(agent) == f'"{places["installed"]}\\Pellory.exe"'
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


def test_program_of_ours_running_without_the_mutex_of_this_session_stops_setup_too(windows, agent, setup, places):
    # How a scanner of another logon session looks to setup: its process runs the program from
    # the installation, but its mutex is that session's. Wine has one session, so the scanner is
    # started suspended: its process exists before any of its code (which would make the mutex
    # and a window) has run.
    install(windows, agent, setup)
    installed = files_below(unix_path(windows, places["installed"]))
    started = agent("start-suspended", places["installed"] + r"\Corvana.exe")
    assert started.ok, f"the scanner does not start from the installation: {started.text}"
    pid = started.text.strip()
    try:
        assert agent("process-alive", pid).ok, "the scanner does not run from the installation"
        assert not agent("mutex", identity.SCANNER_MUTEX).ok, "the suspended scanner made its mutex"
        expect_upgrade_and_uninstall_end_with(windows, agent, setup, places, SCANNER_RUNS)
        assert agent("process-alive", pid).ok, "setup ended the program"
    finally:
        assert agent("process-end", pid).ok, "the suspended scanner does not end"
    expect_installation_kept(windows, agent, places, installed)
    # Once it has ended, the uninstaller in place does its work.
    code = uninstall_in_place(agent, places["installed"])
    assert code == 0, f"the uninstaller ended with {code}"
    assert run_value(agent) is None, "the autostart value is still there"


def test_upgrade_goes_where_the_last_installation_went(windows, agent, setup, release_folder, places):
    install(windows, agent, setup, f"/D={CHOSEN}")
    expect_payload_in(windows, CHOSEN, release_folder)
    assert run_value(agent) == f'"{CHOSEN}\\Pellory.exe"'

    install(windows, agent, setup)
    assert not unix_path(windows, places["installed"]).exists(), "the upgrade went to the default folder"
    expect_payload_in(windows, CHOSEN, release_folder)
    assert run_value(agent) == f'"{CHOSEN}\\Pellory.exe"'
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
    for name in ("Uninstall.exe", "Corvana.exe"):
        (prepared / name).write_bytes(planted)
    code = run_setup(windows, agent, setup, "/S", f"/D={CHOSEN}")
    expect_refused_with_nothing_installed(windows, agent, places, code, HOLDS_FILES)
    assert files_below(prepared) == ["Corvana.exe", "Uninstall.exe"]
    for name in ("Uninstall.exe", "Corvana.exe"):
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
