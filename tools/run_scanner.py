#!/usr/bin/env python3
"""The main job: installs the shipped 32-bit programs into a folder whose name has a space, has
the simulated driver serve a machine described by an `lspci -xxx` / `lspci -xxxx` dump, and
starts the launcher from another folder, as a user would, on 64-bit Windows (WOW64) or on 32-bit
Windows. Called by ./dev run, which has set up the Wine prefix and the display."""
from __future__ import annotations

import argparse
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The sources' root for tools.winekit, the tests' folder for their harness.
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]
from harness.agent import Agent  # noqa: E402
from harness.install import RUN_KEY, start_driver_natively, stage_install  # noqa: E402
from harness.places import PROFILES  # noqa: E402
from harness.scanner import Desktop  # noqa: E402
from packaging import identity  # noqa: E402
from tools.winekit import Windows  # noqa: E402


USAGE = """usage: ./dev run [--windows 64|32] [--machine FILE] [--screenshot PNG] [--report]
  --windows 64|32    64-bit Windows, where the 32-bit scanner runs under WOW64 with the x64
                     driver (the default), or 32-bit Windows with the 32-bit driver
  --machine FILE     lspci -xxx or -xxxx output describing the PC (default: an affected
                     6 Series machine with a disk on port 3)
  --screenshot PNG   save the screen with the scanner's window once it has settled
  --report           print what the scanner shows once it has settled, one line per fact
With --screenshot or --report the scanner is closed afterwards. Without them it stays open until
you close it; on a private display (no DISPLAY was set) a report and build/corvana-run.png are
made instead. A FILE that is not such a dump is refused with the line at fault, and nothing is
started."""
WINDOWS_NAMES = {
    "wow64": "64-bit Windows (the 32-bit scanner under WOW64, x64 driver)",
    "win32": "32-bit Windows (32-bit driver)",
}


class UsageError(Exception):
    pass


def parse(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(add_help=False, usage=argparse.SUPPRESS)
    parser.error = lambda message: (_ for _ in ()).throw(UsageError(message))
    parser.add_argument("--windows", choices=("64", "32"))
    parser.add_argument("--machine", default=str(PROFILES / "affected-disk-port3.txt"))
    parser.add_argument("--screenshot")
    parser.add_argument("--report", action="store_true")
    parser.add_argument("-h", "--help", action="store_true")
    return parser.parse_args(argv)


def help_text() -> str:
    machines = "\n".join(f"  {p.name}" for p in sorted(PROFILES.glob("*.txt")))
    return f"{USAGE}\nMachines that come with the project ({PROFILES}):\n{machines}"


def run_folder(build: pathlib.Path, config: str) -> pathlib.Path:
    """Where the job stages the programs and keeps what they write: one folder per Windows
    configuration, so jobs on 32-bit and 64-bit Windows can run side by side."""
    return build / "run" / config


def refuse_machine(machine: str, machine_win: str, problem: str) -> int:
    """A malformed dump is refused before anything of ours starts, with the path as given here."""
    prefix = machine_win + ":"
    located = re.match(r"^(\d+): (.*)$", problem[len(prefix) :]) if problem.startswith(prefix) else None
    if located:
        print(f"run: {machine}, line {located.group(1)}: {located.group(2)}", file=sys.stderr)
    else:
        print(f"run: {machine}: {problem}", file=sys.stderr)
    print(f"run: {machine} is not an lspci -xxx dump; nothing was started", file=sys.stderr)
    return 2


def main(argv: list[str]) -> int:
    try:
        options = parse(argv)
    except UsageError as error:
        print(f"run: {error}", file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    if options.help:
        print(help_text())
        return 0
    config = {"64": "wow64", "32": "win32"}.get(options.windows or "", os.environ.get("CORVANA_WINDOWS", "wow64"))
    build = pathlib.Path(os.environ.get("CORVANA_BUILD_DIR", ROOT / "build"))
    tree = pathlib.Path(os.environ.get("CORVANA_WIN_TREE", build / "win32"))
    windows = Windows(config, build)
    machine = options.machine
    if not os.path.isfile(machine):
        print(f"run: no such machine file: {machine}; nothing was started", file=sys.stderr)
        return 2
    screenshot, report = options.screenshot, options.report
    if not screenshot and not report and os.environ.get("CORVANA_PRIVATE_DISPLAY"):
        report, screenshot = True, str(build / "corvana-run.png")

    agent = Agent(windows, tree / "tools" / "corvana-inspect.exe")
    desktop = Desktop(windows, agent, run_folder(build, config) / "output")
    try:
        machine_win = windows.win_path(pathlib.Path(machine).resolve())
        loaded = agent("load-machine", machine_win)
        if not loaded.ok:
            return refuse_machine(machine, machine_win, loaded.text.strip())
        # From here on, whatever way this ends, no scanner of ours is left running unless the
        # user is meant to close it.
        leave_open = not (screenshot or report)
        try:
            return run(windows, agent, desktop, tree, build, config, machine, screenshot, report, leave_open)
        except KeyboardInterrupt:
            leave_open = False
            return 130
        finally:
            if not leave_open:
                desktop.end_scanners()
    finally:
        agent.close()


def run(windows, agent, desktop, tree, build, config, machine, screenshot, report, leave_open) -> int:
    desktop.end_scanners()  # one left from an earlier run would keep ours from starting
    install = stage_install(run_folder(build, config) / "Corvana Port Check", tree)
    start_driver_natively(windows, agent, install)
    launcher = install / identity.LAUNCHER_PROGRAM
    agent("reg-set", "32", RUN_KEY, "Corvana", f'"{windows.win_path(launcher)}"')
    print(
        f"run: starting {windows.win_path(launcher)} on {os.path.basename(machine)}, {WINDOWS_NAMES[config]}",
        flush=True,
    )
    # The start-up trace tells, when the window does not come, how far the programs got.
    trace = run_folder(build, config) / "output" / "start.trace"
    trace.unlink(missing_ok=True)
    desktop.launch(launcher, cwd=build, trace=trace).wait()
    if not desktop.wait_until_settled(30):
        print("run: the scanner did not settle", file=sys.stderr)
        return 1
    window = desktop.window()
    if window:
        time.sleep(1)  # let the window paint and the animation start
    if screenshot:
        subprocess.run(["import", "-window", "root", screenshot], check=True)
        print(f"run: screenshot saved to {screenshot}")
    if report:
        if window:
            print("  window stayed open: yes")
            print(f"  verdict: {window.verdict}")
            print(f"  port pictures shown: {' '.join(map(str, window.pictures)) or 'none'}")
        else:
            print("  window stayed open: no")
            message = desktop.message()
            if message is not None:
                print(f"  message box: {message}")
                print(f"run: how far the programs got: {trace}", file=sys.stderr)
        present = agent("reg-get", "32", RUN_KEY, "Corvana").ok
        print(f'  autostart value "Corvana": {"present" if present else "removed"}')
    if leave_open:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        desktop.wait_for_scanner_exit(float("inf"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
