"""The release's Windows Installer package on 64-bit Windows (WOW64), run by Windows Installer as an
administrator's script runs it: `msiexec /i PACKAGE /qn`, `msiexec /x PACKAGE /qn`, each exit code
read as Windows reports it (the full number; a Unix exit status keeps only its low byte).

  - over an installation the NSIS setup made, installing changes nothing and fails;
  - with a scanner running (from anywhere: its mutex), installing changes nothing and fails;
  - the scanner's mutex name taken first by a user, with a DACL that lets nobody open it, holds
    off neither install nor removal;
  - an older version installs every file of the list, the shortcuts and the autostart value
    (32-bit view only), and starts no driver;
  - the release's package installed over it leaves one installation, of the newer version; the
    older package is then refused;
  - the NSIS setup refuses while the package's installation exists, into its folder or another,
    and changes nothing: files, Run value, driver service, registry;
  - the installed launcher, started as at logon, shows the scanner's window;
  - while the scanner runs, removal changes nothing and fails; a console check waiting for its
    input holds off neither removal nor install;
  - silent removal stops and deletes the driver service, deletes the scanner's copy of its driver
    and leaves nothing of ours, while another program's autostart value stays;
  - AUTOSTART=0 installs everything but the autostart value, and an upgrade without AUTOSTART keeps
    that choice (one given to the upgrade wins); a value other than 0 or 1 is refused.
Each case starts from a machine without the product, and fixtures install what it starts from.
The package under test is the one the shipped tree's release holds (CORVANA_MSI_RELEASE); the
older one is made here from the same tree under a lower version number.
"""
from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess

import pytest

from packaging import identity
from packaging import msi
from packaging import release_version
from packaging import shipped
from harness.install import RUN_KEY, SERVICE
from harness.installers import Msiexec, product, run_setup
from harness.places import PROFILES
from harness.run_key import KEPT_VALUE
from harness.scanner import exited
from harness.verdicts import MOVE
from harness.waiting import wait_until
from release.releases import Dist

ENTRIES = shipped.load()
INSTALLED = r"C:\Program Files (x86)\Corvana"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
# Where the package keeps the AUTOSTART choice for the next version (32-bit view).
CHOICE_KEY = r"HKLM\SOFTWARE\Corvana"
# Windows Installer's exit codes.
SUCCESS, INSTALL_FAILURE, RESTART_REQUIRED = 0, 1603, 3010


