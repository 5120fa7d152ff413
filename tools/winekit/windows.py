"""One Windows configuration: its Wine prefix under the build tree, how programs run in it, how the
prefix is made ready, and which of the machine's processes belong to it.

    windows = Windows("win32", build_dir)
    windows.run("reg", "query", ...)          # waits, returns a Finished
    process = windows.start(exe, cwd=folder)  # a subprocess.Popen
    windows.win_path("/tmp/x")                # "Z:\\tmp\\x"
"""
from __future__ import annotations

import dataclasses
import filecmp
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
TABLE = HERE / "windows.tsv"
# Every Windows program of ours starts through this wrapper: Wine's loader for the prefix's kind,
# without address-space randomization (see the file).
WINE = str(ROOT / "tools" / "bin" / "wine")

# No Mono or Gecko installer when a prefix is made, no menu entries or file associations for the
# host's desktop.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# Wine's own Tahoma, which the prefix substitutes for the dialogs' "MS Shell Dlg" (pin_dialog_font)
WINE_FONTS = pathlib.Path("/usr/share/wine/fonts")
PINNED_FONTS = ("tahoma.ttf", "tahomabd.ttf")

# Made once a prefix is complete; a new number makes every prefix anew.
READY_MARKER = ".corvana-ready-3"


class WineError(Exception):
    """A prefix or display that could not be made ready; the message says what to look at."""


@dataclasses.dataclass(frozen=True)
class Configuration:
    name: str
    folder: str  # the prefix's folder under the build tree
    arch: str  # its WINEARCH


def read_configurations(path: pathlib.Path = TABLE) -> dict[str, Configuration]:
    """The table of windows.tsv: tab-separated name, folder, WINEARCH; # starts a comment."""
    table = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 3 or fields[2] not in ("win32", "win64") or fields[0] in table:
            raise ValueError(f"{path}, line {number}: not NAME<TAB>FOLDER<TAB>win32|win64 of a new name: {line!r}")
        table[fields[0]] = Configuration(*fields)
    return table


CONFIGURATIONS = read_configurations()


