"""What both installers of a release do, run once for each (the `installer` fixture: the NSIS
setup under /S, the Windows Installer package under msiexec /qn), on 64-bit Windows (WOW64):

  - an older version installs every file of the list, the shortcuts and the autostart value (in
    the 32-bit view only), retires a driver service a scanner left running and starts none;
  - the release installed over the older version, after its scanner ran and removed its autostart
    value, leaves one installation of the newer version, with the value back and no service;
  - the installed launcher, started as at logon, shows the scanner of the installation;
  - removal stops and deletes the driver service, deletes the scanner's copy of its driver and
    leaves nothing of ours, while values of other programs and other views stay;
  - with a scanner running (from anywhere: its mutex) install, upgrade and removal change nothing;
    so do upgrade and removal while a program of the installation runs without the mutex (as a
    scanner of another logon session does);
  - a console check waiting for its input holds off neither upgrade nor removal;
  - the scanner's mutex name taken first by a user holds off neither install nor removal.

What only one installer does (folders of one's choice, files held open, repair, AUTOSTART, each
refusing the other's installation) is in test_setup*.py and test_msi.py. The driver runs as
harness.install.start_driver_natively leaves it; every case starts from, and leaves, a machine
without the product.
"""
from __future__ import annotations

import re
import subprocess

import pytest

from packaging import identity
from packaging import shipped
from harness.install import RUN_KEY, SERVICE
from harness.installer_kinds import (
    Installer,
    Release,
    contents,
    expect_installation,
    nothing_installed,
    remove_every_trace,
    run_value,
    said,
)
from harness.installers import unix_path
from harness.places import PROFILES
from harness.run_key import KEPT_VALUE
from harness.scanner import exited
from harness.expected import MOVE
from harness.waiting import wait_until

ENTRIES = shipped.load()
# Values that belong to someone else and must outlive an uninstall: (root key, view, name, data):
# other programs' autostart values, and values named "Corvana" in the native registry view and
# in the user's own Run key.
FOREIGN_VALUES = [
    ("HKLM", "32", "CorvanaTestNeighbour", r'"C:\Tools\Neighbour.exe" /quiet'),
    ("HKLM", "32", KEPT_VALUE, r"C:\Tools\other.exe"),
    ("HKLM", "64", identity.RUN_VALUE, r'"C:\Elsewhere\Pellory.exe"'),
    ("HKCU", "32", identity.RUN_VALUE, r'"C:\Users\Pellory.exe"'),
]


@pytest.fixture(autouse=True)
def machine_without_the_product(windows, agent, desktop, msiexec, releases, installer_places):
    """Each case starts from, and leaves, a machine without the product."""
    remove_every_trace(windows, agent, desktop, msiexec, releases, installer_places, FOREIGN_VALUES)
    assert not unix_path(windows, installer_places.folder).exists(), "the installation folder is still there"
    assert run_value(agent) is None, "the autostart value is still there"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the driver service is still there"
    yield
    remove_every_trace(windows, agent, desktop, msiexec, releases, installer_places, FOREIGN_VALUES)


@pytest.fixture
def autostart(agent, desktop, stage, elsewhere):
    """What Windows does at logon: start the command of the autostart value, from an unrelated
    current directory. The launcher ends at once; the scanner runs on."""

    def start():
        stage("simulated-driver")
        command = run_value(agent)
        assert command and len(command) >= 2 and command[0] == command[-1] == '"', f"the Run value: {command!r}"
        launcher = desktop.launch(command[1:-1], cwd=elsewhere)
        assert exited(launcher), "the launcher did not end"

    return start


def test_older_version_installs_every_file_shortcut_and_run_value_and_retires_a_running_driver(
    installer, releases, agent, driver_running
):
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no driver service to retire"
    code = installer.install("older")
    assert code == 0, said(installer, code)
    expect_installation(installer, releases["older"])
    assert unix_path(installer.windows, installer.places.folder + r"\Guide.html").is_file(), "no user guide installed"
    assert installer.registered_versions() == [releases["older"].version]
    if installer.kind == "nsis":
        assert installer.entry("UninstallString") == f'"{installer.places.folder}\\Uninstall.exe"'
    # The service that a scanner from elsewhere left running is retired, and none is started.
    assert agent("service-state", SERVICE).text.strip() == "absent", "a driver service is installed"