@pytest.fixture(scope="module")
def packages(work, root, tree) -> dict[str, pathlib.Path]:
    """{"newer": the release's package, "older": the same programs under a lower version}."""
    version = release_version.read(tree)
    release = pathlib.Path(os.environ.get("CORVANA_MSI_RELEASE") or tree / "tests" / "installer" / "release")
    newer = release / f"Corvana-{version}-unsigned.msi"
    assert newer.is_file(), f"no package {newer}: build the shipped tree"
    major, minor, build = (int(p) for p in version.split("."))
    older_version = (
        f"{major}.{minor}.{build - 1}" if build else f"{major}.{minor - 1}.0" if minor else f"{major - 1}.0.0"
    )
    older_tree = work / "older-tree"
    for path in [e.path for e in ENTRIES if e.root == "tree"] + [msi.CHECK_DLL]:
        (older_tree / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(tree / path, older_tree / path)
    (older_tree / release_version.FILE_NAME).write_text(older_version + "\n")
    made = Dist(root, older_tree)("--out", str(work / "older"))
    assert made.code == 0, f"dist.py of version {older_version} failed:\n{made.log}"
    return {"newer": newer, "older": work / "older" / f"Corvana-{older_version}-unsigned.msi"}


@pytest.fixture(scope="module")
def msiexec(windows, agent, work) -> Msiexec:
    return Msiexec(windows, agent, work)


@pytest.fixture(scope="module")
def installed(windows) -> pathlib.Path:
    """The installation folder as Linux sees it."""
    return windows.prefix / "drive_c" / "Program Files (x86)" / "Corvana"


@pytest.fixture(scope="module")
def start_menu(windows) -> list[pathlib.Path]:
    """The Start menu's program folders: all users' and the user's. A per-machine package's
    shortcuts belong in the first, where Windows Installer puts them; Wine's puts them in the
    user's (it resolves ProgramMenuFolder to the user's folder whatever ALLUSERS says)."""
    drive = windows.prefix / "drive_c"
    return [
        drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
        *sorted(drive.glob("users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")),
    ]


def shortcuts(start_menu: list[pathlib.Path], name: str) -> list[pathlib.Path]:
    return [folder / f"{name}.lnk" for folder in start_menu if (folder / f"{name}.lnk").exists()]


@pytest.fixture(autouse=True)
def machine_without_the_product(windows, agent, msiexec, packages, installed, start_menu, desktop):
    """Each case starts from, and leaves, a machine without the product."""

    def remove_everything():
        # A scanner of the installation would hold off the removal.
        desktop.end_scanners()
        for package in packages.values():
            code = product(package)[0]
            if agent("reg-get", "32", rf"{UNINSTALL_KEY}\{code}", "DisplayVersion").ok:
                msiexec("/x", code)
        agent("service-remove", SERVICE)
        agent("reg-delete", "32", RUN_KEY, "Corvana")
        agent("reg-delete", "32", RUN_KEY, KEPT_VALUE)
        agent("reg-delete", "32", CHOICE_KEY, "Autostart")
        shutil.rmtree(installed, ignore_errors=True)
        for entry in (e for e in ENTRIES if e.shortcut):
            for link in shortcuts(start_menu, entry.shortcut):
                link.unlink()

    remove_everything()
    yield
    remove_everything()


@pytest.fixture
def driver_running(stage) -> None:
    """The simulated driver runs as the driver service, as a scanner run leaves it: the released
    scanner loads only the drivers of its release (tests/harness/install.py)."""
    stage("simulated-driver")


@pytest.fixture
def install(msiexec):
    """install(package): the package installed silently, as the case's starting state."""

    def installed_package(package: pathlib.Path) -> None:
        code, log = msiexec("/i", package)
        assert code == SUCCESS, f"msiexec /i {package.name} ended with {code}:\n{log}"

    return installed_package


@pytest.fixture
def newer_installed(install, packages) -> None:
    """The release's package installed."""
    install(packages["newer"])


def registered_version(agent, package: pathlib.Path) -> str | None:
    """The version Programs and Features shows for the package's product, None when not installed."""
    answer = agent("reg-get", "32", rf"{UNINSTALL_KEY}\{product(package)[0]}", "DisplayVersion")
    return answer.text.strip() if answer.ok else None


def shortcut_target_named(link: pathlib.Path, target: str) -> bool:
    """The shell link names the target's full path (as ANSI or UTF-16 text), any case."""
    data = link.read_bytes().lower()
    return any(target.lower().encode(encoding) in data for encoding in ("latin-1", "utf-16-le"))


def nothing_installed(agent, installed, start_menu) -> list[str]:
    """What of ours is there."""
    found = [str(p) for p in [installed] if p.exists()]
    found += [str(link) for e in ENTRIES if e.shortcut for link in shortcuts(start_menu, e.shortcut)]
    if agent("reg-get", "32", RUN_KEY, "Corvana").ok:
        found.append("the Run value")
    if agent("reg-get", "32", CHOICE_KEY, "Autostart").ok:
        found.append("the remembered autostart choice")
    return found


def expect_installation(agent, installed, start_menu, release_folder: pathlib.Path, autostart: bool = True) -> None:
    """Every file of the list, as the release folder holds it, and nothing else; the shortcuts; the
    autostart value in the 32-bit view only, or (autostart False) none in either view."""
    files = sorted(str(p.relative_to(installed)) for p in installed.rglob("*") if p.is_file())
    assert files == sorted(e.name for e in ENTRIES), f"installed: {files}"
    differing = [e.name for e in ENTRIES if (installed / e.name).read_bytes() != (release_folder / e.name).read_bytes()]
    assert differing == [], f"installed files differing from the release's: {differing}"
    for entry in (e for e in ENTRIES if e.shortcut):
        links = shortcuts(start_menu, entry.shortcut)
        assert len(links) == 1, f"Start menu shortcuts {entry.shortcut}: {links}"
        link = links[0]
        assert shortcut_target_named(
            link, INSTALLED + "\\" + entry.name.replace("/", "\\")
        ), f"the shortcut {entry.shortcut} does not lead to {entry.name}"
    if autostart:
        assert agent("reg-get", "32", RUN_KEY, "Corvana").text.strip() == f'"{INSTALLED}\\Pellory.exe"'
    else:
        assert not agent("reg-get", "32", RUN_KEY, "Corvana").ok, "a Run value although AUTOSTART=0"
    assert not agent("reg-get", "64", RUN_KEY, "Corvana").ok, "a Run value in the view the 32-bit scanner does not read"


def release_folder_of(package: pathlib.Path) -> pathlib.Path:
    return package.with_suffix("")


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def contents(folder: pathlib.Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_install_over_the_setups_installation_changes_nothing(msiexec, packages, windows, agent, installed):
    # The NSIS setup of the same release, installed into the folder the package uses: the package
    # would write over its files, and either uninstaller would then remove the other's programs.
    setup = packages["newer"].with_name(packages["newer"].stem + "-setup.exe")
    assert windows.run(setup, "/S").code == 0, "the NSIS setup installs"
    try:
        before = contents(installed)
        assert "Uninstall.exe" in before, f"the setup's installation: {sorted(before)}"
        code, log = msiexec("/i", packages["newer"])
        assert code == INSTALL_FAILURE, f"msiexec /i ended with {code}:\n{log}"
        assert "the setup's installation exists" in log, f"refused for another reason:\n{log}"
        assert registered_version(agent, packages["newer"]) is None, "the package's product is registered"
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


def test_install_while_a_scanner_runs_changes_nothing(
    msiexec, packages, stage, elsewhere, desktop, agent, installed, start_menu
):
    # A scanner of another installation (a copy the user unpacked): its mutex says it runs.
    staged = stage("elsewhere-scanner")
    desktop.launch(staged / "Pellory.exe", cwd=elsewhere)
    desktop.expect_window("scanner from another folder")
    code, log = msiexec("/i", packages["newer"])
    assert code == INSTALL_FAILURE, f"msiexec /i ended with {code}:\n{log}"
    assert nothing_installed(agent, installed, start_menu) == []
    assert registered_version(agent, packages["newer"]) is None, "the product is registered"
    assert desktop.window() is not None, "the scanner still shows its window"


def test_a_mutex_name_a_user_took_first_holds_off_neither_install_nor_removal(
    msiexec, packages, agent, installed, start_menu
):
    # Any user may create the scanner's mutex name first, in the global namespace, owned by
    # themselves and open to nobody: what no scanner of ours makes. (Wine's single user opens it
    # all the same; setup, another account on Windows, is denied: the units show that case.)
    squatter = agent("mutex-squat", identity.SCANNER_MUTEX)
    assert squatter.ok, f"the name could not be taken: {squatter.text}"
    try:
        code, log = msiexec("/i", packages["newer"])
        assert code == SUCCESS, f"msiexec /i ended with {code}:\n{log}"
        assert (
            f"owner {squatter.text.strip()}: not a scanner's, not counted" in msiexec.last_log
        ), f"the check's log does not name the squatted mutex:\n{log}"
        expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]))
        code, log = msiexec("/x", packages["newer"])
        assert code == SUCCESS, f"msiexec /x ended with {code}:\n{log}"
        assert nothing_installed(agent, installed, start_menu) == []
    finally:
        assert agent("mutex-release", identity.SCANNER_MUTEX).ok, "the squatted name was not held"


