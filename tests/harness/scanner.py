"""The shipped programs as a user starts them, and what a person sees of them.

    desktop = Desktop(windows, agent, work)
    desktop.launch(install / "Pellory.exe", cwd=elsewhere)
    window = desktop.expect_window("affected-ports-1-4")   # fails with what explains a missing window
"""
from __future__ import annotations

import dataclasses
import itertools
import os
import pathlib
import signal
import shutil
import subprocess
import time

from harness.install import SERVICE
from harness.waiting import wait_until

SCANNER = r"[\\/]Corvana\.exe"
LAUNCHER = r"[\\/]Pellory\.exe"


# How long a program of ours may take to end once it has done its work: a Wine process through
# the emulator on a machine loaded by other test runs was seen taking more than 10 s.
ENDS_WITHIN = 30


def exited(process: subprocess.Popen, seconds: float = ENDS_WITHIN) -> bool:
    """The process has ended within `seconds`."""
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def xdotool(*args, timeout: float = 10) -> str:
    return subprocess.run(
        ["xdotool", *map(str, args)], capture_output=True, text=True, timeout=timeout, check=False
    ).stdout.strip()


def type_into(x_window: str, key: str) -> None:
    """Types the key into that X window, as a user would once it is in front. Keys go where the
    focus is: typed before the window has it (a window the program has just made, not yet mapped
    and focused) they are lost or reach another program's window, so the focus is moved there and
    checked first."""
    name = Desktop.window_name(x_window)
    focused = ""
    for _ in range(30):
        try:
            xdotool("windowfocus", "--sync", x_window, timeout=3)
        except subprocess.TimeoutExpired:
            pass
        focused = xdotool("getwindowfocus")
        if Desktop.window_name(focused) == name:
            break
        time.sleep(0.1)
    assert (
        Desktop.window_name(focused) == name
    ), f"the focus is on X window {focused} ({Desktop.window_name(focused)!r}), not on {x_window} ({name!r})"
    xdotool("key", key)


@dataclasses.dataclass
class Window:
    """The results window as the inspector reports it."""

    verdict: str
    pictures: list[int]
    animation: tuple[int, int, int, int]  # client x, y, width, height
    client: tuple[int, int, int, int]  # screen x, y of the client origin, client width, height

    @property
    def origin(self) -> tuple[int, int]:
        return self.client[0], self.client[1]

    @classmethod
    def parse(cls, text: str) -> "Window | None":
        fields = dict(line.split(":", 1) for line in text.splitlines() if ":" in line)
        if fields.get("window", "").strip() != "open" or "client" not in fields:
            return None
        return cls(
            verdict=fields["verdict"].strip(),
            pictures=[int(p) for p in fields.get("pictures", "").split()],
            animation=tuple(int(v) for v in fields["animation"].split()),
            client=tuple(int(v) for v in fields["client"].split()),
        )