def test_newer_version_replaces_the_older_after_its_scanner_ran(
    installer, releases, agent, machine, autostart, desktop
):
    code = installer.install("older")
    assert code == 0, said(installer, code)
    # A machine that needs no check: the scanner reads it through the driver, removes its
    # autostart value and ends by itself, leaving the driver service running.
    machine(PROFILES / "revision-5.txt")
    autostart()
    assert desktop.wait_for_scanner_exit(30), "the scanner did not end by itself"
    assert run_value(agent) is None, "the autostart value is still there"
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no running driver service"

    code = installer.install()
    assert code == 0, said(installer, code)
    assert installer.registered_versions() == [releases["newer"].version], "not one installation of the newer"
    # The next scanner run installs the driver afresh from the new files.
    assert agent("service-state", SERVICE).text.strip() == "absent", "the old driver service is still there"
    expect_installation(installer, releases["newer"])


def test_installed_launcher_at_logon_shows_the_scanner_of_the_installation(
    installer, windows, machine, autostart, desktop
):
    code = installer.install()
    assert code == 0, said(installer, code)
    machine(PROFILES / "affected-disk-port3.txt")
    autostart()
    assert desktop.expect_window("installed launcher").verdict == MOVE
    folder = installer.places.folder.lower()
    scanner = [cmdline for _, cmdline in windows.processes() if re.search(r"[\\/]Corvana\.exe", cmdline)]
    assert scanner and all(folder in c.lower() for c in scanner), f"the scanner that runs: {scanner}"


def test_removal_leaves_nothing_of_ours_and_keeps_the_values_of_others(
    installer, windows, agent, machine, autostart, desktop
):
    code = installer.install()
    assert code == 0, said(installer, code)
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

    code = installer.remove()
    assert code == 0, said(installer, code)

    assert nothing_installed(installer) == []
    assert installer.registered_versions() == [], "the product is still registered"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the driver service is still installed"
    assert not agent("device").ok, "the driver still runs"
    assert not driver_copy.exists(), "the driver's copy is still there"
    for root, view, name, data in FOREIGN_VALUES:
        answer = agent("reg-get", view, RUN_KEY.replace("HKLM", root, 1), name)
        assert answer.ok and answer.text.strip() == data, f"lost {root} {view} {name}: {answer.text.strip()}"


@pytest.fixture
def scanner_from(installer, stage, machine, desktop, agent, elsewhere):
    """scanner_from(where): a scanner running with its window and its mutex, started from a copy
    a user unpacked ("elsewhere", staged afresh with its driver service running: an installation
    retires the service a scanner left) or from the installation ("installation")."""
    machine(PROFILES / "affected-ports-1-2.txt")

    def start(where: str) -> None:
        if where == "elsewhere":
            launcher = stage("elsewhere-scanner") / identity.LAUNCHER_PROGRAM
        else:
            stage("simulated-driver")
            launcher = installer.places.folder + "\\" + identity.LAUNCHER_PROGRAM
        desktop.launch(launcher, cwd=elsewhere)
        desktop.expect_window(f"scanner from {where}")
        assert agent("mutex", identity.SCANNER_MUTEX).ok, "the scanner holds no mutex"

    return start


# A scanner that runs holds its mutex: its files are in use and its driver cannot be unloaded.
# Silent installers then end with their failure code and change nothing.
def test_install_while_a_scanner_runs_changes_nothing(installer, scanner_from, desktop):
    scanner_from("elsewhere")
    code = installer.install()
    assert code == installer.SCANNER_RUNS, said(installer, code)
    assert nothing_installed(installer) == []
    assert desktop.window() is not None, "the scanner no longer shows its window"


def expect_installation_kept(installer: Installer, release: Release, before: dict[str, bytes]) -> None:
    assert contents(unix_path(installer.windows, installer.places.folder)) == before, "the installation changed"
    expect_installation(installer, release)
    assert installer.registered_versions() == [release.version]


@pytest.mark.parametrize("where", ["elsewhere", "installation"])
def test_upgrade_and_removal_while_a_scanner_runs_change_nothing(where, installer, releases, scanner_from, desktop):
    code = installer.install("older")
    assert code == 0, said(installer, code)
    before = contents(unix_path(installer.windows, installer.places.folder))
    scanner_from(where)
    upgrade = installer.install()
    assert upgrade == installer.SCANNER_RUNS, said(installer, upgrade)
    removal = installer.uninstall()
    assert removal == installer.SCANNER_RUNS, said(installer, removal)
    if installer.kind == "msi":
        assert "the scanner runs" in installer.actions, f"refused for another reason:\n{installer.actions}"
    assert desktop.window() is not None, "the scanner no longer shows its window"
    desktop.end_scanners()
    expect_installation_kept(installer, releases["older"], before)


