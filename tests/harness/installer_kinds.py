"""The release's two installers of the same programs behind one interface, so that what both must
do is written once and run for each:

    installer = NsisInstaller(windows, agent, releases, places)   # or MsiInstaller(..., msiexec)
    installer.install()              # the release's version, silently: its exit code
    installer.install("older")       # the same programs under a lower version (an upgrade after)
    installer.uninstall()            # the removal's own exit code, as a script waiting for it reads it
    installer.remove()               # removed as from Programs and Features, to its end
    installer.registered_versions()  # what Programs and Features lists of this installer
    installer.traces()               # what of the installer's own bookkeeping is there

The prefix's agent starts each installer (setup, uninstaller, msiexec) by its full path with
CreateProcess and reads its exit code (harness.installers).
"""
from __future__ import annotations

import dataclasses
import os
import pathlib
import shutil
import signal

from packaging import identity
from packaging import shipped
from harness.install import RUN_KEY, SERVICE
from harness.installers import (
    UNINSTALLER_COPY,
    Msiexec,
    SETUP_UNINSTALL_KEY,
    product,
    run_setup,
    run_uninstaller,
    setup_registered,
    uninstalled,
    unix_path,
)
from harness.waiting import wait_until

ENTRIES = shipped.load()
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
# Where the package keeps the AUTOSTART choice for the next version (32-bit view).
CHOICE_KEY = r"HKLM\SOFTWARE\Corvana"


@dataclasses.dataclass(frozen=True)
class Release:
    """One version of the release: its folder (what the zip holds) and its two installers."""

    version: str
    folder: pathlib.Path
    setup: pathlib.Path
    package: pathlib.Path


@dataclasses.dataclass(frozen=True)
class Places:
    """The default installation folder as Windows names it, and the Start menu's program folders
    as Linux sees them: all users' first, then each user's (Wine's Windows Installer puts a
    per-machine package's shortcuts in the user's, whatever ALLUSERS says)."""

    folder: str
    common_programs: str
    start_menu: list[pathlib.Path]

    def shortcuts(self, name: str) -> list[pathlib.Path]:
        return [folder / f"{name}.lnk" for folder in self.start_menu if (folder / f"{name}.lnk").exists()]


def shortcut_names_target(link: pathlib.Path, target: str) -> bool:
    """The shell link names the target's full path (as ANSI or UTF-16 text), any case."""
    data = link.read_bytes().lower()
    return any(target.lower().encode(encoding) in data for encoding in ("latin-1", "utf-16-le"))


class Installer:
    kind: str
    # The exit code of an install, upgrade or removal refused because a program of ours runs.
    SCANNER_RUNS: int
    # The exit codes of an install or removal done, once a file in use is replaced at the next restart.
    DONE_WITH_FILE_IN_USE: tuple[int, ...]

    def __init__(self, windows, agent, releases: dict[str, Release], places: Places):
        self.windows, self.agent, self.releases, self.places = (
            windows,
            agent,
            releases,
            places,
        )
        self.log = ""  # what the last run logged, where the installer writes a log

    def __repr__(self) -> str:
        return self.kind

    def install(self, version: str = "newer", *args: str) -> int:
        raise NotImplementedError

    def uninstall(self) -> int:
        raise NotImplementedError

    def remove(self) -> int:
        raise NotImplementedError

    def registered_versions(self) -> list[str]:
        raise NotImplementedError

    def traces(self) -> list[str]:
        raise NotImplementedError

    def installed_names(self) -> list[str]:
        """Every file an installation holds, as Windows names them below its folder."""
        return sorted(e.name.replace("/", "\\") for e in ENTRIES)

    def shortcut_leads_to(self, link: pathlib.Path, target: str) -> bool:
        return shortcut_names_target(link, target)


