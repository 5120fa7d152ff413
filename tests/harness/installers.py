"""The two installers of a release, run as an administrator's script runs them, each exit code read
as Windows reports it (the full number; a Unix exit status keeps only its low byte):

    msiexec = Msiexec(windows, agent, work)
    code, log = msiexec("/i", package)      # msiexec ... /qn /l*v LOG: (exit code, its last actions)
    code = run_setup(windows, agent, setup, "/S", r"/D=C:\\Tools\\Corvana")
    product(package)                         # (product code, version, upgrade code)

Both start the installer by its full path with CreateProcess, from the prefix's agent, and take
its exit code from the process: no command prompt, `start` or shell association stands between,
each of which is one more Wine process start that can fail on a loaded machine and hide the
installer's own answer.
"""
from __future__ import annotations

import pathlib

from packaging import msi  # packaging/msi.py: its reader of the package's tables
from harness.waiting import wait_until

# How long an installer may take: seconds, under an emulator on a loaded machine.
INSTALLER_SECONDS = 300


def product(package: pathlib.Path) -> tuple[str, str, str]:
    """(product code, version, upgrade code) the package carries."""
    properties = msi.property_table(package)
    return properties["ProductCode"], properties["ProductVersion"], properties["UpgradeCode"].upper()


def exit_code_of(agent, command: str, seconds: float = INSTALLER_SECONDS) -> int:
    """Runs the command line, whose program is named by its full path, to its end: its exit code
    as Windows reports it."""
    answer = agent("run", command, str(int(seconds)), timeout=seconds + 30)
    assert answer.ok, f"not run to its end: {command}\n{answer.text.strip()}"
    return int(answer.text.strip())


def run_setup(windows, agent, setup: pathlib.Path, *args: str) -> int:
    """The NSIS setup with `args` (/S, /D=FOLDER last), to its end: its exit code."""
    return exit_code_of(agent, " ".join([f'"{windows.win_path(setup)}"', *args]))


def msiexec_path(windows) -> str:
    """The msiexec of the system's own bitness, as an administrator's prompt runs it: on 64-bit
    Windows the 32-bit agent reaches the 64-bit one through Sysnative."""
    return r"C:\Windows\Sysnative\msiexec.exe" if windows.is_64bit else r"C:\Windows\System32\msiexec.exe"


class Msiexec:
    def __init__(self, windows, agent, work: pathlib.Path):
        self.windows, self.agent, self.work, self.runs = windows, agent, work, 0
        self.last_log = ""  # the whole log of the last run

    def __call__(self, *args) -> tuple[int, str]:
        """Runs msiexec with args and /qn to its end: (exit code, the last actions of its log)."""
        self.runs += 1
        log = self.work / f"msiexec-{self.runs}.log"
        words = [self.windows.win_path(a) if isinstance(a, pathlib.Path) else a for a in args]
        command = f"{msiexec_path(self.windows)} {' '.join(words)} /qn /l*v {self.windows.win_path(log)}"
        code = exit_code_of(self.agent, command)
        data = log.read_bytes() if log.exists() else f"(msiexec wrote no log: {command})".encode()
        tail = data.decode("utf-16" if data.startswith(b"\xff\xfe") else "latin-1", errors="replace")
        self.last_log = tail
        # The log ends with a dump of every property; the actions before it tell what happened.
        actions = [line for line in tail.splitlines() if not line.startswith("Property(")]
        return code, "\n".join(actions[-40:])


# The NSIS setup's entry in Programs and Features (in the 32-bit view, where the 32-bit setup
# writes it).
SETUP_UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Corvana"
# The copy of itself in the temporary folder that the setup's uninstaller hands its work to.
UNINSTALLER_COPY = r"[\\/]Un_[A-Z]\.exe"


def unix_path(windows, path: str) -> pathlib.Path | None:
    """Where a path of the prefix lies for Linux (drive C: or Z:, the Unix root); None elsewhere."""
    drive, rest = path[:3].upper(), path[3:].replace("\\", "/")
    if drive == "C:\\":
        return windows.prefix / "drive_c" / rest
    return pathlib.Path("/") / rest if drive == "Z:\\" else None


def run_uninstaller(agent, folder: str, *args: str) -> int:
    """The setup's uninstaller of the installation in `folder` with `args`, to its end: its exit
    code. The agent starts it with the command line as given: "_?=FOLDER" must come unquoted,
    spaces and all, which neither Wine's own start nor the command prompt's hands on."""
    answer = agent("run", " ".join([f'"{folder}\\Uninstall.exe"', *args]))
    assert answer.ok, f"the uninstaller in {folder}: {answer.text.strip()}"
    return int(answer.text.strip())


def setup_registered(agent) -> bool:
    return agent("reg-get", "32", SETUP_UNINSTALL_KEY, "UninstallString").ok


def uninstalled(windows, agent, folder: str | None = None, seconds: float = 60) -> bool:
    """The uninstaller's copy has done its work and ended within `seconds`. It deletes the entry
    before the files, and the uninstaller in the installation `folder` after every file it
    removes: with `folder`, its work is done once that is gone too."""
    uninstaller = unix_path(windows, folder + r"\Uninstall.exe") if folder else None
    return wait_until(
        seconds,
        lambda: not windows.pids(UNINSTALLER_COPY)
        and not setup_registered(agent)
        and not (uninstaller and uninstaller.exists()),
    )
