"""The warning animation (GIF resource 135): a hand moves a SATA plug from a red SATA 2.0
port to a turquoise SATA 3.0 port.

Both frames are whole pictures on an opaque card. The frames are drawn without clearing
(disposal "leave in place"), so the second must hide everything of the first: it repaints
the whole card. Only the margin outside the card uses the transparent white index.
"""
import math

import raster
import text
import theme
import devices

WIDTH, HEIGHT = theme.ANIMATION[2], theme.ANIMATION[3]
TRANSPARENT = 199
DELAY = 70  # hundredths of a second
DISPOSAL = 1  # leave the frame in place

SKIN = (241, 196, 160)
SKIN_SHADE = (226, 172, 134)
SKIN_LINE = (166, 112, 80)
SLEEVE = theme.HEADER_TOP
SLEEVE_CUFF = (52, 84, 120)
CABLE = (72, 78, 88)
CABLE_SHINE = (120, 128, 138)
PLUG = (46, 50, 58)
PLUG_FACE = (66, 72, 82)
BOARD = (44, 56, 70)

RED_SOCKET = (18, 112)  # left, top of each socket on the board
TURQUOISE_SOCKET = (102, 112)
SOCKET_SIZE = (60, 22)


def _socket(canvas, x, y, rim, edge):
    w, h = SOCKET_SIZE
    outline = devices.face(x, y, w, h)
    canvas.fill(outline, edge)
    canvas.fill(outline.grow(-1), rim)
    hole = devices.face(x + 5, y + 4, w - 10, h - 8)
    canvas.fill(hole, (24, 26, 30))


def _board(canvas):
    board = raster.rect(8, 104, 172, 150, 6)
    canvas.fill(board, (30, 40, 52))
    canvas.fill(board.grow(-1), BOARD)
    _socket(canvas, *RED_SOCKET, theme.RED_LIGHT, theme.RED_EDGE)
    _socket(canvas, *TURQUOISE_SOCKET, theme.TURQUOISE_LIGHT, theme.TURQUOISE_EDGE)
    text.draw(canvas, RED_SOCKET[0] + 30, 136, "SATA 2.0", 9, (236, 200, 200), font="bold", align="center")
    text.draw(canvas, TURQUOISE_SOCKET[0] + 30, 136, "SATA 3.0", 9, (190, 236, 236), font="bold", align="center")


def _plug(canvas, cx, bottom, opacity=1.0):
    """The cable's plug, its strain relief and the cable going up out of the card."""
    top = bottom - 20
    cable = raster.polyline([(cx, top - 10), (cx, top - 40), (cx + 6, top - 70), (cx + 8, -20)], 4.5)
    canvas.fill(cable, CABLE, opacity)
    canvas.fill(raster.capsule(cx - 1.8, top - 14, cx - 1.8, top - 38, 0.9), CABLE_SHINE, opacity)
    relief = raster.rect(cx - 12, top - 11, cx + 12, top + 1, 2)
    canvas.fill(relief, PLUG, opacity)
    body = devices.face(cx - 23, top, 46, 20)
    canvas.fill(body, PLUG, opacity)
    canvas.fill(raster.rect(cx - 20, top + 9, cx + 20, top + 11, 1), PLUG_FACE, opacity)


def _hand(canvas, cx, bottom):
    """A hand in a sleeve, coming from the upper right and pinching the plug's strain relief."""
    top = bottom - 20
    sleeve = raster.capsule(cx + 70, top - 70, cx + 36, top - 34, 15)
    canvas.fill(sleeve, SLEEVE)
    canvas.fill(raster.capsule(cx + 40, top - 38, cx + 30, top - 28, 14).intersect(sleeve.grow(2)), SLEEVE_CUFF)
    palm = raster.ellipse(cx + 16, top - 20, 18, 14)
    canvas.fill(palm.grow(1.3), SKIN_LINE)
    canvas.fill(palm, SKIN)
    # Fingers curl round the front of the cable, thumb rests on the strain relief.
    for i, y in enumerate((top - 28, top - 20, top - 12)):
        finger = raster.capsule(cx + 12, y, cx - 8 + 2 * i, y + 1, 4.6)
        canvas.fill(finger.grow(1.3), SKIN_LINE)
        canvas.fill(finger, SKIN)
        canvas.fill(raster.circle(cx - 8 + 2 * i - 1, y + 1, 1.6), SKIN_SHADE)
    thumb = raster.capsule(cx + 24, top - 9, cx + 10, top - 4, 4.4)
    canvas.fill(thumb.grow(1.3), SKIN_LINE)
    canvas.fill(thumb, SKIN)


def _badge(canvas, cx, cy, good):
    canvas.fill(raster.circle(cx, cy, 11), (250, 250, 250))
    canvas.fill(raster.circle(cx, cy, 9.5), theme.CHECK_GREEN if good else theme.ACCENT_RED)
    if good:
        tick = raster.polyline([(cx - 4.5, cy + 0.5), (cx - 1.2, cy + 4), (cx + 5, cy - 3.5)], 1.5)
        canvas.fill(tick, (252, 252, 252))
    else:
        canvas.fill(raster.capsule(cx, cy - 5, cx, cy + 1.2, 1.5), (252, 252, 252))
        canvas.fill(raster.circle(cx, cy + 4.6, 1.6), (252, 252, 252))


