"""The release's Windows Installer package on 64-bit Windows (WOW64), run by Windows Installer as an
administrator's script runs it: `msiexec /i PACKAGE /qn`, `msiexec /x PACKAGE /qn`, each exit code
read as Windows reports it (the full number; a Unix exit status keeps only its low byte). What only
the package does; what it shares with the NSIS setup (install, upgrade, removal, a scanner or a
console check running) is in test_installers.py.

  - over an installation the NSIS setup made, installing changes nothing and fails;
  - an older version over the newer is refused;
  - the NSIS setup refuses while the package's installation exists, into its folder or another,
    and changes nothing: files, Run value, driver service, registry;
  - a console check waiting for its input holds off neither removal nor a fresh install;
  - AUTOSTART=0 installs everything but the autostart value, and an upgrade without AUTOSTART keeps
    that choice (one given to the upgrade wins); a value other than 0 or 1 is refused;
  - a repair writes the Run value again and retires the driver service, and only an
    administrator may ask for one.
Each case starts from a machine without the product, and fixtures install what it starts from.
The package under test is the one the shipped tree's release holds (CORVANA_MSI_RELEASE); the
older one is made from the same tree under a lower version number (the `releases` fixture).
"""
from __future__ import annotations

import pathlib
import re
import shutil
import subprocess

import pytest

from packaging import identity
from harness.install import RUN_KEY, SERVICE
from harness.installer_kinds import (
    UNINSTALL_KEY,
    MsiInstaller,
    contents,
    expect_installation,
    nothing_installed,
    remove_every_trace,
    said,
)
from harness.installers import product, run_setup, unix_path
from harness.places import PROFILES
from harness.run_key import KEPT_VALUE
from harness.scanner import exited
from harness.waiting import wait_until

# Windows Installer's exit codes.
SUCCESS, INSTALL_FAILURE, RESTART_REQUIRED = 0, 1603, 3010


@pytest.fixture(scope="module")
def packages(releases) -> dict[str, pathlib.Path]:
    """{"newer": the release's package, "older": the same programs under a lower version}."""
    return {name: release.package for name, release in releases.items()}


@pytest.fixture
def msi(windows, agent, releases, installer_places, msiexec) -> MsiInstaller:
    return MsiInstaller(windows, agent, releases, installer_places, msiexec)


@pytest.fixture
def installed(msi) -> pathlib.Path:
    """The installation folder as Linux sees it."""
    return unix_path(msi.windows, msi.places.folder)


@pytest.fixture(autouse=True)
def machine_without_the_product(windows, agent, desktop, msiexec, releases, installer_places):
    """Each case starts from, and leaves, a machine without the product."""
    others = [("HKLM", "32", KEPT_VALUE)]
    remove_every_trace(windows, agent, desktop, msiexec, releases, installer_places, others)
    yield
    remove_every_trace(windows, agent, desktop, msiexec, releases, installer_places, others)


@pytest.fixture
def newer_installed(msi) -> None:
    """The release's package installed, as the case's starting state."""
    code = msi.install()
    assert code == SUCCESS, said(msi, code)


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def test_install_over_the_setups_installation_changes_nothing(msi, packages, windows, agent, installed):
    # The NSIS setup of the same release, installed into the folder the package uses: the package
    # would write over its files, and either uninstaller would then remove the other's programs.
    setup = packages["newer"].with_name(packages["newer"].stem + "-setup.exe")
    assert windows.run(setup, "/S").code == 0, "the NSIS setup installs"
    try:
        before = contents(installed)
        assert "Uninstall.exe" in before, f"the setup's installation: {sorted(before)}"
        code = msi.install()
        assert code == INSTALL_FAILURE, said(msi, code)
        assert "the setup's installation exists" in msi.actions, f"refused for another reason:\n{msi.actions}"
        assert msi.registered_versions() == [], "the package's product is registered"
        assert contents(installed) == before, "the setup's installation changed"
        assert agent("reg-get", "32", rf"{UNINSTALL_KEY}\Corvana", "UninstallString").ok, "the setup's entry is gone"
    finally:
        # The uninstaller runs from a copy of itself in the temporary folder (Un_A.exe), and this
        # one ends at once: the next cases start once that copy has ended.
        windows.run(installed / "Uninstall.exe", "/S")
        assert wait_until(
            60,
            lambda: not windows.pids(r"[\\/]Un_[A-Z]\.exe")
            and not agent("reg-get", "32", rf"{UNINSTALL_KEY}\Corvana", "UninstallString").ok,
        ), "the setup's uninstaller has not ended"
        shutil.rmtree(installed, ignore_errors=True)


