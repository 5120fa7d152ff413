"""The product mark: a turquoise SATA connector on a dark tile with a green check badge.

Drawn at any size; the icon uses it at 64 x 64 and the window header at a smaller size.
"""
import raster
import theme
import devices


def draw_logo(canvas, x, y, size):
    s = size / 64.0
    tile = raster.rect(x + 2 * s, y + 2 * s, x + 62 * s, y + 62 * s, 12 * s)
    canvas.fill(tile, theme.OUTLINE)

    def gradient(px, py):
        t = min(1.0, max(0.0, (py - y) / size))
        return raster.mix((62, 106, 146), (26, 50, 78), t)

    canvas.fill(tile.grow(-1.2 * s), gradient)
    # The cable leaves the connector downwards, behind the badge.
    canvas.fill(raster.rect(x + 26 * s, y + 36 * s, x + 38 * s, y + 58 * s, 2 * s), (20, 34, 52))
    devices.draw_connector(canvas, x + 7 * s, y + 13 * s, 50 * s, 24 * s, "sata3-glossy", stripe=max(3, round(4 * s)))
    # Check badge, bottom right, with a light ring that separates it from the tile.
    cx, cy, r = x + 46 * s, y + 46 * s, 14 * s
    canvas.fill(raster.circle(cx, cy, r + 2 * s), (235, 240, 244))
    canvas.fill(raster.circle(cx, cy, r), theme.CHECK_GREEN)
    tick = raster.polyline(
        [(cx - 7 * s, cy + 0.5 * s), (cx - 2 * s, cy + 5.5 * s), (cx + 7.5 * s, cy - 5 * s)], 2.2 * s
    )
    canvas.fill(tick, (252, 253, 252))


def icon_canvas(size=64):
    canvas = raster.Canvas(size, size, (0, 0, 0), alpha=0.0)
    draw_logo(canvas, 0, 0, size)
    return canvas
