"""Structural checks of the committed artwork (skin files, the port pictures, the icon and the
warning animation), written from the formats the programs load. The files are read with the
tests' own small parsers (nothing of the programs' is imported); each check stops at the first
violation and names it."""
import struct

import pytest

from harness import gif  # the tests' own GIF reader
from harness.places import ROOT

RED = (255, 0, 0)


def fail(msg):
    pytest.fail(msg, pytrace=False)


def expect(cond, msg):
    if not cond:
        fail(msg)


def read(root, rel):
    with open(f"{root}/{rel}", "rb") as f:
        return f.read()


def bmp24(data, name, width, height):
    """Pixels of an uncompressed 24-bit bottom-up BMP as rows of (r, g, b), top row first."""
    expect(data[:2] == b"BM", f"{name}: not a BMP")
    file_size, offset = struct.unpack_from("<I4xI", data, 2)
    expect(file_size == len(data), f"{name}: header size {file_size} != file size {len(data)}")
    hsize, w, h, planes, bpp, comp = struct.unpack_from("<IiiHHI", data, 14)
    expect(hsize == 40, f"{name}: info header of {hsize} bytes")
    expect((w, h) == (width, height), f"{name}: {w} x {h}, want {width} x {height} (bottom-up)")
    expect((planes, bpp, comp) == (1, 24, 0), f"{name}: planes {planes}, {bpp} bpp, compression {comp}")
    stride = (w * 3 + 3) & ~3
    expect(offset + stride * h == len(data), f"{name}: pixel data has the wrong length")
    rows = []
    for y in range(h - 1, -1, -1):
        base = offset + y * stride
        rows.append([(data[base + 3 * x + 2], data[base + 3 * x + 1], data[base + 3 * x]) for x in range(w)])
    return rows


