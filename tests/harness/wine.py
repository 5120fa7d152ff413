"""One Windows configuration: its Wine prefix under the build tree, how programs run in it, and
which of the machine's processes belong to it.

    windows = Windows("win32", build_dir)
    windows.run("reg", "query", ...)          # waits, returns a Finished
    process = windows.start(exe, cwd=folder)  # a subprocess.Popen
    windows.win_path("/tmp/x")                # "Z:\\tmp\\x"
"""
from __future__ import annotations

import dataclasses
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# Also run as a script by ./dev, with only this folder on the path.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness.waiting import wait_until  # noqa: E402

WINDOWS_SH = pathlib.Path(__file__).resolve().parents[2] / "tools" / "windows.sh"


def _windows_settings() -> tuple[dict[str, tuple[str, str]], str]:
    """The configurations and Wine's DLL overrides as tools/windows.sh sets them for ./dev and
    tools/bin/wine: name -> (prefix folder under the build tree, WINEARCH), and the overrides."""
    script = '. "$1" && printf "%s\\n\\n%s" "$windows_configurations" "$wine_dll_overrides"'
    done = subprocess.run(
        ["sh", "-c", script, "sh", str(WINDOWS_SH)],
        env=dict(os.environ, CORVANA_BUILD_DIR="/"),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        check=True,
    )
    lines, _, overrides = done.stdout.partition("\n\n")
    configurations = {}
    for line in lines.splitlines():
        name, folder, arch = line.split()
        configurations[name] = (folder, arch)
    return configurations, overrides


# units: 64-bit Windows for the x86_64 unit tests; win32: 32-bit Windows, the shipped programs with
# the i686 driver; wow64: 64-bit Windows, the shipped programs under WOW64 with the x64 driver.
CONFIGURATIONS, DLL_OVERRIDES = _windows_settings()


# Wine's own Tahoma, which the prefix substitutes for the dialogs' "MS Shell Dlg" (see ./dev)
PINNED_FONTS = ("tahoma.ttf", "tahomabd.ttf")


@dataclasses.dataclass
class Finished:
    code: int
    out: str  # carriage returns removed
    err: str


def _text(data: bytes | None) -> str:
    return (data or b"").decode("utf-8", "replace").replace("\r", "")


class Windows:
    def __init__(self, config: str, build_dir: pathlib.Path):
        folder, arch = CONFIGURATIONS[config]
        self.config = config
        self.build_dir = pathlib.Path(build_dir)
        self.prefix = self.build_dir / folder
        self.arch = arch

    @property
    def is_64bit(self) -> bool:
        return self.arch == "win64"

    @property
    def ready(self) -> bool:
        return (self.prefix / "system.reg").is_file()

    @property
    def dialog_font_pinned(self) -> bool:
        """Wine's Tahoma lies in the prefix's font folder (./dev puts it there): dialogs then have
        Windows' size, whatever fonts the machine has."""
        fonts = self.prefix / "drive_c" / "windows" / "Fonts"
        return all((fonts / name).is_file() for name in PINNED_FONTS)

    def env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        env = dict(os.environ)
        env.update(
            WINEPREFIX=str(self.prefix),
            WINEARCH=self.arch,
            CORVANA_WINDOWS=self.config,
            WINEDEBUG=env.get("WINEDEBUG", "-all"),
            WINEDLLOVERRIDES=DLL_OVERRIDES,
            # Wine takes the code page of Unix file names from the locale.
            LC_ALL="C.UTF-8",
        )
        env.pop("CORVANA_TRACE", None)
        if extra:
            env.update(extra)
        return env

    def run(
        self,
        *args,
        cwd=None,
        stdin: bytes | None = None,
        timeout: float = 120,
        env: dict[str, str] | None = None,
    ) -> Finished:
        """Runs a program to its end. Its output goes through files, not pipes: a Wine process may
        start the prefix's session processes (service manager, desktop), which inherit its
        output and would hold a pipe open long after the program has ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as feed:
            feed.write(stdin or b"")
            feed.seek(0)
            done = subprocess.run(
                ["wine", *map(str, args)],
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
    ) -> subprocess.Popen:
        """Starts a program as a user's shell would, from the folder `cwd`."""
        return subprocess.Popen(
            ["wine", *map(str, args)], cwd=cwd, env=self.env(env), stdin=stdin, stdout=stdout, stderr=stderr
        )

    def win_path(self, path) -> str:
        """The path as Windows programs of this prefix see it (drive Z: is the Unix root)."""
        path = os.path.abspath(str(path))
        z_drive = self.prefix / "dosdevices" / "z:"
        if os.path.islink(z_drive) and os.readlink(z_drive) == "/":
            return "Z:" + path.replace("/", "\\")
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
        subprocess.Popen(
            ["wine", str(self.inspector), "hold-desktop", self.win_path(ready)],
            env=self.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        if not wait_until(timeout, ready.exists, 0.2):
            raise RuntimeError(f"the desktop of {self.prefix} is not held after {timeout} s")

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


if __name__ == "__main__":
    # wine.py hold-desktop CONFIG BUILD_DIR: for ./dev, which keeps each prefix's desktop up.
    if len(sys.argv) != 4 or sys.argv[1] != "hold-desktop":
        raise SystemExit("usage: wine.py hold-desktop CONFIG BUILD_DIR")
    Windows(sys.argv[2], pathlib.Path(sys.argv[3])).hold_desktop()