def test_older_version_installs_every_file_shortcut_and_run_value(
    msiexec, packages, agent, installed, start_menu, driver_running
):
    assert agent("service-state", SERVICE).text.strip() == "RUNNING", "no driver service to retire"
    code, log = msiexec("/i", packages["older"])
    assert code == SUCCESS, f"msiexec /i ended with {code}:\n{log}"
    expect_installation(agent, installed, start_menu, release_folder_of(packages["older"]))
    assert registered_version(agent, packages["older"]) == product(packages["older"])[1]
    # The service that a scanner from elsewhere left running is retired, and none is started.
    assert agent("service-state", SERVICE).text.strip() == "absent", "a driver service is installed"


def test_newer_version_replaces_the_older(msiexec, packages, agent, installed, start_menu, install):
    install(packages["older"])
    older, newer = product(packages["older"]), product(packages["newer"])
    assert older[2] == newer[2], "both versions carry the same upgrade code"
    assert older[0] != newer[0], "each version has a product code of its own"
    code, log = msiexec("/i", packages["newer"])
    assert code == SUCCESS, f"msiexec /i ended with {code}:\n{log}"
    assert registered_version(agent, packages["older"]) is None, "the older version is still installed"
    assert registered_version(agent, packages["newer"]) == newer[1]
    expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]))

    code, log = msiexec("/i", packages["older"])
    assert code == INSTALL_FAILURE, f"installing the older version over the newer ended with {code}:\n{log}"
    assert registered_version(agent, packages["older"]) is None, "the older version was installed beside"
    assert registered_version(agent, packages["newer"]) == newer[1]


