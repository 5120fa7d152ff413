"""The results window as a person sees it, started through the launcher from another folder, for
machine profiles of affected machines: which device pictures show and where, the verdict text and
its colour, the warning animation playing or absent, the close button's image, and the window's
shape and background following the skin (key-colour pixels show the black root window beneath).
Expected values are written from the rules; pixels come from the image files."""
import time

import pytest

from conftest import PROFILES
from harness import pixels
from harness.scanner import exited
from harness.verdicts import MOVE, NOT_RECOMMENDED, OK

ANIMATION_AREA = (258, 334, 180, 156)

# profile, ports with a picture, verdict, verdict colour, animation
CASES = [
    ("affected-disk-port3", [3], MOVE, "red", True),
    ("affected-ports-1-3", [1, 3], NOT_RECOMMENDED, "red", True),
    ("affected-ports-1-2", [1, 2], OK, "black", False),
    ("affected-no-device", [], NOT_RECOMMENDED, "red", True),
    ("affected-ports-1-4", [1, 4], NOT_RECOMMENDED, "red", True),
    ("affected-port5-second-controller", [5], MOVE, "red", True),
    ("affected-port5-first-controller", [5], MOVE, "red", True),
    ("affected-port6-both-controllers", [6], MOVE, "red", True),
]


@pytest.mark.parametrize("name, pictures, verdict, colour, animated", CASES, ids=[c[0] for c in CASES])
def test_results_window(name, pictures, verdict, colour, animated, installation, elsewhere, desktop, machine,
                        run_key):
    machine(PROFILES / f"{name}.txt")
    run_key.set_up(installation / "Pellory.exe")
    launcher = desktop.launch(installation / "Pellory.exe", cwd=elsewhere)
    window = desktop.expect_window(name)
    assert exited(launcher), "the launcher has ended"

    assert window.verdict == verdict
    assert window.pictures == pictures, "visible picture controls"
    cx, cy, cw, ch = window.client
    # Three screenshots 0.4 s apart: a frame of the animation lasts 0.7 s, so the frame on the
    # first differs from the frame on the second or the third, whatever the phase.
    shots = [desktop.screenshot(f"{name}-1")]
    for number in (2, 3):
        time.sleep(0.4)
        shots.append(desktop.screenshot(f"{name}-{number}"))
    seen = pixels.examine(shots[0], cx, cy, cw, ch, desktop.children())

    assert seen.shown_ports() == pictures, f"device pictures on the screen: {seen.ports}"
    assert all(state == "hidden" for port, state in seen.ports.items() if port not in pictures), seen.ports
    if colour == "red":
        assert seen.red >= 200 and seen.black == 0, f"verdict should be red: {seen.red} red, {seen.black} black"
    else:
        assert seen.black >= 200 and seen.red == 0, f"verdict should be black: {seen.red} red, {seen.black} black"
    assert seen.close == "default", "the close button shows its normal image"
    assert seen.wrong == [], f"window shape and background follow the skin; first wrong pixels: {seen.wrong[:5]}"

    if animated:
        assert window.animation == ANIMATION_AREA, "animation control in place"
        assert seen.animation == "changed", "animation painted over the skin"
        assert pixels.changing(cx, cy, ANIMATION_AREA, shots), "the animation changes between frames"
    else:
        assert seen.animation == "skin", "no animation: the skin shows"
        assert not pixels.changing(cx, cy, ANIMATION_AREA, shots), "no animation later either"

    assert run_key.autostart_present(), "the autostart value stays"
    assert desktop.agent("close").ok
    assert desktop.wait_for_scanner_exit(10), "the scanner ends when closed"