def test_versions_share_the_upgrade_code_and_each_has_its_product_code(packages):
    older, newer = product(packages["older"]), product(packages["newer"])
    assert older[2] == newer[2], "both versions carry the same upgrade code"
    assert older[0] != newer[0], "each version has a product code of its own"


def test_older_version_over_the_newer_is_refused(msi, releases, newer_installed):
    code = msi.install("older")
    assert code == INSTALL_FAILURE, f"installing the older version over the newer: {said(msi, code)}"
    assert msi.registered(releases["older"]) is None, "the older version was installed beside"
    assert msi.registered_versions() == [releases["newer"].version]


def registry_state(windows, *keys: str) -> dict[str, str]:
    """Each key with its values and subkeys, as `reg query /s` lists them ("absent" for none)."""
    state = {}
    for key in keys:
        done = windows.run64("reg", "query", key, "/s")
        state[key] = done.out if done.code == 0 else "absent"
    return state


@pytest.mark.parametrize("folder", [None, r"C:\Program Files (x86)\Corvana beside"])
def test_setup_over_the_package_changes_nothing(
    folder, msi, releases, packages, windows, agent, installed, newer_installed
):
    # The NSIS setup of the same release, run while the package's installation exists, into its
    # folder or one of its own: both would write the same autostart value, shortcuts and driver
    # service, and each uninstaller would then break the other installation. It looks the package
    # up by its upgrade code and refuses (ERROR_PRODUCT_VERSION), changing nothing.
    driver = installed / identity.DRIVER_FILE_X64
    assert (
        windows.run64(
            "sc", "create", SERVICE, "type=", "kernel", "start=", "demand", "binpath=", windows.win_path(driver)
        ).code
        == 0
    ), "the driver service cannot be registered"
    try:
        keys = [
            rf"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\{product(packages['newer'])[0]}",
            r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Corvana",
            r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run",
            rf"HKLM\System\CurrentControlSet\Services\{SERVICE}",
        ]
        before, registry = contents(installed), registry_state(windows, *keys)
        assert registry[keys[3]] != "absent", "no driver service to keep"
        setup = packages["newer"].with_name(packages["newer"].stem + "-setup.exe")
        code = run_setup(windows, agent, setup, "/S", *([f"/D={folder}"] if folder else []))
        assert code == 1638, f"the NSIS setup ended with {code} beside the package's installation"
        assert contents(installed) == before, "the package's installation changed"
        assert registry_state(windows, *keys) == registry, "the registry changed"
        if folder:
            assert not (windows.prefix / "drive_c" / folder[3:].replace("\\", "/")).exists(), "setup made its folder"
        expect_installation(msi, releases["newer"])
    finally:
        agent("service-remove", SERVICE)


def test_a_console_check_waiting_for_input_holds_off_neither_removal_nor_install(
    msi, releases, windows, agent, newer_installed
):
    # Any user may start the console check from the installation and leave it waiting on its
    # input for ever; it holds nothing of the driver. Removal and a fresh install go on and leave
    # it running; Windows Installer replaces a file in use at the next restart (3010).
    running = windows.start(msi.places.folder + r"\corvana-check.exe", "--lspci", "-", stdin=subprocess.PIPE)
    try:
        assert wait_until(30, lambda: windows.pids(r"[\\/]corvana-check\.exe")), "the console check does not run"
        assert agent("mutex", identity.SCANNER_MUTEX).text.strip() == "absent"
        code = msi.remove()
        assert code in (SUCCESS, RESTART_REQUIRED), said(msi, code)
        assert "1 console check(s) run from the installation" in msi.log, f"no log line of the check:\n{msi.actions}"
        assert msi.registered_versions() == [], "the product is still registered"
        assert not agent("reg-get", "32", RUN_KEY, "Corvana").ok, "the Run value is still there"
        assert running.poll() is None, "the removal ended the console check"

        code = msi.install()
        assert code in (SUCCESS, RESTART_REQUIRED), said(msi, code)
        expect_installation(msi, releases["newer"])
        assert running.poll() is None, "the install ended the console check"
    finally:
        running.stdin.close()
        assert exited(running), "the console check does not end"