class NsisInstaller(Installer):
    """The NSIS setup: /S silently, its uninstaller Uninstall.exe in the installation."""

    kind = "nsis"
    SCANNER_RUNS = 32  # ERROR_SHARING_VIOLATION (Retry with a user interface)
    DONE_WITH_FILE_IN_USE = (0,)

    def install(self, version: str = "newer", *args: str) -> int:
        return run_setup(self.windows, self.agent, self.releases[version].setup, "/S", *args)

    def uninstall(self) -> int:
        """The uninstaller kept in the installation (_?=), so that its exit code is its own."""
        folder = self.places.folder
        return run_uninstaller(self.agent, folder, "/S", f"_?={folder}")

    def remove(self) -> int:
        """As from the programs list: the uninstaller hands its work over to a copy of itself in
        the temporary folder and ends with its exit code; the copy's work is waited for.
        """
        code = run_uninstaller(self.agent, self.places.folder, "/S")
        assert uninstalled(self.windows, self.agent, self.places.folder), "the uninstaller's copy did not finish"
        return code

    def entry(self, name: str) -> str | None:
        """A value of the setup's entry in Programs and Features."""
        answer = self.agent("reg-get", "32", SETUP_UNINSTALL_KEY, name)
        return answer.text.strip() if answer.ok else None

    def registered_versions(self) -> list[str]:
        version = self.entry("DisplayVersion")
        return [version] if version is not None else []

    def traces(self) -> list[str]:
        return ["the setup's uninstall entry"] if setup_registered(self.agent) else []

    def installed_names(self) -> list[str]:
        return sorted(super().installed_names() + ["Uninstall.exe"])

    def shortcut_leads_to(self, link: pathlib.Path, target: str) -> bool:
        """Resolved by the shell's own link object, inside the prefix."""
        answer = self.agent("shortcut", self.places.common_programs + "\\" + link.name)
        return answer.ok and answer.text.strip().lower() == target.lower()


class MsiInstaller(Installer):
    """The Windows Installer package under msiexec /qn, with a verbose log."""

    kind = "msi"
    SCANNER_RUNS = 1603  # ERROR_INSTALL_FAILURE: nothing changed
    DONE_WITH_FILE_IN_USE = (0, 3010)  # 3010: a restart completes it

    def __init__(
        self,
        windows,
        agent,
        releases: dict[str, Release],
        places: Places,
        msiexec: Msiexec,
    ):
        super().__init__(windows, agent, releases, places)
        self.msiexec = msiexec

    def run(self, *args) -> int:
        code, actions = self.msiexec(*args)
        self.log = self.msiexec.last_log
        self.actions = actions
        return code

    def install(self, version: str = "newer", *args: str) -> int:
        return self.run("/i", self.releases[version].package, *args)

    def uninstall(self) -> int:
        """msiexec /x of the version installed (the release's when none is)."""
        installed = [r for r in self.releases.values() if self.registered(r)]
        return self.run("/x", (installed or [self.releases["newer"]])[0].package)

    def remove(self) -> int:
        return self.uninstall()

    def registered(self, release: Release) -> str | None:
        """The version Programs and Features shows for the release's product, None when not installed."""
        answer = self.agent(
            "reg-get",
            "32",
            rf"{UNINSTALL_KEY}\{product(release.package)[0]}",
            "DisplayVersion",
        )
        return answer.text.strip() if answer.ok else None

    def registered_versions(self) -> list[str]:
        return sorted(v for v in (self.registered(r) for r in self.releases.values()) if v is not None)

    def traces(self) -> list[str]:
        found = [f"the product of version {v}" for v in self.registered_versions()]
        if self.agent("reg-get", "32", CHOICE_KEY, "Autostart").ok:
            found.append("the remembered autostart choice")
        return found


def places_of(windows, agent) -> Places:
    program_files = agent("known-folder", "program-files-x86")
    programs = agent("known-folder", "common-programs")
    assert program_files.ok and programs.ok, f"no known folders: {program_files.text} {programs.text}"
    drive = windows.prefix / "drive_c"
    return Places(
        folder=program_files.text.strip() + r"\Corvana",
        common_programs=programs.text.strip(),
        start_menu=[
            unix_path(windows, programs.text.strip()),
            *sorted(drive.glob("users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")),
        ],
    )