def check_skin(root):
    main = bmp24(read(root, "scanner/image/Main.bmp"), "Main.bmp", 450, 500)
    for x, y in ((0, 0), (449, 0), (0, 499), (449, 499)):
        expect(main[y][x] == RED, f"Main.bmp: corner ({x}, {y}) is not cut away")
    # Pure red marks only what is cut away, so every red pixel must reach the border through red.
    seen = set()
    stack = [(x, y) for x in range(450) for y in (0, 499)] + [(x, y) for y in range(500) for x in (0, 449)]
    while stack:
        x, y = stack.pop()
        if (x, y) in seen or not (0 <= x < 450 and 0 <= y < 500) or main[y][x] != RED:
            continue
        seen.add((x, y))
        stack += [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]
    island = [(x, y) for y in range(500) for x in range(450) if main[y][x] == RED and (x, y) not in seen]
    expect(not island, f"Main.bmp: pure red inside the window at {island[:3]}")
    # The window keeps most of the picture, including everything the controls cover.
    expect(len(seen) < 450 * 500 // 20, f"Main.bmp: {len(seen)} pixels cut away")
    controls = [(405, 23, 21, 22), (101, 94, 310, 70), (258, 334, 180, 156)]
    controls += [(x, y, 80, 28) for x, y in ((274, 277), (274, 241), (183, 277), (183, 241), (93, 277), (93, 241))]
    for cx, cy, cw, ch in controls:
        expect(
            all(main[y][x] != RED for y in range(cy, cy + ch) for x in range(cx, cx + cw)),
            f"Main.bmp: control area {cx},{cy} {cw}x{ch} is partly cut away",
        )
    # The verdict line is drawn over the background in black or red: its area must be light and calm.
    verdict = [main[y][x] for y in range(94, 164) for x in range(101, 411)]
    expect(min(min(p) for p in verdict) >= 200, "Main.bmp: the verdict area is not light")
    expect(max(max(p) - min(p) for p in verdict) <= 24, "Main.bmp: the verdict area is not calm")

    buttons = {
        s: bmp24(read(root, f"scanner/image/CloseButton_{s}.bmp"), s, 21, 22) for s in ("default", "down", "over")
    }
    under = [row[405:426] for row in main[23:45]]
    # The window shows the normal button before the control paints, so the two agree.
    expect(buttons["default"] == under, "CloseButton_default.bmp differs from Main.bmp under the button")
    for s in ("down", "over"):
        expect(buttons[s] != buttons["default"], f"CloseButton_{s}.bmp looks like the normal state")
        corner = [buttons[s][y][x] for x, y in ((0, 0), (20, 0), (0, 21), (20, 21))]
        expect(
            corner == [under[y][x] for x, y in ((0, 0), (20, 0), (0, 21), (20, 21))],
            f"CloseButton_{s}.bmp corners do not blend into Main.bmp",
        )


def mean(rows):
    px = [p for row in rows for p in row]
    return tuple(sum(p[i] for p in px) / len(px) for i in range(3))


def check_devices(root):
    pics = {n: bmp24(read(root, f"scanner/res/port{n}.bmp"), f"port{n}.bmp", 80, 28) for n in range(129, 135)}
    for n, rows in pics.items():
        expect(all(p != RED for row in rows for p in row), f"port{n}.bmp contains pure red")
        # The connector's top edge steps down at both ends: the top row's middle is covered,
        # its ends show the background (the corner colour).
        bg = rows[0][0]
        expect(rows[0][79] == bg and rows[27][0] == bg, f"port{n}.bmp: corners differ")
        expect(rows[4][2] == bg and rows[4][77] == bg and rows[4][40] != bg, f"port{n}.bmp: no stepped top edge")
        expect(rows[20][4] != bg and rows[20][75] != bg, f"port{n}.bmp: the bar does not span the width")
        # Fine diagonal stripes: along a row inside the face the colour alternates often.
        changes = sum(rows[18][x] != rows[18][x + 1] for x in range(10, 70))
        expect(changes >= 20, f"port{n}.bmp: no fine stripes ({changes} changes)")
    for n in (129, 130):
        r, g, b = mean(pics[n])
        expect(g > r + 40 and b > r + 40, f"port{n}.bmp is not turquoise ({r:.0f}, {g:.0f}, {b:.0f})")
    for n in (131, 132):
        r, g, b = mean(pics[n])
        expect(r > g + 40 and r > b + 40, f"port{n}.bmp is not red ({r:.0f}, {g:.0f}, {b:.0f})")
    for dark, light in ((129, 130), (131, 132)):
        expect(
            sum(mean(pics[light])) > sum(mean(pics[dark])) + 30, f"port{light}.bmp is not lighter than port{dark}.bmp"
        )
    expect(pics[133] == pics[131] and pics[134] == pics[132], "ports 5 and 6 do not repeat ports 3 and 4")
    # A picture's background is the skin's colour where it sits, so no box shows around it.
    main = bmp24(read(root, "scanner/image/Main.bmp"), "Main.bmp", 450, 500)
    places = {1: (274, 277), 2: (274, 241), 3: (183, 277), 4: (183, 241), 5: (93, 277), 6: (93, 241)}
    for port, (x, y) in places.items():
        pic = pics[128 + port]
        for dx, dy in ((0, 0), (79, 0), (0, 27), (79, 27)):
            expect(
                pic[dy][dx] == main[y + dy][x + dx], f"port{128 + port}.bmp corner ({dx}, {dy}) differs from Main.bmp"
            )


def check_icon(root):
    data = read(root, "scanner/res/Corvana.ico")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    expect((reserved, kind, count) == (0, 1, 1), f"icon header {reserved}, {kind}, {count}")
    w, h, colours, res, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    expect((w, h, planes, bpp) == (64, 64, 1, 32), f"icon entry {w} x {h}, {planes} planes, {bpp} bpp")
    expect(offset == 22 and offset + size == len(data), "icon entry size or offset wrong")
    hsize, dw, dh, dplanes, dbpp, comp = struct.unpack_from("<IiiHHI", data, offset)
    expect((hsize, dw, dh, dplanes, dbpp, comp) == (40, 64, 128, 1, 32, 0), "icon image is not a classic 32-bit DIB")
    expect(size == 40 + 64 * 64 * 4 + 64 * 8, f"icon image of {size} bytes has no room for colours and mask")
    alpha = data[offset + 40 + 3 : offset + 40 + 64 * 64 * 4 : 4]
    expect(0 in alpha and 255 in alpha, "icon alpha is not used")
    # AND mask bits are set exactly where the colour image is fully transparent.
    mask = data[offset + 40 + 64 * 64 * 4 :]
    for i, a in enumerate(alpha):
        bit = (mask[(i // 64) * 8 + (i % 64) // 8] >> (7 - i % 8)) & 1
        expect(bit == (a == 0), f"icon AND mask disagrees with alpha at pixel {i}")


def check_gif(root):
    data = read(root, "scanner/res/warning.gif")
    expect(data[:6] == b"GIF89a", "not GIF89a")
    w, h, packed, bg, aspect = struct.unpack_from("<HHBBB", data, 6)
    expect((w, h) == (180, 156), f"logical screen {w} x {h}")
    expect(packed & 0x80 and packed & 0x07 == 7, "no 256-entry global colour table")
    expect(not packed & 0x08, "the colour table is marked sorted")
    expect((bg, aspect) == (199, 0), f"background {bg}, aspect {aspect}")
    palette = data[13 : 13 + 768]
    expect(palette[199 * 3 : 200 * 3] == b"\xff\xff\xff", "colour 199 is not white")
    pos = 13 + 768
    expect(data[pos : pos + 3] == b"\x21\xff\x0b" and data[pos + 3 : pos + 14] == b"NETSCAPE2.0", "no loop extension")
    expect(data[pos + 14 : pos + 19] == b"\x03\x01\x00\x00\x00", "loop count is not 0")
    pos += 19
    animation = gif.read(data)
    expect(animation.damaged is None, f"the GIF cannot be read whole: {animation.damaged}")
    frames = []
    for number, frame in enumerate(animation.frames, 1):
        expect(frame.start == pos, f"frame {number}: no graphic control extension at {pos}")
        expect(data[frame.start : frame.start + 3] == b"\x21\xf9\x04", f"frame {number}: no graphic control extension")
        expect(
            frame.disposal == 1 and frame.transparent is not None,
            f"frame {number}: disposal {frame.disposal}, transparency {frame.transparent}",
        )
        expect(
            (frame.delay, frame.transparent) == (70, 199),
            f"frame {number}: delay {frame.delay}, index {frame.transparent}",
        )
        expect(data[frame.start + 8] == 0x2C, f"frame {number}: no image descriptor")
        where = (frame.left, frame.top, frame.width, frame.height)
        expect(
            where == (0, 0, 180, 156), f"frame {number}: image at {frame.left},{frame.top} {frame.width}x{frame.height}"
        )
        expect(not frame.local_palette and not frame.interlaced, f"frame {number}: local colour table or interlacing")
        pixels = frame.indices
        expect(len(pixels) == 180 * 156, f"frame {number}: {len(pixels)} pixels")
        expect(pixels[0] == 199 and pixels[-1] == 199, f"frame {number}: corners are not transparent")
        frames.append(pixels)
        pos = animation.frames[number].start if number < len(animation.frames) else animation.trailer
        print(f"frame {number}: stream {13 + 768 + (pos - frame.start) + 1} bytes")
    expect(animation.trailer == len(data) - 1, "data after the trailer")
    expect(len(frames) == 2, f"{len(frames)} frames")
    expect(frames[0] != frames[1], "the two frames are the same")
    # Frames are drawn without clearing: the second must cover every pixel the first painted.
    leaks = [i for i in range(180 * 156) if frames[0][i] != 199 and frames[1][i] == 199]
    expect(not leaks, f"frame 1 shows through frame 2 at {len(leaks)} pixels")


@pytest.mark.parametrize(
    "check", [check_skin, check_devices, check_icon, check_gif], ids=["skin", "devices", "icon", "gif"]
)
def test_artwork(check):
    check(ROOT)
