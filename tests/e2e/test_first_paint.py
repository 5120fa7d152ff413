"""The results window's first paint and its warning animation, as a person sees them, against
what the test composes itself from the art: the skin "image/Main.bmp", the device bitmaps, the
close button's normal image, the first frame of the animation (the shipped "warning.gif", read by
the tests' own GIF reader) over the canvas's first fill, the menu colour, and the verdict line
rendered in the verdict's font by the platform's text drawing (the inspector's text-pixels).

The playback thread writes "frame shown" with the frame's index to the start-up trace each time
a frame is in the canvas; the trace's clock is the host's. Frame 0 is in the canvas before the
window's first paint, so a screenshot taken after that paint and before frame 1 shows the first
paint. The same lines give the frames'
order and timing, held against the delays in the GIF. A damaged animation (the resource changed in
a staged copy of the scanner) gives the state it gives today: with one of two frames decoded, the
canvas's first fill and no playback; with one frame found or none, no animation at all."""
import pathlib
import statistics
import time

import pytest

from packaging import identity
from harness import gif, pixels
from harness import trace_stages as trace_stage
from harness.places import PROFILES, ROOT
from harness.profiles import PROFILE
from harness.waiting import wait_until
from trace_check import read_trace

ANIMATION_ART = ROOT / "scanner" / "res" / "warning.gif"
COLOR_MENU = 4
VERDICT_RED = b"\xff\x00\x00"
# The verdict line: 11-point bold in the dialog's font, as the results window sets it.
VERDICT_FONT = ("MS Shell Dlg", 11)
# A shot is retaken when frame 1 came before it was done; a loaded machine may need a few.
ATTEMPTS = 4

# profile, ports with a picture, verdict: one machine of each warning
WARNINGS = [
    (name, PROFILE[name].ports, PROFILE[name].verdict) for name in ("affected-disk-port3", "affected-ports-1-4")
]


def shown_frames(trace: pathlib.Path) -> list[tuple[int, int]]:
    """(time in microseconds, frame index) of each "frame shown" line of the scanner."""
    if not trace.exists():
        return []
    lines, _ = read_trace(trace)
    return [
        (t, int(detail))
        for t, _, program, stage, detail in lines
        if program == "Corvana" and stage == trace_stage.FRAME_SHOWN
    ]


def stages(trace: pathlib.Path) -> list[str]:
    lines, _ = read_trace(trace) if trace.exists() else ([], [])
    return [stage for _, _, program, stage, _ in lines if program == "Corvana"]


def start(desktop, machine, installation, elsewhere, work, profile, name):
    machine(PROFILES / f"{profile}.txt")
    trace = desktop.trace_beside(installation / identity.LAUNCHER_PROGRAM, f"{name}.trace")
    desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere, trace=trace)
    return trace


def close(desktop):
    assert desktop.agent("close").ok, "the window takes the close request"
    assert desktop.wait_for_scanner_exit(20), "the scanner ends when closed"


def verdict_ink(agent, text: str) -> list[list[int]]:
    """The verdict's text as the platform draws it in the verdict's font and box: grey levels,
    0 ink, 255 paper."""
    x, y, w, h = pixels.VERDICT_PLACE
    face, points = VERDICT_FONT
    answer = agent("text-pixels", face, points, w, h, text)
    assert answer.ok, f"the inspector renders no text: {answer.text}"
    rows = [[int(line[i : i + 2], 16) for i in range(0, len(line), 2)] for line in answer.lines()]
    assert len(rows) == h and all(len(row) == w for row in rows), "a render of the verdict's box"
    assert any(level < 128 for row in rows for level in row), "the render holds ink"
    return rows


def first_paint(ports, ink, menu: bytes, skin: pixels.Image, cw: int, ch: int):
    """The first paint as composed here: a function of the client point (x, y) giving the pixel
    expected there, or a (paper, ink, coverage) triple for a text edge the font smooths."""
    pictures = {pixels.PORT_PLACES[port]: pixels.Image(pixels.PICTURES + f"/port{128 + port}.bmp") for port in ports}
    close_image = pixels.Image(pixels.SKIN_DIR + "/CloseButton_default.bmp")
    frame = gif.read(ANIMATION_ART).over(0, menu)

    def inside(place, x, y):
        px, py, pw, ph = place
        return px <= x < px + pw and py <= y < py + ph

    def expected(x, y):
        base = skin.at(x, y) if 0 <= x < cw and 0 <= y < ch else None
        if base is None or base == pixels.KEY:
            return pixels.BLACK  # outside the window's shape: the screen beneath
        for place, image in pictures.items():
            if inside(place, x, y):
                return image.at(x - place[0], y - place[1])
        if inside(pixels.CLOSE_PLACE, x, y):
            got = close_image.at(x - pixels.CLOSE_PLACE[0], y - pixels.CLOSE_PLACE[1])
            if got is not None:
                return got
        if inside(pixels.ANIMATION_PLACE, x, y):
            ax, ay = x - pixels.ANIMATION_PLACE[0], y - pixels.ANIMATION_PLACE[1]
            return frame[ay][3 * ax : 3 * ax + 3]
        if inside(pixels.VERDICT_PLACE, x, y):
            level = ink[y - pixels.VERDICT_PLACE[1]][x - pixels.VERDICT_PLACE[0]]
            if level == 255:
                return base
            if level == 0:
                return VERDICT_RED
            return base, VERDICT_RED, 1 - level / 255
        return base

    return expected


