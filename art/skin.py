"""The scanner window's skin: Main.bmp and the three close-button images.

Main.bmp is the window's background and, through its pure red pixels, its outline: the
window keeps exactly the pixels that are not (255, 0, 0). Edges of the outline are therefore
hard; all antialiasing happens inside the window against its own dark rim, so no blend with
the key colour can occur.
"""
import raster
import text
import theme
import devices
import icon

WIDTH, HEIGHT = theme.WINDOW


def window_shape():
    return raster.rect(0, 0, WIDTH, theme.SHAPE_HEIGHT, theme.CORNER_RADIUS)


def inside_window(x, y):
    return window_shape().sdf(x + 0.5, y + 0.5) <= 0.0


def _card(canvas, x0, y0, x1, y1):
    shape = raster.rect(x0, y0, x1, y1, 8)
    canvas.fill(shape.moved(0, 1), (0, 0, 0), opacity=0.06)  # a hairline shadow under the card
    canvas.fill(shape, theme.CARD_BORDER)
    canvas.fill(shape.grow(-1), theme.CARD)


def _header(canvas):
    inner = window_shape().grow(-1)
    band = inner.intersect(raster.rect(-1, -1, WIDTH + 1, theme.HEADER_HEIGHT))

    def gradient(x, y):
        return raster.mix(theme.HEADER_TOP, theme.HEADER_BOTTOM, y / float(theme.HEADER_HEIGHT))

    canvas.fill(band, gradient)
    canvas.fill(raster.rect(1, theme.HEADER_HEIGHT, WIDTH - 1, theme.HEADER_HEIGHT + 2), theme.HEADER_RULE)
    icon.draw_logo(canvas, 16, 13, 44)
    text.draw(canvas, 70, 11, "Corvana", 22, theme.TITLE, font="bold")
    text.draw(canvas, 71, 40, "Intel 6 Series SATA Port Check", 13, theme.SUBTITLE)


def _verdict_card(canvas):
    _, top, _, height = theme.VERDICT
    _card(canvas, 12, top - 10, 438, top + height + 10)
    # A magnifier: the window looks at the chipset's ports. The verdict text goes to its right.
    cx, cy = 54, 123
    canvas.fill(raster.circle(cx, cy, 14), theme.ACCENT_TURQUOISE, opacity=0.16)
    canvas.fill(raster.capsule(cx + 11, cy + 11, cx + 22, cy + 22, 4.2), theme.HEADER_BOTTOM)
    canvas.fill(raster.circle(cx, cy, 16.5).outline(5), theme.HEADER_BOTTOM)
    canvas.fill(raster.arc(cx, cy, 10, 100, 170, 2.6), (255, 255, 255), opacity=0.9)


def _pch_chip(canvas, x0, y0, x1, y1):
    for i in range(5):
        t = y0 + 5 + i * (y1 - y0 - 10) / 4.0
        canvas.fill(raster.rect(x0 - 4, t - 1.5, x1 + 4, t + 1.5, 0.8), (168, 174, 180))
        u = x0 + 5 + i * (x1 - x0 - 10) / 4.0
        canvas.fill(raster.rect(u - 1.5, y0 - 4, u + 1.5, y1 + 4, 0.8), (168, 174, 180))
    chip = raster.rect(x0, y0, x1, y1, 3)
    canvas.fill(chip, (40, 48, 58))
    canvas.fill(chip.grow(-2.5).outline(1), (72, 82, 94))
    canvas.fill(raster.circle(x0 + 7, y0 + 7, 2), (90, 100, 112))
    text.draw(canvas, (x0 + x1) / 2.0, (y0 + y1) / 2.0 - 6, "PCH", 10, (214, 222, 230), font="bold", align="center")


