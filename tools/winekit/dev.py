"""The Wine side of ./dev's commands, once ./dev has set up and built: the displays and prefixes
each needs, what it runs in them, and their end on every way out (Session).

    python3 tools/winekit test [CTEST ARGS]     every test tree, each in its configuration
    python3 tools/winekit run [OPTIONS]         tools/run_scanner.py (./dev run --help)
    python3 tools/winekit bench [ROUNDS [TRACED]]   bench/launch/launch_bench.py, twice
    python3 tools/winekit wine PROGRAM [ARGS]   a program in the unit tests' prefix
"""
from __future__ import annotations

import argparse
import os
import pathlib
import sys

from .session import Session, run_child
from .windows import ROOT, Windows, WineError, say

PYTHON = str(ROOT / "tools" / "bin" / "python3")


def run_config(args: list[str]) -> str:
    """The Windows configuration ./dev run uses: 64-bit Windows unless `--windows 32` is given, in
    any spelling tools/run_scanner.py accepts (`--windows=32`, `--win 32`)."""
    parser = argparse.ArgumentParser(add_help=False, exit_on_error=False)
    parser.add_argument("--windows")
    try:
        known, _ = parser.parse_known_args(args)
    except argparse.ArgumentError:
        return "wow64"  # the runner refuses the command line with its usage
    return "win32" if known.windows == "32" else "wow64"


def ctest(tree: pathlib.Path, windows: Windows, args: list[str]) -> bool:
    env = dict(os.environ, **windows.settings())
    return run_child(["ctest", "--test-dir", str(tree), "--output-on-failure", *args], env=env) == 0


def test(session: Session, args: list[str]) -> int:
    build = session.build_dir
    session.display(private=True)
    session.display(private=True, config="wow64")
    configs = {config: session.windows(config) for config in ("units", "win32", "wow64")}
    # Each prefix's desktop stays up for the whole run: Wine would close it between two test
    # files and start it again under the next program, which then may get no window.
    for config, windows in configs.items():
        try:
            windows.hold_desktop()
        except WineError as error:
            raise WineError(f"the desktop of the {config} prefix does not come up ({error})") from None
    say(f"unit tests of Windows code: x86_64 builds in {build / 'win64'} (64-bit prefix)")
    say(f"shipped 32-bit programs: {build / 'win32'}, on 32-bit Windows and on 64-bit Windows (WOW64)")
    # Host tests in parallel. Wine tests of one Windows configuration run one at a time, since
    # they share its prefix, service control manager and screen (each holds the resource lock
    # wine-CONFIG); the shipped programs' tests of 32-bit and 64-bit Windows run side by side.
    # Given ctest arguments select tests in all three trees (and may set -j themselves).
    jobs = ["-j", str(os.cpu_count() or 1)]
    runs = (("host", "units", jobs), ("win64", "units", []), ("win32", "win32", jobs))
    failed = [tree for tree, config, extra in runs if not ctest(build / tree, configs[config], [*extra, *args])]
    if failed:
        say(f"tests failed in: {' '.join(failed)}")
        return 1
    say("all test trees passed")
    return 0


def run(session: Session, args: list[str]) -> int:
    session.display(private=False)
    session.windows(run_config(args))
    return run_child([PYTHON, str(ROOT / "tools" / "run_scanner.py"), *args])


def bench(session: Session, args: list[str]) -> int:
    script = [PYTHON, str(ROOT / "bench" / "launch" / "launch_bench.py")]
    session.display(private=True)
    session.windows("units")
    code = run_child([*script, *args])
    if code:
        return code
    # What ships is measured too: the 32-bit programs on 32-bit Windows, in few rounds and without
    # traces, since 32-bit Wine may run under an emulator here and then each launch takes seconds.
    session.windows("win32")
    shipped = dict(
        os.environ,
        BENCH_VARIANTS="",
        CORVANA_WIN_TREE=str(session.build_dir / "win32"),
        BENCH_TITLE="shipped 32-bit programs on 32-bit Windows",
    )
    return run_child([*script, os.environ.get("BENCH_SHIPPED_ROUNDS", "3"), "0"], env=shipped)


def wine(session: Session, args: list[str]) -> int:
    session.display(private=False)
    session.windows("units")
    return run_child(Windows.command(*args))


COMMANDS = {"test": test, "run": run, "bench": bench, "wine": wine}


def main(argv: list[str]) -> int:
    if not argv or argv[0] not in COMMANDS:
        print(f"usage: python3 tools/winekit {{{','.join(COMMANDS)}}} [ARGUMENTS]", file=sys.stderr)
        return 64
    build = pathlib.Path(os.environ.get("CORVANA_BUILD_DIR", ROOT / "build"))
    os.environ.update(CORVANA_ROOT=str(ROOT), CORVANA_BUILD_DIR=str(build))
    tools = str(ROOT / "tools" / "bin")
    if tools not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = f"{tools}{os.pathsep}{os.environ.get('PATH', '')}"
    try:
        with Session(build) as session:
            return COMMANDS[argv[0]](session, argv[1:])
    except WineError as error:
        say(str(error))
        return 1
    except KeyboardInterrupt:
        return 130
