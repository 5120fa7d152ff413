"""Writers for the file formats the programs load: 24-bit BMP, 32-bit ICO, GIF89a; PNG for previews."""
import struct
import zlib

PELS_PER_METRE = 3780  # 96 dots per inch


def bmp24(width, height, rgb):
    """An uncompressed bottom-up 24-bit BMP from top-down RGB bytes."""
    stride = (width * 3 + 3) & ~3
    pad = b"\0" * (stride - width * 3)
    rows = []
    for y in range(height - 1, -1, -1):
        row = rgb[y * width * 3 : (y + 1) * width * 3]
        bgr = bytearray(len(row))
        bgr[0::3], bgr[1::3], bgr[2::3] = row[2::3], row[1::3], row[0::3]
        rows.append(bytes(bgr) + pad)
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), PELS_PER_METRE, PELS_PER_METRE, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def ico32(size, rgba):
    """An .ico holding one size x size image: a classic 32-bit BGRA DIB with its AND mask."""
    xor = bytearray()
    and_stride = ((size + 31) // 32) * 4
    and_mask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = bytearray(and_stride)
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4 : (y * size + x) * 4 + 4]
            if a == 0:
                r = g = b = 0
                bits[x // 8] |= 0x80 >> (x % 8)
            xor += bytes((b, g, r, a))
        and_mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = info + bytes(xor) + bytes(and_mask)
    dim = 0 if size >= 256 else size
    entry = struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def png(width, height, rgb):
    """A plain 8-bit RGB PNG, for previews only."""
    raw = b"".join(b"\0" + rgb[y * width * 3 : (y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


# ---- GIF -------------------------------------------------------------------------------------


def lzw_encode(indices, min_code_size=8):
    """GIF variable-length LZW of a sequence of colour indices, as one byte string.

    Codes start one bit wider than min_code_size and grow up to 12 bits; when the table is
    full a clear code starts a fresh one.
    """
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    size = min_code_size + 1
    next_code = eoi + 1
    table = {}
    emit(clear, size)
    it = iter(indices)
    try:
        prefix = next(it)
    except StopIteration:
        emit(eoi, size)
        return bytes(out) + (bytes((acc,)) if nbits else b"")
    for k in it:
        key = (prefix, k)
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, size)
        # The decoder widens its codes once its table reaches the current code space.
        if next_code >= (1 << size) and size < 12:
            size += 1
        if next_code >= 4095:
            emit(clear, size)
            table.clear()
            size = min_code_size + 1
            next_code = eoi + 1
        else:
            table[key] = next_code
            next_code += 1
        prefix = k
    emit(prefix, size)
    if next_code >= (1 << size) and size < 12:
        size += 1
    emit(eoi, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    """Data sub-blocks of at most 255 bytes, then the block terminator."""
    return b"".join(bytes((len(data[i : i + 255]),)) + data[i : i + 255] for i in range(0, len(data), 255)) + b"\0"


def gif89a(width, height, palette, background, frames, loop=0):
    """An animated GIF89a with a 256-entry global table.

    frames: list of (indices, delay, disposal, transparent_index) covering the whole screen.
    Returns the file bytes and, for each frame, its (offset, length) in the file.
    """
    if len(palette) != 256:
        raise ValueError("the global colour table must have 256 entries")
    packed = 0x80 | (7 << 4) | 7  # global table, 8-bit colour resolution, not sorted, 2^(7+1) entries
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, packed, background, 0))
    for c in palette:
        out += bytes(c)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"
    layout = []
    for indices, delay, disposal, transparent in frames:
        start = len(out)
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        out += b"\x21\xF9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += b"\x08" + sub_blocks(lzw_encode(indices, 8))
        layout.append((start, len(out) - start))
    out += b"\x3B"
    return bytes(out), layout
