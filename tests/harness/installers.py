"""The two installers of a release, run as an administrator's script runs them, each exit code read
as Windows reports it (the full number; a Unix exit status keeps only its low byte):

    msiexec = Msiexec(windows, work)
    code, log = msiexec("/i", package)      # msiexec ... /qn /l*v LOG: (exit code, its last actions)
    code = run_setup(windows, setup, "/S", r"/D=C:\\Tools\\Corvana")
    product(package)                         # (product code, version, upgrade code)
"""
from __future__ import annotations

import pathlib
import re

import msi  # packaging/msi.py: its reader of the package's tables
from harness.waiting import wait_until


def product(package: pathlib.Path) -> tuple[str, str, str]:
    """(product code, version, upgrade code) the package carries."""
    properties = msi.property_table(package)
    return properties["ProductCode"], properties["ProductVersion"], properties["UpgradeCode"].upper()


def exit_code_of(windows, command: str, timeout: float = 300) -> tuple[int, str]:
    """Runs `command` in the 64-bit command prompt of an administrator, which `start /wait` makes
    wait for the program and hands on its exit code: (exit code, all the prompt wrote)."""
    done = windows.run64("cmd", "/v:on", "/c", command + " & echo exit code !ERRORLEVEL!", timeout=timeout)
    found = re.search(r"exit code (-?\d+)", done.out)
    assert found, f"no exit code from: {command}\n{done.out}{done.err}"
    return int(found.group(1)), done.out + done.err


def run_setup(windows, setup: pathlib.Path, *args: str) -> int:
    """The NSIS setup with `args` (/S, /D=FOLDER last), to its end: its exit code."""
    return exit_code_of(windows, f'start "" /wait "{windows.win_path(setup)}" {" ".join(args)}')[0]


class Msiexec:
    def __init__(self, windows, work: pathlib.Path):
        self.windows, self.work, self.runs = windows, work, 0
        self.last_log = ""  # the whole log of the last run

    def __call__(self, *args) -> tuple[int, str]:
        """Runs msiexec with args and /qn to its end: (exit code, the last actions of its log)."""
        self.runs += 1
        log = self.work / f"msiexec-{self.runs}.log"
        words = [self.windows.win_path(a) if isinstance(a, pathlib.Path) else a for a in args]
        command = f"start /wait msiexec {' '.join(words)} /qn /l*v {self.windows.win_path(log)}"
        code, said = exit_code_of(self.windows, command)
        # Without a log msiexec never began (the prompt or start could not run it): what they
        # said is all there is to show.
        data = log.read_bytes() if log.exists() else f"(no log; the command prompt said:)\n{said}".encode()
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
