"""A GIF reader of the tests' own, written from the GIF89a format and sharing nothing with our
programs: the frames of an animation, each with its place, delay, disposal method and pixels.

    animation = read(path_or_bytes)
    animation.width, animation.height       the logical screen
    frame = animation.frames[0]             left, top, width, height, delay (hundredths of a
                                            second; None without a graphic control extension),
                                            disposal, transparent (index or None), start (the
                                            offset of its first block in the file), data_at (the
                                            offset of its LZW minimum code size), interlaced,
                                            local_palette (whether it brings its own colours)
    frame.rgb(x, y)                         the frame's colour at its own pixel (x, y), or None
                                            where it is transparent
    rows = animation.over(0, background)    frame 0 drawn over a canvas of one colour: rows of RGB
                                            bytes
    animation.trailer                       the offset of the trailer that ends the GIF
A file damaged part-way ends its frame list where the damage starts (`animation.damaged` then
says where), as a viewer shows the frames before it.
"""
from __future__ import annotations

import dataclasses
import pathlib


class GifError(ValueError):
    pass


@dataclasses.dataclass
class Frame:
    start: int
    left: int
    top: int
    width: int
    height: int
    delay: int | None
    disposal: int
    transparent: int | None
    palette: bytes
    indices: bytes
    data_at: int
    interlaced: bool = False
    local_palette: bool = False

    def rgb(self, x: int, y: int) -> bytes | None:
        index = self.indices[y * self.width + x]
        if index == self.transparent:
            return None
        return self.palette[3 * index : 3 * index + 3]


@dataclasses.dataclass
class Animation:
    width: int
    height: int
    frames: list[Frame]
    damaged: str | None
    trailer: int | None = None  # the offset of the GIF's last byte, its trailer, once read

    def over(self, number: int, background: bytes) -> list[bytes]:
        """Frame `number` drawn over a canvas filled with `background`: rows of RGB bytes."""
        rows = [bytearray(background * self.width) for _ in range(self.height)]
        frame = self.frames[number]
        for y in range(frame.height):
            for x in range(frame.width):
                colour = frame.rgb(x, y)
                cx, cy = frame.left + x, frame.top + y
                if colour is not None and cx < self.width and cy < self.height:
                    rows[cy][3 * cx : 3 * cx + 3] = colour
        return [bytes(row) for row in rows]


class _Reader:
    def __init__(self, data: bytes):
        self.data, self.at = data, 0

    def take(self, count: int) -> bytes:
        if self.at + count > len(self.data):
            raise GifError(f"the data ends at byte {len(self.data)}, inside a block at {self.at}")
        piece = self.data[self.at : self.at + count]
        self.at += count
        return piece

    def byte(self) -> int:
        return self.take(1)[0]

    def word(self) -> int:
        low, high = self.take(2)
        return low | high << 8

    def sub_blocks(self) -> bytes:
        chunks = []
        while size := self.byte():
            chunks.append(self.take(size))
        return b"".join(chunks)


def _decompress(minimum: int, data: bytes, count: int) -> bytes:
    """The LZW decoding of an image's data into `count` colour indices."""
    if not 2 <= minimum <= 8:
        raise GifError(f"an LZW minimum code size of {minimum}")
    clear, end = 1 << minimum, (1 << minimum) + 1
    table: list[bytes] = []
    width = 0
    out = bytearray()
    previous: bytes | None = None
    bits = value = 0

    def reset():
        nonlocal table, width, previous
        table = [bytes([i]) for i in range(clear)] + [b"", b""]
        width = minimum + 1
        previous = None

    reset()
    for byte in data:
        value |= byte << bits
        bits += 8
        while bits >= width:
            code = value & ((1 << width) - 1)
            value >>= width
            bits -= width
            if code == clear:
                reset()
                continue
            if code == end:
                return bytes(out[:count])
            if code < len(table) and (code >= clear + 2 or code < clear):
                entry = table[code]
                if previous is not None:
                    table.append(previous + entry[:1])
            elif code == len(table) and previous is not None:
                entry = previous + previous[:1]
                table.append(entry)
            else:
                raise GifError(f"LZW code {code} with {len(table)} entries in the table")
            out += entry
            previous = entry
            if len(table) == 1 << width and width < 12:
                width += 1
    if len(out) < count:
        raise GifError(f"the image data ends after {len(out)} of {count} pixels")
    return bytes(out[:count])


def _deinterlace(indices: bytes, width: int, height: int) -> bytes:
    rows = [indices[i * width : (i + 1) * width] for i in range(height)]
    order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, height, step)]
    placed = [b""] * height
    for row, y in zip(rows, order):
        placed[y] = row
    return b"".join(placed)


def read(source: bytes | str | pathlib.Path) -> Animation:
    data = source if isinstance(source, bytes) else pathlib.Path(source).read_bytes()
    reader = _Reader(data)
    if reader.take(6) not in (b"GIF87a", b"GIF89a"):
        raise GifError("not a GIF")
    width, height = reader.word(), reader.word()
    packed = reader.byte()
    reader.take(2)  # background colour index, pixel aspect ratio
    global_palette = reader.take(3 << ((packed & 7) + 1)) if packed & 0x80 else b""
    frames: list[Frame] = []
    control: tuple[int, int, int | None] | None = None  # delay, disposal, transparent
    start: int | None = None  # where the frame being read began
    try:
        while True:
            at = reader.at
            kind = reader.byte()
            if kind == 0x3B:
                return Animation(width, height, frames, None, at)
            if kind == 0x21:
                label = reader.byte()
                if label == 0xF9:
                    start = at
                    body = reader.sub_blocks()
                    if len(body) < 4:
                        raise GifError("a graphic control extension shorter than 4 bytes")
                    flags = body[0]
                    control = (body[1] | body[2] << 8, (flags >> 2) & 7, body[3] if flags & 1 else None)
                else:
                    reader.sub_blocks()
                continue
            if kind != 0x2C:
                raise GifError(f"byte {kind:#04x} at {reader.at - 1} starts no block")
            left, top, frame_width, frame_height = reader.word(), reader.word(), reader.word(), reader.word()
            flags = reader.byte()
            palette = reader.take(3 << ((flags & 7) + 1)) if flags & 0x80 else global_palette
            data_at = reader.at
            minimum = reader.byte()
            indices = _decompress(minimum, reader.sub_blocks(), frame_width * frame_height)
            if flags & 0x40:
                indices = _deinterlace(indices, frame_width, frame_height)
            delay, disposal, transparent = control if control else (None, 0, None)
            frames.append(
                Frame(
                    at if start is None else start,
                    left,
                    top,
                    frame_width,
                    frame_height,
                    delay,
                    disposal,
                    transparent,
                    palette,
                    indices,
                    data_at,
                    bool(flags & 0x40),
                    bool(flags & 0x80),
                )
            )
            control, start = None, None
    except GifError as error:
        return Animation(width, height, frames, str(error))