def registry_state(windows, *keys: str) -> dict[str, str]:
    """Each key with its values and subkeys, as `reg query /s` lists them ("absent" for none)."""
    state = {}
    for key in keys:
        done = windows.run64("reg", "query", key, "/s")
        state[key] = done.out if done.code == 0 else "absent"
    return state


@pytest.mark.parametrize("folder", [None, r"C:\Program Files (x86)\Corvana beside"])
def test_setup_over_the_package_changes_nothing(
    folder, packages, windows, agent, installed, start_menu, newer_installed
):
    # The NSIS setup of the same release, run while the package's installation exists, into its
    # folder or one of its own: both would write the same autostart value, shortcuts and driver
    # service, and each uninstaller would then break the other installation. It looks the package
    # up by its upgrade code and refuses (ERROR_PRODUCT_VERSION), changing nothing.
    driver = installed / "Vornak_X64.sys"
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
        expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]))
    finally:
        agent("service-remove", SERVICE)


def test_installed_launcher_shows_the_scanner_window(newer_installed, driver_running, desktop, windows, elsewhere):
    desktop.launch(INSTALLED + r"\Pellory.exe", cwd=elsewhere)
    assert desktop.expect_window("installed launcher").verdict == MOVE
    scanner = [cmdline for _, cmdline in windows.processes() if re.search(r"[\\/]Corvana\.exe", cmdline)]
    assert scanner and all(INSTALLED.lower() in c.lower() for c in scanner), f"the scanner that runs: {scanner}"


def console_check_running(windows):
    """The console check started from the installation, reading a dump from its open input: a
    program of ours that holds no mutex, as a scanner of another logon session looks."""
    return windows.start(INSTALLED + r"\corvana-check.exe", "--lspci", "-", stdin=subprocess.PIPE)


def test_removal_while_the_scanner_runs_changes_nothing(
    msiexec, packages, desktop, windows, agent, elsewhere, installed, start_menu, newer_installed, driver_running
):
    desktop.launch(INSTALLED + r"\Pellory.exe", cwd=elsewhere)
    desktop.expect_window("installed scanner")
    code, log = msiexec("/x", packages["newer"])
    assert code == INSTALL_FAILURE, f"msiexec /x ended with {code}:\n{log}"
    assert "the scanner runs" in log, f"refused for another reason:\n{log}"
    expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]))
    assert registered_version(agent, packages["newer"]) == product(packages["newer"])[1]


def test_a_console_check_waiting_for_input_holds_off_neither_removal_nor_install(
    msiexec, packages, windows, agent, installed, start_menu, newer_installed
):
    # Any user may start the console check from the installation and leave it waiting on its
    # input for ever; it holds nothing of the driver. Removal and install go on and leave it
    # running; Windows Installer replaces a file in use at the next restart (3010).
    running = console_check_running(windows)
    try:
        assert wait_until(30, lambda: windows.pids(r"[\\/]corvana-check\.exe")), "the console check does not run"
        assert agent("mutex", identity.SCANNER_MUTEX).text.strip() == "absent"
        code, log = msiexec("/x", packages["newer"])
        assert code in (SUCCESS, RESTART_REQUIRED), f"msiexec /x ended with {code}:\n{log}"
        assert "1 console check(s) run from the installation" in msiexec.last_log, f"no log line of the check:\n{log}"
        assert registered_version(agent, packages["newer"]) is None, "the product is still registered"
        assert not agent("reg-get", "32", RUN_KEY, "Corvana").ok, "the Run value is still there"
        assert running.poll() is None, "the removal ended the console check"

        code, log = msiexec("/i", packages["newer"])
        assert code in (SUCCESS, RESTART_REQUIRED), f"msiexec /i ended with {code}:\n{log}"
        expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]))
        assert running.poll() is None, "the install ended the console check"
    finally:
        running.stdin.close()
        assert exited(running), "the console check does not end"