def blend_matches(got: bytes, paper: bytes, ink: bytes, coverage: float) -> bool:
    """A smoothed text edge: each channel lies between paper and ink, near their blend."""
    return all(
        abs(g - (p + (i - p) * coverage)) <= 64 and min(p, i) <= g <= max(p, i) for g, p, i in zip(got, paper, ink)
    )


def differences(shot: pixels.Image, expected, cx: int, cy: int, cw: int, ch: int, skin: pixels.Image):
    wrong = []
    for y in range(-1, max(skin.height, ch) + 1):
        for x in range(-1, max(skin.width, cw) + 1):
            want = expected(x, y)
            got = shot.at(cx + x, cy + y)
            if isinstance(want, tuple):
                if got is None or not blend_matches(got, *want):
                    wrong.append((x, y, "text edge", got.hex() if got else "off-screen"))
            elif got != want:
                wrong.append((x, y, want.hex(), got.hex() if got else "off-screen"))
    return wrong


def write_ppm(path: pathlib.Path, expected, cw: int, ch: int) -> None:
    """The composed first paint, for a person comparing it with the screenshot of a failure."""
    rows = []
    for y in range(ch):
        for x in range(cw):
            want = expected(x, y)
            rows.append(want[0] if isinstance(want, tuple) else want)
    path.write_bytes(f"P6\n{cw} {ch}\n255\n".encode() + b"".join(rows))


@pytest.mark.parametrize("profile, ports, verdict", WARNINGS, ids=[w[0] for w in WARNINGS])
def test_first_paint_pixel_for_pixel(profile, ports, verdict, installation, elsewhere, desktop, machine, agent, work):
    menu = bytes.fromhex(agent("syscolor", COLOR_MENU).text.strip())
    skin = pixels.Image(pixels.SKIN)
    ink = verdict_ink(agent, verdict)
    missed = []
    for attempt in range(1, ATTEMPTS + 1):
        trace = start(desktop, machine, installation, elsewhere, work, profile, f"{profile}-{attempt}")
        assert wait_until(
            60, lambda: shown_frames(trace) and trace_stage.FIRST_PAINT_ENDS in stages(trace), 0.02
        ), f"{profile}: the window is painted and the animation's first frame shown"
        # The frame is in the canvas; its paint reaches the screen within a moment.
        time.sleep(0.2)
        shot = desktop.screenshot(f"{profile}-first-paint-{attempt}")
        taken = time.time() * 1e6
        window = desktop.window()
        assert window is not None and window.verdict == verdict, f"{profile}: the results window shows"
        frames = shown_frames(trace)
        lines, _ = read_trace(trace)
        painted = next(
            t for t, _, program, stage, _ in lines if program == "Corvana" and stage == trace_stage.FIRST_PAINT_ENDS
        )
        # The window's first paint, the animation's included, shows the first frame: it is in the
        # canvas before the dialog has painted (its controls paint after it). A start on a loaded
        # machine may see the playback thread late, so each of a few starts counts.
        if frames[0][0] > painted:
            missed.append(f"frame 0 came {(frames[0][0] - painted) / 1000:.1f} ms after the first paint")
        elif any(index != 0 for t, index in frames if t <= taken):
            missed.append("frame 1 came before the screenshot was done")
        else:
            break
        close(desktop)
    else:
        pytest.fail(f"{profile}: no start showed the first paint with the first frame: {missed}")
    assert frames[0][1] == 0, f"the first frame shown is frame 0: {frames}"

    cx, cy, cw, ch = window.client
    expected = first_paint(ports, ink, menu, skin, cw, ch)
    wrong = differences(pixels.Image(shot), expected, cx, cy, cw, ch, skin)
    if wrong:
        write_ppm(work / f"{profile}-composed.ppm", expected, cw, ch)
    assert wrong == [], (
        f"{profile}: {len(wrong)} pixels of the first paint differ from the composed one "
        f"(x, y, expected, seen): {wrong[:8]}"
    )
    close(desktop)


def intervals(frames: list[tuple[int, int]]) -> list[float]:
    return [(later - earlier) / 1000 for (earlier, _), (later, _) in zip(frames, frames[1:])]


def wait_ms(delay: int | None) -> int:
    """How long a frame of that delay stays, by the GIF's own rule: hundredths of a second; 0 to
    4 and none are taken as "as fast as possible", which viewers show for 100 ms."""
    return 100 if delay is None or delay < 5 else delay * 10