def test_program_of_ours_running_without_the_mutex_holds_off_upgrade_and_removal(installer, releases, agent):
    # How a scanner of another logon session looks to the installers: its process runs the
    # program from the installation, but its mutex is that session's. Wine has one session, so
    # the scanner is started suspended: its process exists before any of its code (which would
    # make the mutex and a window) has run.
    code = installer.install("older")
    assert code == 0, said(installer, code)
    before = contents(unix_path(installer.windows, installer.places.folder))
    started = agent("start-suspended", installer.places.folder + "\\" + identity.SCANNER_PROGRAM)
    assert started.ok, f"the scanner does not start from the installation: {started.text}"
    pid = started.text.strip()
    try:
        assert agent("process-alive", pid).ok, "the scanner does not run from the installation"
        assert not agent("mutex", identity.SCANNER_MUTEX).ok, "the suspended scanner made its mutex"
        upgrade = installer.install()
        assert upgrade == installer.SCANNER_RUNS, said(installer, upgrade)
        removal = installer.uninstall()
        assert removal == installer.SCANNER_RUNS, said(installer, removal)
        assert agent("process-alive", pid).ok, "the installer ended the program"
    finally:
        assert agent("process-end", pid).ok, "the suspended scanner does not end"
    expect_installation_kept(installer, releases["older"], before)
    # Once it has ended, the removal does its work.
    code = installer.uninstall()
    assert code == 0, said(installer, code)
    assert run_value(agent) is None, "the autostart value is still there"
    assert installer.registered_versions() == [], "the product is still registered"


def test_a_console_check_waiting_for_input_holds_off_neither_upgrade_nor_removal(installer, releases, windows, agent):
    code = installer.install("older")
    assert code == 0, said(installer, code)
    folder = unix_path(windows, installer.places.folder)
    # Any user may start it from the installation and leave it waiting on its input for ever; it
    # holds nothing of the driver.
    check = windows.start(
        installer.places.folder + "\\" + identity.CHECK_PROGRAM,
        "--lspci",
        "-",
        stdin=subprocess.PIPE,
    )
    try:
        assert wait_until(30, lambda: windows.pids(r"[\\/]corvana-check\.exe")), "the console check does not run"
        assert agent("mutex", identity.SCANNER_MUTEX).text.strip() == "absent"
        code = installer.install()
        assert code in installer.DONE_WITH_FILE_IN_USE, said(installer, code)
        assert check.poll() is None, "the upgrade ended the console check"
        assert installer.registered_versions() == [releases["newer"].version]
        # Windows Installer replaces a file in use at the next restart (3010).
        replaced_later = [identity.CHECK_PROGRAM] if code == 3010 else []
        differing = [
            e.name
            for e in ENTRIES
            if e.name not in replaced_later
            and (folder / e.name).read_bytes() != (releases["newer"].folder / e.name).read_bytes()
        ]
        assert differing == [], f"not the newer version's: {differing}"
        # A file in use that could not be deleted was moved aside and goes at the next restart.
        for aside in folder.glob(f"{identity.CHECK_PROGRAM}.in-use-*"):
            pending = windows.run64(
                "reg",
                "query",
                r"HKLM\System\CurrentControlSet\Control\Session Manager",
                "/v",
                "PendingFileRenameOperations",
            ).out
            assert aside.name.lower() in pending.lower(), f"{aside.name} is not deleted at the next restart"

        code = installer.remove()
        assert code in installer.DONE_WITH_FILE_IN_USE, said(installer, code)
        if installer.kind == "msi":
            assert "1 console check(s) run from the installation" in installer.log, said(installer, code)
        assert installer.traces() == [], "the installation is still registered"
        assert run_value(agent) is None, "the Run value is still there"
        assert not (folder / identity.SCANNER_PROGRAM).exists(), "the scanner is still installed"
        assert check.poll() is None, "the removal ended the console check"
    finally:
        check.stdin.close()
        assert exited(check), "the console check does not end"


def test_a_mutex_name_a_user_took_first_holds_off_neither_install_nor_removal(installer, releases, agent):
    # Any user may create the scanner's mutex name first, in the global namespace, owned by
    # themselves and open to nobody: what no scanner of ours makes. (Wine's single user opens it
    # all the same; an installer, another account on Windows, is denied: the units show that case.)
    squatter = agent("mutex-squat", identity.SCANNER_MUTEX)
    assert squatter.ok, f"the name could not be taken: {squatter.text}"
    try:
        code = installer.install()
        assert code == 0, said(installer, code)
        if installer.kind == "msi":
            assert (
                f"owner {squatter.text.strip()}: not a scanner's, not counted" in installer.log
            ), f"the check's log does not name the squatted mutex:\n{installer.actions}"
        expect_installation(installer, releases["newer"])
        code = installer.remove()
        assert code == 0, said(installer, code)
        assert nothing_installed(installer) == []
    finally:
        assert agent("mutex-release", identity.SCANNER_MUTEX).ok, "the squatted name was not held"