def test_silent_removal_leaves_nothing_of_ours_and_keeps_other_run_values(
    msiexec,
    packages,
    desktop,
    agent,
    run_key,
    elsewhere,
    installed,
    start_menu,
    windows,
    newer_installed,
    driver_running,
):
    # The driver service runs, as a scanner run leaves it.
    desktop.launch(INSTALLED + r"\Pellory.exe", cwd=elsewhere)
    desktop.expect_window("before removal")
    desktop.end_scanners()
    assert agent("service-state", SERVICE).text.strip() == "RUNNING"
    run_key.set(KEPT_VALUE, r"C:\Tools\other.exe")
    # The copy of its driver a scanner that installed the driver itself leaves in the native
    # drivers folder (here the driver ran already, so none was written).
    driver_copy = windows.prefix / "drive_c" / "windows" / "system32" / "drivers" / identity.DRIVER_COPY_NAME
    driver_copy.write_bytes(b"the scanner's copy of its driver")

    code, log = msiexec("/x", packages["newer"])
    assert code == SUCCESS, f"msiexec /x ended with {code}:\n{log}"
    assert nothing_installed(agent, installed, start_menu) == []
    assert registered_version(agent, packages["newer"]) is None, "the product is still registered"
    assert agent("service-state", SERVICE).text.strip() == "absent", "the driver service is still installed"
    assert not agent("device").ok, "the driver still runs"
    assert not driver_copy.exists(), "the driver's copy is still there"
    assert run_key.get(KEPT_VALUE) == r"C:\Tools\other.exe", "another program's Run value is gone"


# AUTOSTART given to the older version's installation, to the newer one's (a major upgrade; None:
# not given), and whether the Run value is there after each.
AUTOSTART_CASES = [
    pytest.param(["AUTOSTART=0"], [], False, False, id="off-kept-by-upgrade"),
    pytest.param(["AUTOSTART=0"], ["AUTOSTART=1"], False, True, id="off-then-on-at-upgrade"),
    pytest.param(["AUTOSTART=1"], ["AUTOSTART=0"], True, False, id="on-then-off-at-upgrade"),
]


@pytest.mark.parametrize("first, upgrade, run_value_first, run_value_after", AUTOSTART_CASES)
def test_autostart_choice_holds_through_an_upgrade(
    first, upgrade, run_value_first, run_value_after, msiexec, packages, agent, installed, start_menu
):
    code, log = msiexec("/i", packages["older"], *first)
    assert code == SUCCESS, f"msiexec /i {' '.join(first)} ended with {code}:\n{log}"
    expect_installation(agent, installed, start_menu, release_folder_of(packages["older"]), run_value_first)

    code, log = msiexec("/i", packages["newer"], *upgrade)
    assert code == SUCCESS, f"the upgrade with {upgrade} ended with {code}:\n{log}"
    assert registered_version(agent, packages["older"]) is None, "the older version is still installed"
    expect_installation(agent, installed, start_menu, release_folder_of(packages["newer"]), run_value_after)

    code, log = msiexec("/x", packages["newer"])
    assert code == SUCCESS, f"msiexec /x ended with {code}:\n{log}"
    assert nothing_installed(agent, installed, start_menu) == []


@pytest.mark.parametrize("value", ["yes", "2"])
def test_autostart_other_than_0_or_1_changes_nothing(value, msiexec, packages, agent, installed, start_menu):
    code, log = msiexec("/i", packages["newer"], f"AUTOSTART={value}")
    assert code == INSTALL_FAILURE, f"msiexec /i AUTOSTART={value} ended with {code}:\n{log}"
    # The launch condition refused it ("Return value 1" is success). Windows logs its message, "AUTOSTART
    # must be 0 or 1."; Wine's Windows Installer logs only the action's result.
    assert re.search(
        r"Action ended [^\n]*: LaunchConditions\. Return value (?!1\.)", log
    ), f"refused for another reason:\n{log}"
    assert nothing_installed(agent, installed, start_menu) == []
    assert registered_version(agent, packages["newer"]) is None, "the product is registered"


def test_an_administrators_repair_restores_what_the_scanner_removed(
    msiexec, packages, agent, run_key, installed, newer_installed, driver_running
):
    """What a repair does (and why only an administrator may ask for one): it stops and deletes the
    driver service and writes the Run value the scanner deleted again. msiexec /fa is
    REINSTALL=ALL with REINSTALLMODE=a; m, u and s rewrite the registry values and shortcuts too.
    Wine's msiexec ends "/f" runs without a log, so the repair is asked for by its properties."""
    run_key.delete(identity.RUN_VALUE)  # as the scanner does on a machine that needs no check
    before = contents(installed)
    code, log = msiexec("/i", packages["newer"], "REINSTALL=ALL", "REINSTALLMODE=amus")
    assert code == SUCCESS, f"the repair ended with {code}:\n{log}"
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
