#!/usr/bin/env python3
"""Generates the scanner's artwork. Run from anywhere: python3 art/generate.py [--preview DIR]

Writes, relative to the repository root:
  scanner/image/Main.bmp                  window background and outline (pure red = cut away)
  scanner/image/CloseButton_{default,down,over}.bmp
  scanner/res/port129.bmp ... port134.bmp device bitmaps 129-134
  scanner/res/Corvana.ico                 icon 128
  scanner/res/warning.gif                 "GIF" resource 135
With --preview DIR it also writes PNG previews of everything there.

Needs Python 3 and ImageMagick with the DejaVu fonts (for text only). The output is the same,
byte for byte, on every run.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder free of caches

import animation  # noqa: E402
import devices  # noqa: E402
import formats  # noqa: E402
import icon  # noqa: E402
import skin  # noqa: E402
import theme  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(relpath, data):
    path = os.path.join(ROOT, relpath)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{relpath}: {len(data)} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR", help="also write PNG previews into DIR")
    args = parser.parse_args()
    previews = {}

    main_canvas, buttons = skin.build()
    main_rgb = main_canvas.rgb_bytes()
    skin.check_key_colour(main_rgb)
    w, h = theme.WINDOW
    write("scanner/image/Main.bmp", formats.bmp24(w, h, main_rgb))
    previews["Main"] = (w, h, main_rgb)
    for state, canvas in buttons.items():
        rgb = canvas.rgb_bytes()
        write(f"scanner/image/CloseButton_{state}.bmp", formats.bmp24(canvas.width, canvas.height, rgb))
        previews[f"CloseButton_{state}"] = (canvas.width, canvas.height, rgb)

    for resource, style in devices.RESOURCES.items():
        canvas = devices.device_bitmap(style)
        rgb = canvas.rgb_bytes()
        if any(rgb[i : i + 3] == bytes(theme.KEY_RED) for i in range(0, len(rgb), 3)):
            sys.exit(f"device bitmap {resource} contains the key colour")
        write(f"scanner/res/port{resource}.bmp", formats.bmp24(canvas.width, canvas.height, rgb))
        previews[f"port{resource}"] = (canvas.width, canvas.height, rgb)

    logo = icon.icon_canvas(64)
    rgba = b"".join(bytes(logo.pixel8(x, y)) for y in range(64) for x in range(64))
    write("scanner/res/Corvana.ico", formats.ico32(64, rgba))
    previews["Corvana"] = (64, 64, logo.rgb_bytes(background=(255, 255, 255)))

    frames = [animation.frame_canvas(i) for i in range(2)]
    palette, indexed, distinct = animation.quantize(frames)
    gif, layout = formats.gif89a(
        animation.WIDTH,
        animation.HEIGHT,
        palette,
        animation.TRANSPARENT,
        [(pixels, animation.DELAY, animation.DISPOSAL, animation.TRANSPARENT) for pixels in indexed],
    )
    write("scanner/res/warning.gif", gif)
    for n, (offset, length) in enumerate(layout):
        # A frame's stand-alone stream: header and colour table, its blocks, the trailer.
        print(f"  frame {n + 1}: blocks at {offset}, {length} bytes; stream {13 + 768 + length + 1} bytes")
    print(f"  {distinct} distinct colours reduced to {len(set(palette)) - 1} palette entries")
    for n, pixels in enumerate(indexed):
        rgb = b"".join(bytes(palette[i]) if i != animation.TRANSPARENT else bytes(theme.BODY) for i in pixels)
        previews[f"warning_frame{n + 1}"] = (animation.WIDTH, animation.HEIGHT, rgb)

    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for name, (pw, ph, rgb) in previews.items():
            with open(os.path.join(args.preview, name + ".png"), "wb") as f:
                f.write(formats.png(pw, ph, rgb))


if __name__ == "__main__":
    main()
