"""The X displays and Wine prefixes of one ./dev command, and their end on every way out.

    with Session(build_dir) as session:
        session.display(private=True)             # DISPLAY for what follows
        session.display(private=True, config="wow64")   # CORVANA_DISPLAY_wow64
        windows = session.windows("units")        # made ready, its wineserver ended at the end

What a session starts goes into this process's environment (os.environ), so every child sees it:
ctest and its tests, tools/bin/wine, the scanner's runner, the benchmark.
"""
from __future__ import annotations

import os
import pathlib
import select
import signal
import subprocess

from .windows import Windows, WineError


def listens_on_display(pid: int, number: str) -> bool:
    """The process holds the socket of X display NUMBER (its file or its abstract name)."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    held = {link[len("socket:[") : -1] for link in links if link.startswith("socket:[")}
    names = {f"/tmp/.X11-unix/X{number}", f"@/tmp/.X11-unix/X{number}"}
    with open("/proc/net/unix", encoding="utf-8") as table:
        next(table)
        for line in table:
            fields = line.split()
            if len(fields) >= 8 and fields[7] in names and fields[6] in held:
                return True
    return False


def _ended_by(number: int, _frame) -> None:
    raise SystemExit(128 + number)


class Session:
    def __init__(self, build_dir: pathlib.Path):
        self.build_dir = pathlib.Path(build_dir)
        self.x_servers: list[subprocess.Popen] = []
        self.prefixes: list[Windows] = []

    def __enter__(self) -> "Session":
        # A TERM or a closed terminal ends the command as an interrupt does: through close().
        self.handlers = {}
        for number in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(number) != signal.SIG_IGN:  # nohup's choice stays
                self.handlers[number] = signal.signal(number, _ended_by)
        return self

    def __exit__(self, *_) -> None:
        try:
            self.close()
        finally:
            for number, handler in self.handlers.items():
                signal.signal(number, handler)

    def display(self, private: bool = True, config: str | None = None) -> str:
        """An X display for our windows. Tests always get a private X server; the others use the
        user's display when there is one. With CONFIG the display is that Windows
        configuration's own (CORVANA_DISPLAY_CONFIG, which tools/bin/wine applies), so the tests
        of two configurations can run side by side without sharing a screen or the focus."""
        if not private and os.environ.get("DISPLAY"):
            return os.environ["DISPLAY"]
        display = ":" + self._start_xvfb()
        if config:
            os.environ[f"CORVANA_DISPLAY_{config}"] = display
        else:
            os.environ.update(DISPLAY=display, CORVANA_PRIVATE_DISPLAY="1")
        return display

    def _start_xvfb(self) -> str:
        # Xvfb picks a free display itself and writes its number once it listens, so two runs
        # never share one; the display's socket must then be this server's.
        reading, writing = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(writing), "-screen", "0", "1280x1024x24", "-br", "-nolisten", "tcp"],
            pass_fds=(writing,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,  # ended by close(), after the Wine servers that use it
        )
        os.close(writing)
        self.x_servers.append(server)
        try:
            number = b""
            while not number.endswith(b"\n") and select.select([reading], [], [], 10)[0]:
                chunk = os.read(reading, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(reading)
        number = number.strip().decode()
        if number.isdigit() and listens_on_display(server.pid, number):
            answered = subprocess.run(
                ["xdpyinfo"], env=dict(os.environ, DISPLAY=f":{number}"), capture_output=True, check=False
            )
            if answered.returncode == 0:
                return number
        raise WineError("Xvfb did not start")

    def windows(self, config: str) -> Windows:
        """The configuration's prefix, ready (Windows.prepare); later Wine commands of this process
        and its children run in it. Its wineserver is ended with the session."""
        windows = Windows(config, self.build_dir)
        self.prefixes.append(windows)
        windows.prepare()
        os.environ.update(windows.settings())
        return windows

    def close(self) -> None:
        """Ends what this session started: the prefixes' servers with all their processes, then the
        X servers. Runs on every way out, an interrupt included."""
        for windows in self.prefixes:
            for flag in ("-k", "-w"):
                try:
                    windows.server(flag)
                except (subprocess.SubprocessError, OSError):
                    pass
        for server in self.x_servers:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.prefixes.clear()
        self.x_servers.clear()


def run_child(command: list[str], env: dict[str, str] | None = None, cwd=None) -> int:
    """Runs a command to its end and gives its exit code. On Ctrl-C the child, which got the
    interrupt too, may end in its own way first (the scanner's runner closes the scanner)."""
    child = subprocess.Popen(command, env=env, cwd=cwd)
    try:
        return child.wait()
    except KeyboardInterrupt:
        try:
            child.wait(30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        raise
