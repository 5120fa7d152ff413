"""Every Wine process of a prefix runs without address-space randomization: those a test starts,
the prefix's services and desktop, and those our programs start through CreateProcess. With a
randomized heap, a 64-bit Wine process now and then finds its heap on the page Wine maps at
0x7ffe0000 for every Windows process, dies before it runs, and its parent reports a program that
could not be started (tools/bin/wine)."""
import os
import pathlib

import pytest

from packaging import identity
from harness.places import PROFILES
from harness.scanner import exited

# The personality flag of a process whose address space Linux lays out without randomization.
ADDR_NO_RANDOMIZE = 0x0040000
# What runs a Windows process: Wine's loaders, or the emulator that runs the 32-bit one.
WINE_LOADERS = {"wine", "wine64", "wine-preloader", "wine64-preloader", "qemu-i386"}


def wine_processes(windows) -> list[tuple[int, str]]:
    """(pid, command line) of the prefix's Windows processes, not of the tools that started them."""
    found = []
    for pid, line in windows.processes():
        try:
            loader = pathlib.Path(os.readlink(f"/proc/{pid}/exe")).name
        except OSError:
            continue
        if loader in WINE_LOADERS:
            found.append((pid, line))
    return found


def randomized(pid: int) -> bool:
    """The process lays out its address space at random; False once it has ended."""
    try:
        personality = int(pathlib.Path(f"/proc/{pid}/personality").read_text(), 16)
    except FileNotFoundError:
        return False
    return not personality & ADDR_NO_RANDOMIZE


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def test_no_wine_process_of_the_prefix_has_a_randomized_address_space(stage, windows, agent, desktop, elsewhere):
    install = stage("install")
    launcher = desktop.launch(install / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    assert exited(launcher), "the launcher has ended"
    desktop.expect_window("the scanner the launcher started")
    scanners = desktop.scanner_pids()
    assert scanners, "the scanner the launcher started through CreateProcess runs"
    processes = wine_processes(windows)
    assert any("services.exe" in line for _, line in processes), f"the prefix's services: {processes}"
    offenders = [line for pid, line in processes if randomized(pid)]
    assert not offenders, f"Wine processes with a randomized address space: {offenders}"
    assert not [pid for pid in scanners if randomized(pid)]