def _arrow(canvas):
    """A curved arrow from the red port over to the turquoise one."""
    color = theme.ACCENT_TURQUOISE
    cx, cy, r, end = 74.0, 94.0, 34.0, 24.0
    canvas.fill(raster.arc(cx, cy, r, end + 14, 160, 4.5), color)
    # The head sits on the arc's right end and points along it, down and to the right.
    a = math.radians(end)
    tip = (cx + r * math.cos(a), cy - r * math.sin(a))
    tx, ty = math.sin(a), math.cos(a)  # direction of travel at the end
    base = (tip[0] - 12 * tx, tip[1] - 12 * ty)
    head = raster.polygon(
        [(tip[0] + 2 * tx, tip[1] + 2 * ty), (base[0] - 8 * ty, base[1] + 8 * tx), (base[0] + 8 * ty, base[1] - 8 * tx)]
    )
    canvas.fill(head, color)


def frame_canvas(index):
    """Frame 0: plug above the red port. Frame 1: plug in the turquoise port, with an arrow."""
    canvas = raster.Canvas(WIDTH, HEIGHT, (255, 255, 255), alpha=0.0)
    card = raster.rect(1, 1, WIDTH - 1, HEIGHT - 1, 10)
    canvas.fill(card, theme.CARD_BORDER)
    canvas.fill(card.grow(-1), theme.CARD)
    inside = card.grow(-1.5)
    scene = raster.Canvas(WIDTH, HEIGHT, theme.CARD)
    _board(scene)
    if index == 0:
        cx, bottom = RED_SOCKET[0] + 30, 98
        _plug(scene, cx, bottom)
        _hand(scene, cx, bottom)
        _badge(scene, 90, 96, good=False)
    else:
        ghost_cx = RED_SOCKET[0] + 30
        scene.fill(devices.face(ghost_cx - 23, 78, 46, 20).outline(1.2), theme.INK_FAINT)
        cx, bottom = TURQUOISE_SOCKET[0] + 30, 120
        _arrow(scene)
        _plug(scene, cx, bottom)
        _hand(scene, cx, bottom)
        _badge(scene, 26, 24, good=True)
    # Keep the scene within the card's rounded outline.
    for y in range(HEIGHT):
        for x in range(WIDTH):
            cov = 0.5 - inside.sdf(x + 0.5, y + 0.5)
            if cov > 0:
                canvas.blend(y * WIDTH + x, scene.get(x, y)[:3], min(1.0, cov))
    return canvas


def quantize(frames):
    """Index the frames against one 256-entry palette with white at the transparent index.

    Pixels outside the card (alpha 0) take the transparent index. Partly covered edge pixels
    are made opaque over the body colour, which is what the window shows behind the picture.
    The palette holds the 200 most frequent colours and then, one by one, the shade farthest
    from those chosen; every other edge shade takes its nearest entry.
    """
    rgb_frames = []
    counts = {}
    for canvas in frames:
        pixels = []
        for i in range(WIDTH * HEIGHT):
            a = canvas.a[i]
            if a <= 0.0:
                pixels.append(None)
                continue
            c = (canvas.r[i], canvas.g[i], canvas.b[i])
            if a < 1.0:
                c = raster.mix(theme.BODY, c, a)
            c = tuple(raster.to_byte(v) for v in c)
            if c == (255, 255, 255):
                c = (253, 253, 253)  # opaque white must not fall on the transparent entry
            counts[c] = counts.get(c, 0) + 1
            pixels.append(c)
        rgb_frames.append(pixels)
    ranked = sorted(counts, key=lambda c: (-counts[c], c))
    chosen = ranked[:200]
    # The remaining entries go to the shades farthest from what is chosen already.
    rest = ranked[200:]
    gap = {c: min(_dist2(c, p) for p in chosen) for c in rest}
    while len(chosen) < 255 and gap:
        far = max(gap, key=lambda c: (gap[c], counts[c], c))
        chosen.append(far)
        del gap[far]
        for c in gap:
            gap[c] = min(gap[c], _dist2(c, far))
    ranked = chosen
    palette = [(0, 0, 0)] * 256
    slots = [i for i in range(256) if i != TRANSPARENT]
    index_of = {}
    for slot, color in zip(slots, ranked):
        palette[slot] = color
        index_of[color] = slot
    palette[TRANSPARENT] = (255, 255, 255)

    exact = sorted(index_of.items(), key=lambda kv: kv[1])
    nearest = {}

    def nearest_slot(c):
        if c not in nearest:
            nearest[c] = min(exact, key=lambda kv: (_dist2(c, kv[0]), kv[1]))[1]
        return nearest[c]

    indexed = []
    for pixels in rgb_frames:
        out = []
        for c in pixels:
            if c is None:
                out.append(TRANSPARENT)
            else:
                slot = index_of.get(c)
                out.append(slot if slot is not None else nearest_slot(c))
        indexed.append(out)
    return palette, indexed, len(counts)


def _dist2(p, q):
    return (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2
