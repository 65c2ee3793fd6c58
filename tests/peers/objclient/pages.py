"""Small page contents the scenarios write: an all-white MMR (two-dimensional
T.6) page and a 24-bit BMP file, both built here from their definitions."""

import struct


def pack_bits(bits, lsb_first):
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i // 8] |= (1 << (i % 8)) if lsb_first else (0x80 >> (i % 8))
    return bytes(out)


def bits_of(data, lsb_first):
    for byte in data:
        for k in range(8):
            yield (byte >> k) & 1 if lsb_first else (byte >> (7 - k)) & 1


def mmr_white(lines, lsb_first=True):
    """Every line of a white page repeats the white reference line: one V0
    code ('1') per line, then the end-of-facsimile-block (two EOLs)."""
    eol = [0] * 11 + [1]
    return pack_bits([1] * lines + eol + eol, lsb_first)


def starts_with_white_lines(data, lines, lsb_first=True):
    bits = bits_of(data, lsb_first)
    for _ in range(lines):
        if next(bits, 0) != 1:
            return False
    return True


def page_record(xcode, ycode, width, height, colour=1, bpp=1):
    """The 24-byte page record (attribute 1012)."""
    return struct.pack("<6I", xcode, ycode, width, height, colour, bpp)


def bmp(width, height, dpi=200, seed=1):
    """A bottom-up 24-bit BMP file with a pattern of its own."""
    stride = (3 * width + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        row = bytearray((7 * x + 13 * y + seed) & 0xFF for x in range(3 * width))
        pixels += row + b"\0" * (stride - len(row))
    ppm = int(dpi / 0.0254 + 0.5)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), ppm, ppm, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + bytes(pixels)