def test_frames_in_order_with_their_delays(installation, elsewhere, desktop, machine, work):
    art = ANIMATION_ART.read_bytes()
    assert art in (installation / identity.SCANNER_PROGRAM).read_bytes(), "the scanner carries the animation of the art"
    animation = gif.read(art)
    assert animation.damaged is None and len(animation.frames) >= 2, "an animation of whole frames"
    count = len(animation.frames)

    trace = start(desktop, machine, installation, elsewhere, work, "affected-disk-port3", "frames")
    shown = 3 * count + 1  # three rounds and the start of a fourth
    assert wait_until(
        60, lambda: len(shown_frames(trace)) >= shown, 0.05
    ), f"{shown} frames shown: {shown_frames(trace)}"
    close(desktop)
    frames = shown_frames(trace)

    assert [index for _, index in frames[:shown]] == [
        n % count for n in range(shown)
    ], "the frames show in the file's order, round after round"
    lines, _ = read_trace(trace)
    loaded = next(
        t for t, _, program, stage, _ in lines if program == "Corvana" and stage == trace_stage.ANIMATION_LOADED
    )
    assert frames[0][0] >= loaded, "the first frame shows once the animation is loaded"
    waits = [wait_ms(animation.frames[index].delay) for _, index in frames[: shown - 1]]
    gaps = intervals(frames[:shown])
    # A wait never ends early (a millisecond for the clocks' rounding); a late one is the load of
    # the machine, which must not make the frames' timing as a whole slower.
    assert all(gap >= wait - 2 for gap, wait in zip(gaps, waits)), f"frames stay their delay: {gaps} for {waits}"
    assert all(gap <= wait + 500 for gap, wait in zip(gaps, waits)), f"no frame stays long: {gaps} for {waits}"
    late = [gap - wait for gap, wait in zip(gaps, waits)]
    assert statistics.median(late) <= 50, f"frames come on time: {gaps} for {waits}"


def damage(installation: pathlib.Path, frame: int, part: str) -> bytes:
    """Changes the animation in the installation's scanner, in place: the byte that starts that
    frame's first block ("block": the GIF's blocks end there) or its LZW minimum code size ("data":
    a size no GIF has, so the frame's picture cannot be decoded). Returns the damaged GIF."""
    art = ANIMATION_ART.read_bytes()
    scanner = installation / identity.SCANNER_PROGRAM
    program = bytearray(scanner.read_bytes())
    at = program.find(art)
    assert at >= 0, "the scanner carries the animation of the art"
    frames = gif.read(art).frames
    if part == "block":
        program[at + frames[frame].start] = 0x00
    else:
        program[at + frames[frame].data_at] = 0x0F
    scanner.write_bytes(bytes(program))
    return bytes(program[at : at + len(art)])


# frame, part damaged, frames a reader still finds, whether the scanner loads the animation
# (then its canvas keeps the first fill, the menu colour: one frame plays nothing; otherwise the
# skin shows where the animation would be)
DAMAGE = [
    (1, "data", 1, True),  # two frames found, one decodes
    (1, "block", 1, False),  # one frame found, the whole GIF decoded as a still picture: refused
    (0, "block", 0, False),  # no frame found
]


@pytest.mark.parametrize("frame, part, left, loads", DAMAGE, ids=[f"frame-{d[0]}-{d[1]}" for d in DAMAGE])
def test_damaged_animation(frame, part, left, loads, stage, elsewhere, desktop, machine, agent, work):
    name = f"damaged-{frame}-{part}"
    installation = stage(name)
    damaged = gif.read(damage(installation, frame, part))
    assert damaged.damaged and len(damaged.frames) == left, "the damage leaves the frames before it"

    port3 = PROFILE["affected-disk-port3"]
    trace = start(desktop, machine, installation, elsewhere, work, port3.name, name)
    window = desktop.expect_window(name)
    assert window.verdict == port3.verdict, "the verdict shows whatever the animation"
    # Two frames' delays: long enough for a playback that should not be there to show.
    time.sleep(1.5)
    shot = desktop.screenshot(name)
    cx, cy, cw, ch = window.client
    seen = pixels.examine(shot, cx, cy, cw, ch, desktop.children())
    assert seen.shown_ports() == port3.ports, "the device picture shows"
    assert shown_frames(trace) == [], "nothing plays"
    assert (trace_stage.ANIMATION_LOADED in stages(trace)) == loads, "the animation loads" if loads else "nothing loads"
    x, y, w, h = pixels.ANIMATION_PLACE
    screen = pixels.Image(shot)
    area = {screen.at(cx + x + dx, cy + y + dy) for dy in range(h) for dx in range(w)}
    if loads:
        menu = bytes.fromhex(agent("syscolor", COLOR_MENU).text.strip())
        assert window.animation == pixels.ANIMATION_PLACE, "the animation's control is in place"
        assert area == {menu}, f"the canvas keeps its first fill, the menu colour {menu.hex()}: {len(area)} colours"
    else:
        assert seen.animation == "skin", "the skin shows where the animation would be"
    close(desktop)
