#!/usr/bin/env python3
"""Reads screenshots of the scanner's window for the end-to-end tests.

The expected pixels come from the image files themselves (the skin "image/Main.bmp", the close
button images, the device bitmaps res/port129.bmp ... port134.bmp), never from our programs.
Screenshots are binary PPM files (`import -window root -depth 8 shot.ppm`). Positions are client
coordinates; cx, cy is the client origin on the screen and cw, ch the client size.

    seen = examine(shot, cx, cy, cw, ch, masks)
        seen.ports[K]     "shown", "hidden" or "other (...)": the device picture of port K, or the skin
        seen.red, .black  pure red and pure black pixels in the verdict area
        seen.close        "default", "over", "down" or "other": which close button image shows
        seen.animation    "skin" (the warning area as the skin has it) or "changed" (painted over)
        seen.wrong        the window's shape and background: pixels where the screen is not the
                          skin inside the shape, nor the screen beneath (black) where the skin has
                          the key colour or beyond the client area; the masks are left out
    changing(cx, cy, area, shots)   a later screenshot differs from the first in that client area
    colour(shot, cx, cy, x, y)      the pixel at that client point as rrggbb
"""
import dataclasses
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SKIN_DIR = os.path.join(ROOT, "scanner", "image")
SKIN = os.path.join(SKIN_DIR, "Main.bmp")
PICTURES = os.path.join(ROOT, "scanner", "res")

KEY = b"\xff\x00\x00"  # pure red: cut out of the window
BLACK = b"\x00\x00\x00"  # the test display's root window (Xvfb -br), and black text

# Client rectangles (x, y, width, height) of the results window.
PORT_PLACES = {
    1: (274, 277, 80, 28),
    2: (274, 241, 80, 28),
    3: (183, 277, 80, 28),
    4: (183, 241, 80, 28),
    5: (93, 277, 80, 28),
    6: (93, 241, 80, 28),
}
VERDICT_PLACE = (101, 94, 310, 70)
CLOSE_PLACE = (405, 23, 21, 22)
ANIMATION_PLACE = (258, 334, 180, 156)


class Image:
    """Pixels as rows of RGB bytes, read from the screenshots' binary PPM or a 24-bit BMP."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"P6":
            self._read_ppm(data, path)
        elif data[:2] == b"BM":
            self._read_bmp(data, path)
        else:
            raise ValueError(f"pixels: {path} is neither a binary PPM nor a BMP")

    def _read_ppm(self, data, path):
        fields, end = [], 2
        while len(fields) < 3:
            while data[end : end + 1].isspace():
                end += 1
            if data[end : end + 1] == b"#":
                end = data.index(b"\n", end)
                continue
            start = end
            while not data[end : end + 1].isspace():
                end += 1
            fields.append(int(data[start:end]))
        self.width, self.height, maximum = fields
        if maximum != 255:
            raise ValueError(f"pixels: {path} is not 8 bits per channel")
        self.rgb = data[end + 1 : end + 1 + 3 * self.width * self.height]

    def _read_bmp(self, data, path):
        (offset,) = struct.unpack_from("<I", data, 10)
        width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        if bits != 24 or compression != 0:
            raise ValueError(f"pixels: {path} is not an uncompressed 24-bit BMP")
        self.width, self.height = width, abs(height)
        stride = (3 * width + 3) // 4 * 4
        rows = []
        for y in range(self.height):
            source = y if height < 0 else self.height - 1 - y  # rows are stored bottom-up
            row = data[offset + source * stride : offset + source * stride + 3 * width]
            rows.append(bytes(b for i in range(0, len(row), 3) for b in (row[i + 2], row[i + 1], row[i])))
        self.rgb = b"".join(rows)

    def at(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return None
        i = 3 * (y * self.width + x)
        return self.rgb[i : i + 3]


def differences(shot, cx, cy, image, ix, iy, x, y, w, h):
    """Pixels of the client area (x, y, w, h) that differ from image at (ix, iy) onwards."""
    return sum(
        1 for dy in range(h) for dx in range(w) if shot.at(cx + x + dx, cy + y + dy) != image.at(ix + dx, iy + dy)
    )


def ports(shot, cx, cy, skin):
    seen = {}
    for port, (x, y, w, h) in PORT_PLACES.items():
        picture = Image(os.path.join(PICTURES, f"port{128 + port}.bmp"))
        off_picture = differences(shot, cx, cy, picture, 0, 0, x, y, w, h)
        off_skin = differences(shot, cx, cy, skin, x, y, x, y, w, h)
        if off_picture == 0:
            seen[port] = "shown"
        elif off_skin == 0:
            seen[port] = "hidden"
        else:
            seen[port] = f"other ({off_picture} pixels differ from the picture, {off_skin} from the skin)"
    return seen


def verdict(shot, cx, cy):
    """Pure red and pure black pixels of the verdict area."""
    x, y, w, h = VERDICT_PLACE
    pixels = [shot.at(cx + x + dx, cy + y + dy) for dy in range(h) for dx in range(w)]
    return pixels.count(KEY), pixels.count(BLACK)


def close_button(shot, cx, cy):
    x, y, w, h = CLOSE_PLACE
    for state in ("default", "over", "down"):
        image = Image(os.path.join(SKIN_DIR, f"CloseButton_{state}.bmp"))
        if differences(shot, cx, cy, image, 0, 0, x, y, min(w, image.width), min(h, image.height)) == 0:
            return state
    return "other"


def animation(shot, cx, cy, skin):
    x, y, w, h = ANIMATION_PLACE
    return "skin" if differences(shot, cx, cy, skin, x, y, x, y, w, h) == 0 else "changed"


def outline(shot, cx, cy, cw, ch, skin, masks):
    """Pixels of the window's shape and background that are wrong, as (x, y, expected, got)."""

    def masked(x, y):
        return any(mx <= x < mx + mw and my <= y < my + mh for mx, my, mw, mh in masks)

    wrong = []
    # One pixel of margin around the larger of skin and client area: the screen beneath.
    for y in range(-1, max(skin.height, ch) + 1):
        for x in range(-1, max(skin.width, cw) + 1):
            if masked(x, y):
                continue
            pixel = skin.at(x, y) if x < cw and y < ch else None
            expected = BLACK if pixel is None or pixel == KEY else pixel
            got = shot.at(cx + x, cy + y)
            if got != expected:
                wrong.append((x, y, expected.hex(), got.hex() if got else "off-screen"))
    return wrong


@dataclasses.dataclass
class Seen:
    ports: dict
    red: int
    black: int
    close: str
    animation: str
    wrong: list

    def shown_ports(self):
        return [port for port, state in sorted(self.ports.items()) if state == "shown"]


def examine(shot_path, cx, cy, cw, ch, masks=()):
    shot, skin = Image(shot_path), Image(SKIN)
    red, black = verdict(shot, cx, cy)
    return Seen(
        ports(shot, cx, cy, skin),
        red,
        black,
        close_button(shot, cx, cy),
        animation(shot, cx, cy, skin),
        outline(shot, cx, cy, cw, ch, skin, list(masks)),
    )


def changing(cx, cy, area, shot_paths):
    """A later screenshot differs from the first in the client area (x, y, w, h)."""
    x, y, w, h = area
    shots = [Image(path) for path in shot_paths]
    return any(differences(shots[0], cx, cy, later, cx + x, cy + y, x, y, w, h) for later in shots[1:])


def colour(shot_path, cx, cy, x, y):
    return Image(shot_path).at(cx + x, cy + y).hex()