def _port_card(canvas):
    _card(canvas, 12, 184, 438, 330)
    pw, ph = theme.PORT_SIZE
    sata2_left, sata2_right = theme.PORTS[5][0], theme.PORTS[3][0] + pw
    sata3_left, sata3_right = theme.PORTS[1][0], theme.PORTS[1][0] + pw
    text.draw(canvas, (sata2_left + sata2_right) / 2.0, 191, "SATA 2.0 \u00b7 3 Gb/s", 12, theme.INK, "bold", "center")
    text.draw(canvas, (sata3_left + sata3_right) / 2.0, 191, "SATA 3.0 \u00b7 6 Gb/s", 12, theme.INK, "bold", "center")
    canvas.fill(raster.rect(sata2_left, 209, sata2_right, 212, 1.5), theme.ACCENT_RED)
    canvas.fill(raster.rect(sata3_left, 209, sata3_right, 212, 1.5), theme.ACCENT_TURQUOISE)
    for port, (x, y) in theme.PORTS.items():
        devices.draw_socket(canvas, x + 1, y + 1, pw - 2, ph - 2)
        label_y = y - 17 if port % 2 == 0 else y + ph + 3
        text.draw(canvas, x + pw / 2.0, label_y, f"Port {port}", 11, theme.INK_SOFT, align="center")
    _pch_chip(canvas, 36, 254, 72, 290)


def _legend(canvas):
    rows = [
        ("sata3-dark", "SATA 3.0 port", "6 Gb/s \u00b7 ports 1 and 2"),
        ("sata2-dark", "SATA 2.0 port", "3 Gb/s \u00b7 ports 3 to 6"),
        (None, "Free port", "no device attached"),
    ]
    for i, (style, title, detail) in enumerate(rows):
        y = 346 + i * 42
        if style:
            devices.draw_connector(canvas, 20, y + 5, 38, 16, style, stripe=4)
        else:
            devices.draw_socket(canvas, 20, y + 5, 38, 16)
        text.draw(canvas, 70, y - 1, title, 12, theme.INK, font="bold")
        text.draw(canvas, 70, y + 15, detail, 11, theme.INK_SOFT)
    text.draw(canvas, 20, 472, "Drag the window to move it \u00b7 Esc closes", 10, theme.INK_FAINT)


def _close_face(canvas, state):
    """One close-button state drawn on a 21 x 22 crop of the header."""
    w, h = theme.CLOSE_BUTTON[2], theme.CLOSE_BUTTON[3]
    box = raster.rect(0.5, 0.5, w - 0.5, h - 0.5, 4)
    dx = dy = 0.0
    if state == "default":
        canvas.fill(box, (255, 255, 255), opacity=0.10)
        canvas.fill(box.outline(1), (255, 255, 255), opacity=0.28)
        ink = (224, 232, 240)
    elif state == "over":
        canvas.fill(box, (206, 56, 62))
        canvas.fill(box.outline(1), (236, 120, 124), opacity=0.9)
        ink = (252, 252, 252)
    else:  # down: darker, the cross pushed one pixel into the button
        canvas.fill(box, (148, 34, 42))
        canvas.fill(box.outline(1), (96, 18, 26))
        canvas.fill(raster.rect(1, 1, w - 1, 3, 1).intersect(box), (0, 0, 0), opacity=0.25)
        ink = (236, 220, 222)
        dx = dy = 1.0
    cx, cy, arm = w / 2.0 + dx, h / 2.0 + dy, 4.0
    cross = raster.capsule(cx - arm, cy - arm, cx + arm, cy + arm, 1.15).union(
        raster.capsule(cx - arm, cy + arm, cx + arm, cy - arm, 1.15)
    )
    canvas.fill(cross, ink)


def build():
    """Main.bmp's canvas and the three close-button canvases, keyed by state."""
    canvas = raster.Canvas(WIDTH, HEIGHT, theme.KEY_RED)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if inside_window(x, y):
                canvas.blend(y * WIDTH + x, theme.OUTLINE, 1.0)
    inner = window_shape().grow(-1)
    canvas.fill(inner, theme.BODY)
    _header(canvas)
    _verdict_card(canvas)
    _port_card(canvas)
    _legend(canvas)

    bx, by, bw, bh = theme.CLOSE_BUTTON
    background = canvas.crop(bx, by, bw, bh)
    buttons = {}
    for state in ("default", "down", "over"):
        face = background.copy()
        _close_face(face, state)
        buttons[state] = face
    canvas.paste(buttons["default"], bx, by)
    return canvas, buttons


def check_key_colour(rgb):
    """Fail unless pure red appears exactly outside the window's shape."""
    for y in range(HEIGHT):
        for x in range(WIDTH):
            i = (y * WIDTH + x) * 3
            red = rgb[i : i + 3] == bytes(theme.KEY_RED)
            if red == inside_window(x, y):
                where = "inside" if red else "outside"
                raise SystemExit(f"Main.bmp: key colour wrong {where} the window at ({x}, {y})")