# AUTOSTART given to the older version's installation, to the newer one's (a major upgrade; None:
# not given), and whether the Run value is there after each.
AUTOSTART_CASES = [
    pytest.param(["AUTOSTART=0"], [], False, False, id="off-kept-by-upgrade"),
    pytest.param(["AUTOSTART=0"], ["AUTOSTART=1"], False, True, id="off-then-on-at-upgrade"),
    pytest.param(["AUTOSTART=1"], ["AUTOSTART=0"], True, False, id="on-then-off-at-upgrade"),
]


@pytest.mark.parametrize("first, upgrade, run_value_first, run_value_after", AUTOSTART_CASES)
def test_autostart_choice_holds_through_an_upgrade(first, upgrade, run_value_first, run_value_after, msi, releases):
    code = msi.install("older", *first)
    assert code == SUCCESS, f"with {' '.join(first)}: {said(msi, code)}"
    expect_installation(msi, releases["older"], run_value_first)

    code = msi.install("newer", *upgrade)
    assert code == SUCCESS, f"the upgrade with {upgrade}: {said(msi, code)}"
    assert msi.registered(releases["older"]) is None, "the older version is still installed"
    expect_installation(msi, releases["newer"], run_value_after)

    code = msi.remove()
    assert code == SUCCESS, said(msi, code)
    assert nothing_installed(msi) == []


@pytest.mark.parametrize("value", ["yes", "2"])
def test_autostart_other_than_0_or_1_changes_nothing(value, msi):
    code = msi.install("newer", f"AUTOSTART={value}")
    assert code == INSTALL_FAILURE, f"with AUTOSTART={value}: {said(msi, code)}"
    # The launch condition refused it ("Return value 1" is success). Windows logs its message, "AUTOSTART
    # must be 0 or 1."; Wine's Windows Installer logs only the action's result.
    assert re.search(
        r"Action ended [^\n]*: LaunchConditions\. Return value (?!1\.)", msi.actions
    ), f"refused for another reason:\n{msi.actions}"
    assert nothing_installed(msi) == []
    assert msi.registered_versions() == [], "the product is registered"


def test_an_administrators_repair_restores_what_the_scanner_removed(
    msi, agent, run_key, installed, newer_installed, driver_running
):
    """What a repair does (and why only an administrator may ask for one): it stops and deletes the
    driver service and writes the Run value the scanner deleted again. msiexec /fa is
    REINSTALL=ALL with REINSTALLMODE=a; m, u and s rewrite the registry values and shortcuts too.
    Wine's msiexec ends "/f" runs without a log, so the repair is asked for by its properties."""
    run_key.delete(identity.RUN_VALUE)  # as the scanner does on a machine that needs no check
    before = contents(installed)
    code = msi.install("newer", "REINSTALL=ALL", "REINSTALLMODE=amus")
    assert code == SUCCESS, f"the repair: {said(msi, code)}"
    assert contents(installed) == before
    assert run_key.autostart_present(), "the repair writes the Run value again"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the repair deletes the driver service"


# The launch conditions as Windows decides them for a repair and for an installation. Windows runs
# a per-machine package's repair with the installer's rights for any user who asks, and tells the
# package whether that user is an administrator in AdminUser (the real rights, with
# MSIUSEREALADMINDETECTION): set for an administrator, cleared for a standard user. Wine sets it
# for everyone, even under a limited token, so the package's own LaunchConditions action is run
# with the value Windows would set.
LAUNCH_CASES = [
    pytest.param(["REINSTALL=ALL", "AdminUser="], 1603, id="repair-by-a-standard-user"),
    pytest.param(["REINSTALL=ALL", "AdminUser=1"], 0, id="repair-by-an-administrator"),
    pytest.param(["REINSTALL=ALL", "AdminUser=1", "AUTOSTART=2"], 1603, id="repair-with-a-wrong-choice"),
    pytest.param(["AdminUser="], 0, id="install-asked-by-a-standard-user"),  # Windows asks for elevation
    pytest.param(["AdminUser=1"], 0, id="install"),
]


@pytest.mark.parametrize("settings, result", LAUNCH_CASES)
def test_only_an_administrator_repairs(settings, result, windows, tree, packages):
    tool = tree / "tools" / "corvana-msi-action.exe"
    ran = windows.run(
        tool, windows.win_path(packages["newer"]), "LaunchConditions", "AUTOSTART=1", *settings, timeout=120
    )
    assert ran.code == 0, ran.err
    assert int(ran.out.strip()) == result, f"LaunchConditions with {settings}: {ran.out.strip()}"