# ---- what an installation leaves, as both installers must leave it ---------------------------------


def run_value(agent, view: str = "32") -> str | None:
    answer = agent("reg-get", view, RUN_KEY, identity.RUN_VALUE)
    return answer.text.strip() if answer.ok else None


def files_below(folder: pathlib.Path) -> list[str]:
    return sorted(str(p.relative_to(folder)).replace("/", "\\") for p in folder.rglob("*") if p.is_file())


def contents(folder: pathlib.Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def said(installer: Installer, code: int) -> str:
    """The exit code and, where the installer logs, the last actions of its log."""
    return f"{installer} ended with {code}" + (f":\n{installer.actions}" if installer.kind == "msi" else "")


def expect_installation(installer: Installer, release: Release, autostart: bool = True) -> None:
    """Every file of the list, as the release holds it, and nothing else (the setup's uninstaller
    besides); one Start menu shortcut to each file that has one; the autostart value in the
    32-bit view only, or (autostart False) none in either view."""
    folder, agent = installer.places.folder, installer.agent
    base = unix_path(installer.windows, folder)
    assert files_below(base) == installer.installed_names()
    differing = [e.name for e in ENTRIES if (base / e.name).read_bytes() != (release.folder / e.name).read_bytes()]
    assert differing == [], f"in {folder}, differing from the release {release.version}: {differing}"
    for entry in (e for e in ENTRIES if e.shortcut):
        links = installer.places.shortcuts(entry.shortcut)
        assert len(links) == 1, f"Start menu shortcuts {entry.shortcut}: {links}"
        target = folder + "\\" + entry.name.replace("/", "\\")
        assert installer.shortcut_leads_to(links[0], target), f"the shortcut {entry.shortcut} does not lead to {target}"
    if autostart:
        assert run_value(agent) == f'"{folder}\\{identity.LAUNCHER_PROGRAM}"'
    else:
        assert run_value(agent) is None, "a Run value although none was asked for"
    assert run_value(agent, "64") is None, "a Run value in the view the 32-bit scanner does not read"


def nothing_installed(installer: Installer) -> list[str]:
    """What of ours is there."""
    places = installer.places
    found = [places.folder] if unix_path(installer.windows, places.folder).exists() else []
    found += [str(link) for e in ENTRIES if e.shortcut for link in places.shortcuts(e.shortcut)]
    if run_value(installer.agent) is not None:
        found.append("the Run value")
    return found + installer.traces()


def remove_every_trace(windows, agent, desktop, msiexec: Msiexec, releases, places: Places, values=()) -> None:
    """Back to a machine without the product: what either installer and the scanner leave,
    removed by hand, and the package's products through msiexec, which alone forgets them.
    `values` are further Run values (root key, view, name, ...) a case set."""
    # A scanner of the installation would hold off the removal.
    desktop.end_scanners()
    for pid in windows.pids(UNINSTALLER_COPY):
        os.kill(pid, signal.SIGKILL)
    wait_until(20, lambda: not windows.pids(UNINSTALLER_COPY))
    for release in releases.values():
        code = product(release.package)[0]
        if agent("reg-get", "32", rf"{UNINSTALL_KEY}\{code}", "DisplayVersion").ok:
            msiexec("/x", code)
    agent("service-remove", SERVICE)
    agent("reg-delete", "32", RUN_KEY, identity.RUN_VALUE)
    for root, view, name, *_ in values:
        agent("reg-delete", view, RUN_KEY.replace("HKLM", root, 1), name)
    agent("reg-delete", "32", CHOICE_KEY, "Autostart")
    windows.run64(
        "reg",
        "delete",
        r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Corvana",
        "/f",
    )
    shutil.rmtree(unix_path(windows, places.folder), ignore_errors=True)
    for entry in (e for e in ENTRIES if e.shortcut):
        for link in places.shortcuts(entry.shortcut):
            link.unlink()