class Desktop:
    """The scanners and launchers of one prefix on the test display."""

    _starts = itertools.count(1)

    def __init__(self, windows, agent, work: pathlib.Path):
        self.windows = windows
        self.agent = agent
        self.work = pathlib.Path(work)
        self.started: list[subprocess.Popen] = []
        self.traces: list[pathlib.Path] = []
        self.beside: list[pathlib.Path] = []  # the harness's own traces in the programs' folders
        self.outputs: list[pathlib.Path] = []
        self.shots = 0

    # ---- starting ---------------------------------------------------------------------------

    def trace_beside(self, program: pathlib.Path, name: str) -> pathlib.Path:
        """A fresh start-up trace file named `name` in the folder of `program`, where the elevated
        programs write it; moved to the work folder when the case ends."""
        trace = program.parent / name
        trace.unlink(missing_ok=True)
        self.beside.append(trace)
        return trace

    def launch(
        self, program, *args, cwd, trace: bool | pathlib.Path = True, env: dict[str, str] | None = None
    ) -> subprocess.Popen:
        """Starts a program of ours from the folder `cwd`, as a user's shell would. With `trace`
        (the default) the programs write their start-up trace to a file beside the program, read
        back when a case fails and moved to the work folder when the case ends; a path names that
        file (in the program's folder: an elevated program writes nowhere else); False writes none."""
        extra = dict(env or {})
        # Numbered across the whole test file: each case's starts keep their own files.
        number = next(Desktop._starts)
        if trace:
            if not isinstance(trace, pathlib.Path):
                # Our programs run elevated (under Wine every program does) and write their trace
                # only into their own folder; the harness moves it to the work folder at the end.
                beside = program if isinstance(program, pathlib.Path) else self.work / "program"
                trace = self.trace_beside(beside, f"start-{number}.trace")
            self.traces.append(trace)
            extra["CORVANA_TRACE"] = self.windows.win_path(trace)
        # What Wine says about the start (a window that no driver could make, a crash) goes to
        # a file, which the programs the launcher starts inherit.
        self.work.mkdir(parents=True, exist_ok=True)
        output = self.work / f"start-{number}.out"
        self.outputs.append(output)
        with open(output, "wb") as sink:
            process = self.windows.start(program, *args, cwd=cwd, env=extra, stdout=sink, stderr=sink)
        self.started.append(process)
        return process

    def end_started(self) -> None:
        for process in self.started:
            if process.poll() is None:
                process.kill()
        for process in self.started:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        # The programs' folders are left as the case found them; the traces are kept with its files.
        for trace in self.beside:
            if trace.exists() and trace.parent != self.work:
                self.work.mkdir(parents=True, exist_ok=True)
                shutil.move(trace, self.work / trace.name)

    # ---- what runs --------------------------------------------------------------------------

    def scanner_pids(self) -> list[int]:
        return self.windows.pids(SCANNER)

    def scanner_running(self) -> bool:
        return bool(self.scanner_pids())

    def launcher_running(self) -> bool:
        return bool(self.windows.pids(LAUNCHER))

    def wait_for_scanner_exit(self, seconds: float = 20) -> bool:
        return wait_until(seconds, lambda: not self.scanner_running(), 0.1)

    def end_scanners(self) -> None:
        """Asks the scanner's window to close, then ends what is left by process id."""
        if self.scanner_running():
            self.agent("close")
            self.wait_for_scanner_exit(5)
        for pid in self.scanner_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        # A killed Wine process can take seconds to go on a loaded machine; the next case must not
        # see it as a scanner of its own.
        self.wait_for_scanner_exit(20)

    # ---- what shows -------------------------------------------------------------------------

    def window(self) -> Window | None:
        return Window.parse(self.agent("report").text)

    @staticmethod
    def x_windows(title_pattern: str) -> list[str]:
        """Visible X windows whose title matches (xdotool's regular expression): what the
        screen shows, whichever program made them."""
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", title_pattern], capture_output=True, text=True, check=False
        )
        return found.stdout.split()

    @staticmethod
    def window_name(x_window: str) -> str:
        return subprocess.run(
            ["xdotool", "getwindowname", x_window], capture_output=True, text=True, check=False
        ).stdout.strip()

    def message(self) -> str | None:
        """The text of the scanner's message box, if one shows."""
        answer = self.agent("message")
        return answer.field("message") if answer.ok else None

    def wait_for_window(self, seconds: float = 30) -> Window | None:
        """The results window once it shows and has had a moment to paint; None if none came."""
        found: list[Window] = []

        def shown() -> bool:
            window = self.window()
            if window:
                found.append(window)
            return bool(window)

        if not wait_until(seconds, shown, 0.1):
            return None
        time.sleep(0.5)
        return self.window() or found[-1]

    def expect_window(self, what: str, seconds: float = 60) -> Window:
        """The results window, or a failure (whose report tests/conftest.py completes with what
        explains it: see explain()). The wait is long, since a window that comes costs nothing of
        it and a start through an emulator on a loaded machine takes many seconds."""
        window = self.wait_for_window(seconds)
        assert window is not None, f"{what}: no scanner window within {seconds} s"
        return window

    def wait_until_settled(self, seconds: float = 30) -> bool:
        """The scanner shows its window or a message box, or has ended."""
        return wait_until(
            seconds, lambda: not self.scanner_running() or self.window() is not None or self.message() is not None, 0.2
        )

    def screenshot(self, name: str | None = None) -> pathlib.Path:
        """The whole screen as a binary PPM (see pixels.py)."""
        self.shots += 1
        path = self.work / f"{name or f'screen-{self.shots}'}.ppm"
        subprocess.run(["import", "-window", "root", "-depth", "8", str(path)], check=True, timeout=60)
        return path

    def children(self) -> list[tuple[int, int, int, int]]:
        """Visible child controls as client rectangles, left out of skin checks."""
        rects = []
        for line in self.agent("children").lines():
            fields = line.split()
            if fields and fields[0] == "child":
                rects.append(tuple(int(v) for v in fields[2:6]))
        return rects

    # ---- when something is missing ----------------------------------------------------------

    def explain(self, what: str) -> str:
        """What explains a window that did not come: the message box, the driver, the prefix's
        processes, the start-up traces and Wine's output of this case's starts, a screenshot."""
        lines = [
            f"message box: {self.message() or 'none'}",
            f"driver service: {self.agent('service-state', SERVICE).text.strip()}, "
            f"device: {self.agent('device').text.strip()}",
            "processes of the prefix:",
        ]
        lines += [f"  {pid} {cmdline}" for pid, cmdline in self.windows.processes()]
        lines += [f"started: {' '.join(map(str, p.args[1:]))}: exit code {p.poll()}" for p in self.started]
        for trace in self.traces:
            text = trace.read_text(errors="replace") if trace.exists() else "(not written)\n"
            lines.append(f"start-up trace {trace}:")
            lines += ["  " + line for line in text.splitlines()[-60:]]
        for output in self.outputs:
            text = output.read_text(errors="replace") if output.exists() else ""
            if text.strip():
                lines.append(f"what Wine printed for the start {output}:")
                lines += ["  " + line for line in text.splitlines()[-30:]]
        try:
            lines.append(
                f"screenshot: {self.screenshot('missing-' + ''.join(c if c.isalnum() else '-' for c in what))}"
            )
        except (subprocess.SubprocessError, OSError) as error:
            lines.append(f"no screenshot: {error}")
        return "\n".join(lines)
