"""Defined states in bad circumstances: skin files missing from the installation (the window still
opens with the default background and shows its verdict), a second scanner started while one runs
(it ends at once without a window), ten scanners started at the same moment (exactly one
window remains), and the scanner's mutex name taken first by a user (the scanner runs all the
same)."""
import shutil
import time

import pytest

from packaging import identity
from harness import pixels
from harness.places import PROFILES
from harness.scanner import exited
from harness.expected import MOVE
from harness.waiting import wait_until

COLOR_BTNFACE = 15


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def test_window_opens_without_its_skin_files(stage, agent, elsewhere, desktop, run_key):
    install = stage("no-skin")
    shutil.rmtree(install / "image")
    run_key.set_up(install / identity.LAUNCHER_PROGRAM)
    desktop.launch(install / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    window = desktop.expect_window("skin files missing")
    assert window.verdict == MOVE
    shot = desktop.screenshot("no-skin")
    cx, cy = window.origin
    seen = pixels.examine(shot, cx, cy, 0, 0)
    assert seen.red >= 200, f"the verdict shows in red ({seen.red} red pixels)"
    # Points where the skin is dark blue show the dialog's default background instead.
    face = agent("syscolor", COLOR_BTNFACE).text.strip()
    for x, y in ((300, 10), (150, 60)):
        assert pixels.colour(shot, cx, cy, x, y) == face, f"default background at client {x},{y}"


def test_second_scanner_ends_at_once(installation, elsewhere, desktop, agent):
    desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    desktop.expect_window("the first scanner")
    first = desktop.x_windows("^Corvana$")
    second = desktop.launch(installation / identity.SCANNER_PROGRAM, cwd=installation)
    started = time.monotonic()
    assert exited(second), "the second scanner ends at once"
    print(f"the second scanner ended after {time.monotonic() - started:.1f} s")
    assert agent("windows", "Corvana").text.strip() == "1", "one scanner window"
    assert desktop.x_windows("^Corvana$") == first, "the first window is untouched"
    # The name is the Administrators' (S-1-5-32-544), which no standard user can make.
    assert agent("mutex-owner", identity.SCANNER_MUTEX).text.strip() == "S-1-5-32-544"


def test_a_mutex_name_a_user_took_first_stops_no_scanner(installation, elsewhere, desktop, agent):
    # Any user may create the name first, owned by themselves, with a DACL that lets nobody open it.
    squatter = agent("mutex-squat", identity.SCANNER_MUTEX)
    assert squatter.ok, f"the name could not be taken: {squatter.text}"
    try:
        desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
        assert desktop.expect_window("scanner beside a squatted mutex name").verdict == MOVE
        assert agent("mutex-owner", identity.SCANNER_MUTEX).text.strip() == squatter.text.strip()
    finally:
        desktop.end_scanners()
        assert agent("mutex-release", identity.SCANNER_MUTEX).ok, "the squatted name was not held"


def test_ten_scanners_at_once_leave_one_window(installation, desktop, agent):
    for _ in range(10):
        desktop.launch(installation / identity.SCANNER_PROGRAM, cwd=installation)
    # Nine end at once; the one that won stays with its window.
    assert wait_until(
        30, lambda: len(desktop.scanner_pids()) <= 1
    ), f"more than one scanner still runs: {len(desktop.scanner_pids())}"
    desktop.expect_window("ten scanners at once")
    time.sleep(1)
    assert agent("windows", "Corvana").text.strip() == "1", "exactly one scanner window"
    assert len(desktop.scanner_pids()) == 1, "exactly one scanner process"