def z_drive_path(path: str) -> str:
    """An absolute Unix path as Windows programs see it through drive Z:, the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@dataclasses.dataclass
class Finished:
    code: int
    out: str  # carriage returns removed
    err: str


def _text(data: bytes | None) -> str:
    return (data or b"").decode("utf-8", "replace").replace("\r", "")


def say(message: str) -> None:
    print(f"dev: {message}", file=sys.stderr, flush=True)


class Windows:
    def __init__(self, config: str, build_dir: pathlib.Path):
        configuration = CONFIGURATIONS[config]
        self.config = config
        self.build_dir = pathlib.Path(build_dir)
        self.prefix = self.build_dir / configuration.folder
        self.arch = configuration.arch

    @property
    def is_64bit(self) -> bool:
        return self.arch == "win64"

    @property
    def ready(self) -> bool:
        return (self.prefix / "system.reg").is_file()

    @property
    def fonts(self) -> pathlib.Path:
        return self.prefix / "drive_c" / "windows" / "Fonts"

    @property
    def dialog_font_pinned(self) -> bool:
        """Wine's Tahoma lies in the prefix's font folder (pin_dialog_font): dialogs then have
        Windows' size, whatever fonts the machine has."""
        return all((self.fonts / name).is_file() for name in PINNED_FONTS)

    def settings(self) -> dict[str, str]:
        """What makes Wine run in this prefix, for this process's children: the tests' ctest and
        ./dev wine get these on top of the caller's environment."""
        return dict(
            WINEPREFIX=str(self.prefix),
            WINEARCH=self.arch,
            CORVANA_WINDOWS=self.config,
            WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
            WINEDLLOVERRIDES=DLL_OVERRIDES,
        )

    def env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        env = dict(os.environ)
        env.update(self.settings())
        # Wine takes the code page of Unix file names from the locale.
        env["LC_ALL"] = "C.UTF-8"
        env.pop("CORVANA_TRACE", None)
        if extra:
            env.update(extra)
        return env

    @staticmethod
    def command(*args) -> list[str]:
        """The command line that runs a Windows program (or Wine's own tools) in a prefix."""
        return [WINE, *map(str, args)]

    def run(
        self,
        *args,
        cwd=None,
        stdin: bytes | None = None,
        timeout: float | None = 120,
        env: dict[str, str] | None = None,
    ) -> Finished:
        """Runs a program to its end. Its output goes through files, not pipes: a Wine process may
        start the prefix's session processes (service manager, desktop), which inherit its
        output and would hold a pipe open long after the program has ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as feed:
            feed.write(stdin or b"")
            feed.seek(0)
            done = subprocess.run(
                self.command(*args),
                cwd=cwd,
                env=self.env(env),
                stdin=feed if stdin is not None else subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                timeout=timeout,
            )
            out.seek(0)
            err.seek(0)
            return Finished(done.returncode, _text(out.read()), _text(err.read()))

    def run64(self, *args, **kwargs) -> Finished:
        """A program of the 64-bit side (system32's tools), as an administrator's prompt runs them:
        tools/bin/wine starts a 64-bit prefix's programs with the 64-bit loader."""
        return self.run(*args, **kwargs)

    def start(
        self,
        *args,
        cwd=None,
        env: dict[str, str] | None = None,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session: bool = False,
    ) -> subprocess.Popen:
        """Starts a program as a user's shell would, from the folder `cwd`."""
        return subprocess.Popen(
            self.command(*args),
            cwd=cwd,
            env=self.env(env),
            stdin=stdin,
            stdout=stdout,
            stderr=stderr,
            start_new_session=start_new_session,
        )

    def win_path(self, path) -> str:
        """The path as Windows programs of this prefix see it (drive Z: is the Unix root)."""
        path = os.path.abspath(str(path))
        z_drive = self.prefix / "dosdevices" / "z:"
        if os.path.islink(z_drive) and os.readlink(z_drive) == "/":
            return z_drive_path(path)
        return self.run("winepath", "-w", path).out.strip()

    # ---- the processes of this prefix -------------------------------------------------------

    def processes(self) -> list[tuple[int, str]]:
        """(pid, command line) of every process running in this prefix; Wine shows a program's
        Windows command line as its process's, and the prefix is in its environment."""
        found = []
        marker = f"WINEPREFIX={self.prefix}".encode()
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry.name}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry.name}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            except OSError:
                continue
            found.append((int(entry.name), cmdline))
        return found

    def pids(self, pattern: str) -> list[int]:
        """Processes of this prefix whose command line matches the regular expression."""
        expression = re.compile(pattern)
        return [pid for pid, cmdline in self.processes() if expression.search(cmdline)]

    @property
    def inspector(self) -> pathlib.Path:
        """The inspector built for this configuration's programs (tests/e2e/ScannerInspect.cpp)."""
        tree = "win64" if self.config == "units" else "win32"
        return self.build_dir / tree / "tools" / "corvana-inspect.exe"

    def hold_desktop(self, timeout: float = 120) -> None:
        """Keeps the prefix's desktop up until its server ends: Wine closes a desktop nothing uses,
        and a program started while it closes or starts again cannot make its windows (see
        HoldDesktop in ScannerInspect.cpp). Returns once the desktop is held."""
        if self.pids(r"corvana-inspect\.exe hold-desktop"):
            return
        ready = self.prefix / ".desktop-held"
        ready.unlink(missing_ok=True)
        self.start(self.inspector, "hold-desktop", self.win_path(ready), start_new_session=True)
        deadline = time.monotonic() + timeout
        while not ready.exists():
            if time.monotonic() > deadline:
                raise WineError(f"the desktop of {self.prefix} is not held after {timeout} s")
            time.sleep(0.2)

    def server(self, *flags: str) -> None:
        """Runs `wineserver FLAGS` for this prefix (-k ends it, -w waits for its end, -p keeps it)."""
        subprocess.run(
            ["wineserver", *flags],
            env=self.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=False,
            timeout=120,
            start_new_session=True,
        )

    # ---- making the prefix ready ------------------------------------------------------------

    def pin_dialog_font(self) -> None:
        """Dialogs ask for "MS Shell Dlg", which a Wine prefix substitutes with Tahoma. Debian's Wine
        does not find the Tahoma of fonts-wine and takes whatever sans-serif face fontconfig
        offers instead: DejaVu Sans, or Liberation Sans once fonts-liberation is installed, each
        with other dialog base units than Windows' 6 x 13 at 96 DPI, so the size of every dialog
        would depend on the machine's fonts. Wine's own Tahoma in the prefix's font folder gives
        Windows' units on any machine."""
        for name in PINNED_FONTS:
            source, target = WINE_FONTS / name, self.fonts / name
            if not source.is_file():
                raise WineError(f"{source} is missing (Debian's fonts-wine)")
            if not (target.is_file() and filecmp.cmp(source, target, shallow=False)):
                shutil.copyfile(source, target)

    def create(self, log: pathlib.Path) -> None:
        """Makes the prefix afresh, its creation's output in the log."""
        say(f"creating the Wine prefix {self.prefix} ({self.config})")
        shutil.rmtree(self.prefix, ignore_errors=True)
        with open(log, "wb") as out:
            made = subprocess.run(
                self.command("wineboot", "-i"), env=self.env(), stdin=subprocess.DEVNULL, stdout=out, stderr=out
            )
        if made.returncode != 0:
            tail = "".join(f"  {line}\n" for line in _text(log.read_bytes()).splitlines()[-15:])
            raise WineError(f"creating the Wine prefix {self.prefix} failed; last lines of {log}:\n{tail}")
        # Without a window manager, managed windows make Wine wait seconds for state changes
        # that never come; unmanaged windows behave as on a desktop without that wait.
        self.run("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f", timeout=None)
        # A crashing test program ends at once instead of waiting in an attached debugger.
        for node in ("", "Wow6432Node\\"):
            key = rf"HKLM\Software\{node}Microsoft\Windows NT\CurrentVersion\AeDebug"
            self.run("reg", "delete", key, "/v", "Debugger", "/f", timeout=None)
        # The prefix's first server ends here, with the processes of its creation: a session
        # started while they still run can end up with two service managers.
        self.server("-w")
        (self.prefix / READY_MARKER).touch()

    def prepare(self) -> None:
        """The prefix, made on first use with the current display, with Wine's Tahoma, its
        persistent wineserver and its session processes running."""
        if not (self.prefix / READY_MARKER).is_file():
            self.create(self.build_dir / f"wineprefix-{self.config}.log")
        self.pin_dialog_font()
        # A persistent wineserver makes every Wine process start in a fraction of a second. The
        # server detaches by itself once it is ready (or finds one running for this prefix).
        self.server("-p")
        # The session processes (services, the desktop) start now, detached from our output:
        # started later by a test, they would inherit its output pipe and keep ctest waiting.
        for _ in range(3):
            if self.run("wineboot", timeout=None).code == 0 and self.run("cmd", "/c", "exit", timeout=None).code == 0:
                return
            time.sleep(1)
        raise WineError(f"Wine does not start in {self.prefix}")
