"""What the user can do with the results window: its title, the system menu ending with a
separator and "&About Zentrel..." that opens the About box, the close button's hover image, and
each way of ending the dialog (Enter, Escape, Alt+F4, the close button), after which the process
is gone."""
import time

import pytest

from packaging import identity
from harness import pixels
from harness.places import PROFILES
from harness.scanner import type_into, xdotool
from harness.waiting import wait_until

CLOSE_BUTTON_CENTRE = (405 + 10, 23 + 10)


@pytest.fixture
def scanner(installation, elsewhere, desktop, machine, run_key):
    """A newly opened results window: (window, X window id)."""
    machine(PROFILES / "affected-disk-port3.txt")
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    window = desktop.expect_window("results window")
    return window, desktop.x_windows("^Corvana$")[0]


def expect_end(desktop, how: str) -> None:
    assert wait_until(5, lambda: not desktop.scanner_running()), f"{how} ends the dialog and the process"
    assert desktop.x_windows("^Corvana$") == [], f"{how} left a scanner window"


def about_boxes() -> list[str]:
    return xdotool("search", "--onlyvisible", "--name", "^About Zentrel$").split()


def test_title_system_menu_and_about_box(scanner, desktop, agent):
    window, x_window = scanner
    assert xdotool("getwindowname", x_window) == "Corvana", "window title"
    assert agent("sysmenu").lines()[-2:] == [
        "separator",
        "item 16 &About Zentrel...",
    ], "the system menu ends with a separator and the About item"

    # Alt+Space opens the system menu; Up from its first item wraps to the last one.
    type_into(x_window, "alt+space")
    time.sleep(0.3)
    xdotool("key", "Up")
    time.sleep(0.2)
    xdotool("key", "Return")
    assert wait_until(5, lambda: bool(about_boxes())), "the last item of the system menu opens the About box"
    assert agent("modal").lines() == [
        "about: shown",
        "owner: results window",
        "results window: disabled",
    ], "the About box is modal to the results window"
    type_into(about_boxes()[0], "Return")
    assert wait_until(5, lambda: not about_boxes()), "OK ends the About box"
    assert agent("modal").lines() == [
        "about: none",
        "results window: enabled",
    ], "the results window takes input again after the About box"
    assert desktop.window() is not None, "the scanner stays open after the About box"

    type_into(x_window, "Return")
    expect_end(desktop, "Enter")


@pytest.mark.parametrize("key", ["Escape", "alt+F4"])
def test_keys_end_the_dialog(key, scanner, desktop):
    type_into(scanner[1], key)
    expect_end(desktop, key)


def test_close_button_shows_hover_image_and_ends_the_dialog(scanner, desktop):
    window, _ = scanner
    cx, cy, cw, ch = window.client
    try:
        xdotool("mousemove", "--sync", cx + CLOSE_BUTTON_CENTRE[0], cy + CLOSE_BUTTON_CENTRE[1])
        time.sleep(0.3)
        seen = pixels.examine(desktop.screenshot("hover"), cx, cy, cw, ch)
        assert seen.close == "over", "the close button shows its hover image under the mouse"
        xdotool("click", "1")
        expect_end(desktop, "a click on the close button")
    finally:
        xdotool("mousemove", 0, 0)
