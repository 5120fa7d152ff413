"""The release's NSIS setup on 64-bit Windows (WOW64), run silently as an administrator's script
runs it, against folders that a standard user prepared or can change. Exit codes are read as
Windows reports them (harness.installers).

  - a folder above the installation that other users can write into is refused (82), and
    nothing is made in it;
  - a network folder (UNC) is refused (65);
  - an existing folder setup did not make is refused (183), even when empty, and stays as it was;
  - missing folders above the installation are made with the permissions of Program Files, as
    the installation folder itself, not with those they would inherit (Wine keeps of a
    descriptor only the Unix mode it maps it to, so that is what the case compares).

A console check running from the installation holds off neither installer: test_installers.py.

Junctions, folders owned by other users, processes that cannot be asked, processes without
elevation, a mutex name other users squat and cannot open, and the Restart Manager cannot be shown
under this Wine; the decisions on what Windows reports for them are tested on the
host (tests/setupcheck).
"""
from __future__ import annotations

import pathlib
import shutil
import stat

import pytest

from packaging import identity
from packaging import shipped
from harness.install import RUN_KEY, SERVICE
from harness.installers import SETUP_UNINSTALL_KEY, run_setup, setup_registered, uninstalled, unix_path

ENTRIES = shipped.load()
INSTALLED = r"C:\Program Files (x86)\Corvana"
# Exit codes (Windows error codes) of a setup that changed nothing.
NETWORK_FOLDER, CANNOT_MAKE_THERE, ALREADY_EXISTS = 65, 82, 183


def nothing_of_ours(agent) -> list[str]:
    found = []
    if setup_registered(agent):
        found.append("the setup's uninstall entry")
    if agent("reg-get", "32", RUN_KEY, "Corvana").ok:
        found.append("the Run value")
    return found


@pytest.fixture(autouse=True)
def clean_machine(windows, agent):
    """Each case starts from, and leaves, a machine without a setup installation."""

    def remove_everything():
        location = agent("reg-get", "32", SETUP_UNINSTALL_KEY, "InstallLocation")
        if location.ok:
            uninstaller = location.text.strip() + r"\Uninstall.exe"
            windows.run(uninstaller, "/S")
            uninstalled(windows, agent, location.text.strip())
            folder = unix_path(windows, location.text.strip())
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
        # Whatever the uninstaller left (an installation it could not remove).
        windows.run64(
            "reg", "delete", r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Corvana", "/f"
        )
        agent("reg-delete", "32", RUN_KEY, "Corvana")
        agent("service-remove", SERVICE)
        shutil.rmtree(unix_path(windows, INSTALLED), ignore_errors=True)

    remove_everything()
    yield
    remove_everything()


@pytest.fixture
def shared_folder(work) -> pathlib.Path:
    """A Linux folder every user may write into (mode 1777, as /tmp), under folders only its owner
    may change: Wine reports it as a folder Everyone may change."""
    folder = work / "shared"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    folder.chmod(0o1777)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_folder_under_a_parent_others_can_change_is_refused(windows, agent, setup, shared_folder):
    target = shared_folder / "Corvana"
    code = run_setup(windows, agent, setup, "/S", f"/D={windows.win_path(target)}")
    assert code == CANNOT_MAKE_THERE, f"setup ended with {code} under a folder everybody may write into"
    assert not target.exists(), "setup made its folder there"
    assert list(shared_folder.iterdir()) == [], "setup wrote into the folder"
    assert nothing_of_ours(agent) == []


@pytest.fixture
def network_share(windows, tmp_path_factory):
    """(UNC path, the Linux folder it leads to): Wine serves \\\\SERVER\\SHARE from the link
    dosdevices/unc/SERVER/SHARE. NSIS takes a folder on the command line only when its share
    exists."""
    folder = tmp_path_factory.mktemp("share")
    server = windows.prefix / "dosdevices" / "unc" / "corvana-fileserver"
    server.mkdir(parents=True, exist_ok=True)
    (server / "tools").symlink_to(folder)
    yield r"\\corvana-fileserver\tools", folder
    (server / "tools").unlink()
    server.rmdir()


def test_network_folder_is_refused(windows, agent, setup, network_share):
    share, folder = network_share
    code = run_setup(windows, agent, setup, "/S", f"/D={share}\\Corvana")
    assert code == NETWORK_FOLDER, f"setup ended with {code} for a network folder"
    assert list(folder.iterdir()) == [], "setup wrote into the share"
    assert nothing_of_ours(agent) == []


@pytest.mark.parametrize("content", ["empty", "holding files"])
def test_existing_folder_setup_did_not_make_is_refused(content, windows, agent, setup):
    # A folder somebody made before the administrator's script ran: whoever made it may hold a
    # handle to it, with rights setup cannot take away.
    folder = r"C:\Program Files (x86)\Corvana prepared"
    prepared = unix_path(windows, folder)
    prepared.mkdir(parents=True)
    if content == "holding files":
        (prepared / identity.LAUNCHER_PROGRAM).write_bytes(b"planted")
    try:
        code = run_setup(windows, agent, setup, "/S", f"/D={folder}")
        assert code == (ALREADY_EXISTS if content == "empty" else 145), f"setup ended with {code}"
        assert sorted(p.name for p in prepared.iterdir()) == ([] if content == "empty" else [identity.LAUNCHER_PROGRAM])
        assert nothing_of_ours(agent) == []
    finally:
        shutil.rmtree(prepared, ignore_errors=True)


def test_missing_parents_get_the_permissions_of_program_files(windows, agent, setup):
    vendor = r"C:\Program Files (x86)\Corvana vendor"
    folder = vendor + r"\Tools\Corvana"
    try:
        code = run_setup(windows, agent, setup, "/S", f"/D={folder}")
        assert code == 0, f"setup ended with {code}"
        installed = sorted(
            str(p.relative_to(unix_path(windows, folder))) for p in unix_path(windows, folder).rglob("*") if p.is_file()
        )
        assert installed == sorted([e.name for e in ENTRIES] + ["Uninstall.exe"])

        def mode(path: str) -> int:
            return stat.S_IMODE(unix_path(windows, path).stat().st_mode)

        # A folder NSIS made as it makes any (SetOutPath), with the permissions it inherits.
        inherited = mode(folder + r"\image")
        for made in (vendor, vendor + r"\Tools", folder):
            assert mode(made) != inherited, f"{made} was made with the permissions it inherits ({oct(inherited)})"
            assert mode(made) & 0o002 == 0, f"everybody may write into {made}"
        assert agent("reg-get", "32", RUN_KEY, "Corvana").text.strip() == f'"{folder}\\Pellory.exe"'
    finally:
        location = agent("reg-get", "32", SETUP_UNINSTALL_KEY, "InstallLocation")
        if location.ok:
            windows.run(location.text.strip() + r"\Uninstall.exe", "/S")
            uninstalled(windows, agent, location.text.strip())
        shutil.rmtree(unix_path(windows, vendor), ignore_errors=True)
