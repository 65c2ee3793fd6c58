"""Decoders for a page's print data.  Every decoder gives the page as rows of
packed pixels: most significant bit first, 1 = black, each row padded with
zero bits to a whole byte.  Codings it can not decode give None."""

import faxdecode


class BitReader:
    """Reads a byte string bit by bit, bit 0 of each byte first."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.end = len(data) * 8

    def left(self):
        return self.end - self.pos

    def bit(self):
        if self.pos >= self.end:
            raise EOFError
        b = (self.data[self.pos >> 3] >> (self.pos & 7)) & 1
        self.pos += 1
        return b


def pack_bits(bits, width):
    """A row of width pixel bits (1 = black) packed MSB first."""
    out = bytearray((width + 7) // 8)
    for x, b in enumerate(bits):
        if b:
            out[x >> 3] |= 0x80 >> (x & 7)
    return bytes(out)


def pack_changes(changes, width):
    """A row given as its list of colour changes (starting white at 0)."""
    out = bytearray((width + 7) // 8)
    black = False
    prev = 0
    for c in list(changes) + [width]:
        c = min(c, width)
        if black:
            for x in range(prev, c):
                out[x >> 3] |= 0x80 >> (x & 7)
        prev = c
        black = not black
    return bytes(out)


def decode_uncompressed(data, width, one_is_white, height=0):
    """Rows of width bits back to back, the first pixel in the most significant
    bit (rows are not byte-aligned).  With a height, at most that many rows
    are taken: what follows them is fill."""
    total_bits = len(data) * 8
    count = total_bits // width
    if height > 0:
        count = min(count, height)
    rows = []
    for y in range(count):
        bits = []
        for x in range(width):
            p = y * width + x
            b = (data[p >> 3] >> (7 - (p & 7))) & 1
            bits.append(b ^ 1 if one_is_white else b)
        rows.append(pack_bits(bits, width))
    # Behind the rows only zero fill up to a 16-bit boundary may follow; more,
    # or a set bit, is a cut or surplus row.
    rest = total_bits - count * width
    bad = 0
    if rest >= 16 and height > 0:
        bad = 1
    for p in range(count * width, total_bits):
        if (data[p >> 3] >> (7 - (p & 7))) & 1:
            bad = 1
            break
    return rows, bad


def decode_page(fmt, width, data, height=0):
    """(rows, bad line count), or None when the coding is not decodable here."""
    if width <= 0:
        return None
    low = fmt & 0xFFF
    if low == 262:
        return decode_uncompressed(data, width, False, height)
    if low == 265:
        return decode_uncompressed(data, width, True, height)
    if 257 <= low <= 261:
        # The stream carries its coded data least significant bit first.
        return faxdecode.decode(low, width, data)
    return None
