"""Device pictures 129-134 and the SATA connector face they show.

The face is a wide bar whose top edge steps down at both ends (the keyed outline of a SATA
plug seen head-on), filled with fine diagonal stripes. The same drawing, scaled, serves the
empty sockets of the skin, the icon and the animation.
"""
import raster
import theme

STYLES = {
    # name: (edge, base, stripe, glossy)
    "sata3-dark": (theme.TURQUOISE_EDGE, theme.TURQUOISE_DARK, theme.TURQUOISE_DARK_STRIPE, False),
    "sata3-glossy": (theme.TURQUOISE_EDGE, theme.TURQUOISE_LIGHT, theme.TURQUOISE_LIGHT_STRIPE, True),
    "sata2-dark": (theme.RED_EDGE, theme.RED_DARK, theme.RED_DARK_STRIPE, False),
    "sata2-glossy": (theme.RED_EDGE, theme.RED_LIGHT, theme.RED_LIGHT_STRIPE, True),
}

# Bitmap resource id -> style. Odd ports show the darker picture, even ports the glossy one.
RESOURCES = {
    129: "sata3-dark",
    130: "sata3-glossy",
    131: "sata2-dark",
    132: "sata2-glossy",
    133: "sata2-dark",
    134: "sata2-glossy",
}


def face(x, y, w, h):
    """The connector outline inside the box (x, y, w, h): a bar with a raised middle."""
    step_x = round(w * 0.14)
    step_y = round(h * 0.30)
    radius = max(1.0, h * 0.08)
    bar = raster.rect(x, y + step_y, x + w, y + h, radius)
    tab = raster.rect(x + step_x, y, x + w - step_x, y + step_y + 2 * radius, radius)
    return bar.union(tab)


def draw_connector(canvas, x, y, w, h, style, stripe=4):
    """A plugged connector face in one of STYLES; stripe is the stripe period in pixels."""
    edge, base, stripe_color, glossy = STYLES[style]
    outline = face(x, y, w, h)
    half = stripe / 2.0

    def stripes(px, py):
        return stripe_color if (px + py) % stripe < half else base

    canvas.fill(outline, edge)
    inner = outline.grow(-max(1.0, w / 80.0))
    canvas.fill(inner, stripes)
    if glossy:
        # A soft sheen over the upper half and a bright rim along the top edge.
        upper = inner.intersect(raster.rect(x - 1, y - 1, x + w + 1, y + h * 0.55))
        canvas.fill(upper, (255, 255, 255), opacity=0.28)
        rim = inner.minus(inner.moved(0, max(1.0, h / 18.0)))
        canvas.fill(rim, (255, 255, 255), opacity=0.55)
    else:
        # A faint shade at the bottom gives the darker face some depth.
        lower = inner.intersect(raster.rect(x - 1, y + h * 0.75, x + w + 1, y + h + 1))
        canvas.fill(lower, (0, 0, 0), opacity=0.12)


def draw_socket(canvas, x, y, w, h):
    """An empty socket of the same size: a grey rim around a dark keyed opening."""
    outline = face(x, y, w, h)
    canvas.fill(outline, theme.SOCKET_RIM)
    canvas.fill(outline.grow(-1), theme.SOCKET_FACE)
    inset = 5
    hole = face(x + inset, y + inset - 1, w - 2 * inset, h - 2 * inset + 1)
    canvas.fill(hole, theme.SOCKET_HOLE)
    # A highlight on the hole's lower edge reads as depth.
    canvas.fill(hole.minus(hole.moved(0, -1)), (180, 186, 192), opacity=0.8)


def device_bitmap(style):
    """One 80 x 28 device picture on the port card's colour."""
    w, h = theme.PORT_SIZE
    canvas = raster.Canvas(w, h, theme.CARD)
    draw_connector(canvas, 1, 1, w - 2, h - 2, style)
    return canvas
