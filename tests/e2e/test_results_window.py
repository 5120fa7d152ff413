"""The results window as a person sees it, started through the launcher from another folder, for
machine profiles of affected machines: which device pictures show and where, the verdict text and
its colour, the warning animation playing or absent, the close button's image, and the window's
shape and background following the skin (key-colour pixels show the black root window beneath),
and the window's size, which Windows' dialog base units give whatever fonts the machine has.
Expected values are written from the rules; pixels come from the image files."""
import time

import pytest

from packaging import identity
from harness import fonts, pixels
from harness.places import PROFILES
from harness.scanner import exited
from harness.profiles import AFFECTED
from harness.expected import OK

ANIMATION_AREA = (258, 334, 180, 156)
# Template 102 is 300 x 307 dialog units in 8-point "MS Shell Dlg"; Windows' base units for it are
# 6 x 13 at 96 DPI, so the window is 450 x 499 pixels: the 450 x 500 skin, whose last row is all
# key colour, shows whole.
WINDOW_SIZE = (450, 499)

# profile, ports with a picture (those with a device), verdict, verdict colour, animation: every
# affected profile; the OK verdict is black without animation, both warnings red with it.
CASES = [(p.name, p.ports, p.verdict, "black" if p.verdict == OK else "red", p.verdict != OK) for p in AFFECTED]


@pytest.mark.parametrize("name, pictures, verdict, colour, animated", CASES, ids=[c[0] for c in CASES])
def test_results_window(name, pictures, verdict, colour, animated, installation, elsewhere, desktop, machine, run_key):
    machine(PROFILES / f"{name}.txt")
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    launcher = desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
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
        assert animation_changes(desktop, name, cx, cy, shots), "the animation changes between frames"
    else:
        assert seen.animation == "skin", "no animation: the skin shows"
        assert not pixels.changing(cx, cy, ANIMATION_AREA, shots), "no animation later either"

    assert run_key.autostart_present(), "the autostart value stays"
    assert desktop.agent("close").ok
    assert desktop.wait_for_scanner_exit(10), "the scanner ends when closed"


def animation_changes(desktop, name, cx, cy, shots, seconds: float = 5) -> bool:
    """A later screenshot shows another frame than the first: the three taken, else more until one
    does or `seconds` have passed. Under an emulator on a loaded machine the animation's thread can
    hold a frame longer than its 0.7 s; a picture that never changes still fails."""
    deadline = time.monotonic() + seconds
    while not pixels.changing(cx, cy, ANIMATION_AREA, shots):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
        shots.append(desktop.screenshot(f"{name}-{len(shots) + 1}"))
    return True


def font_seen(windows, face: str, env: dict[str, str]) -> tuple[str, int]:
    """The face and cell height a program started with `env` gets for an 8-point font `face`."""
    done = windows.run(windows.inspector, "font", face, env=env)
    assert done.code == 0, f"corvana-inspect font {face}: {done.out}{done.err}"
    fields = dict(line.split(": ", 1) for line in done.out.splitlines() if ": " in line)
    return fields["face"], int(fields["height"])


@pytest.fixture
def font_setup(build_dir, windows, agent):
    """font_setup(name): the environment that shows Wine that font setup. The prefix forgets the
    Liberation fonts it has seen before and after, so each case sees only its own setup's."""
    fonts.forget_liberation_fonts(windows, agent)
    yield lambda setup: {"FONTCONFIG_FILE": str(fonts.fontconfig_file(build_dir, setup))}
    fonts.forget_liberation_fonts(windows, agent)


@pytest.mark.parametrize("setup", fonts.SETUPS)
def test_window_has_windows_size_whatever_fonts_wine_sees(
    setup, windows, font_setup, installation, elsewhere, desktop, machine, run_key
):
    env = font_setup(setup)
    # The font setup reaches Wine: Liberation Sans stands in for Arial only where it is given.
    fallback, _ = font_seen(windows, "Arial", env)
    if setup == "with-liberation":
        assert fallback == "Liberation Sans", f"Wine does not see the Liberation fonts: Arial is {fallback!r}"
    else:
        assert not fallback.startswith("Liberation"), f"Wine sees the Liberation fonts: Arial is {fallback!r}"
    assert font_seen(windows, "MS Shell Dlg", env)[1] == 13, "the dialog font's cell is 13 pixels high"

    # The OK verdict shows no animation, so the skin shows everywhere but at the pictures.
    machine(next(p for p in AFFECTED if p.verdict == OK).path)
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere, env=env)
    window = desktop.expect_window(setup)
    cx, cy, cw, ch = window.client
    assert (cw, ch) == WINDOW_SIZE, f"the results window is {cw} x {ch} with {setup}"
    skin = pixels.Image(pixels.SKIN)
    drawn = [y for y in range(skin.height) if any(skin.at(x, y) != pixels.KEY for x in range(skin.width))]
    assert max(drawn) < ch, "every drawn row of the skin lies inside the window"
    seen = pixels.examine(desktop.screenshot(f"size-{setup}"), cx, cy, cw, ch, desktop.children())
    assert seen.animation == "skin", "the skin shows where a warning's animation would be"
    assert seen.wrong == [], f"window shape and background follow the skin; first wrong pixels: {seen.wrong[:5]}"
    assert desktop.agent("close").ok
    assert desktop.wait_for_scanner_exit(10), "the scanner ends when closed"
