"""Page record (attribute 1012) of a committed raw image page: width, height
and dots per inch read from the file's header (BMP, JPEG, PCX), the colour
kind and bits per pixel from its image class, the resolutions as codes."""

import struct

# Exact dots per inch with a code of their own.
_EXACT = {97: 512, 98: 512, 100: 1, 195: 1024, 196: 1024, 200: 2, 204: 128, 240: 4,
          300: 8, 360: 16, 391: 2048, 392: 2048, 400: 32, 406: 256, 600: 64}
_NEAR = [(100, 1), (200, 2), (240, 4), (300, 8), (360, 16), (400, 32), (600, 64)]


def dpi_to_code(dpi):
    if dpi in _EXACT:
        return _EXACT[dpi]
    for base, code in _NEAR:
        tol = base * 5 // 100
        if base - tol <= dpi <= base + tol:
            return code
    return (0x80000000 + dpi) & 0xFFFFFFFF


def _bmp(data):
    if len(data) < 54 or data[:2] != b"BM":
        return None
    (off,) = struct.unpack_from("<I", data, 10)
    size, w, h, _, bits = struct.unpack_from("<IiiHH", data, 14)
    if size < 40:
        return None
    xppm, yppm = struct.unpack_from("<ii", data, 38)
    (used,) = struct.unpack_from("<I", data, 46)
    dpi = lambda ppm: int(ppm * 254 / 10000 + 0.5) if ppm > 0 else 0
    cls = 2
    if bits == 1:
        cls = 0
    elif bits == 8:
        n = used or 256
        pal = data[14 + size:14 + size + 4 * n]
        if len(pal) == 4 * n and all(pal[i] == pal[i + 1] == pal[i + 2]
                                     for i in range(0, len(pal), 4)):
            cls = 1
    return abs(w), abs(h), dpi(xppm), dpi(yppm), cls


def _jpeg(data):
    if data[:2] != b"\xff\xd8":
        return None
    pos, xdpi, ydpi = 2, 0, 0
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        (length,) = struct.unpack_from(">H", data, pos + 2)
        seg = data[pos + 4:pos + 2 + length]
        if marker == 0xE0 and seg[:5] == b"JFIF\0" and len(seg) >= 12:
            unit, xd, yd = struct.unpack_from(">BHH", seg, 7)
            if unit == 1:
                xdpi, ydpi = xd, yd
            elif unit == 2:
                xdpi, ydpi = int(xd * 2.54 + 0.5), int(yd * 2.54 + 0.5)
        if marker in (0xC0, 0xC1, 0xC2) and len(seg) >= 6:
            h, w, comps = struct.unpack_from(">HHB", seg, 1)
            return w, h, xdpi, ydpi, 1 if comps == 1 else 2
        pos += 2 + length
    return None


def _pcx(data):
    if len(data) < 128 or data[0] != 0x0A:
        return None
    bits = data[3]
    x0, y0, x1, y1, xdpi, ydpi = struct.unpack_from("<6H", data, 4)
    planes = data[65]
    depth = bits * planes
    cls = 0 if depth == 1 else 2
    if depth == 8 and len(data) >= 769 and data[-769] == 0x0C:
        pal = data[-768:]
        if all(pal[i] == pal[i + 1] == pal[i + 2] for i in range(0, 768, 3)):
            cls = 1
    return x1 - x0 + 1, y1 - y0 + 1, xdpi, ydpi, cls


_READERS = {0x20000: _bmp, 0x80000: _pcx}


def page_record(dtype, data):
    """The 24-byte record, or None when the header cannot be read."""
    reader = _READERS.get(dtype, _jpeg if dtype != 0x40000 else None)
    if reader is None:
        return None
    try:
        found = reader(data)
    except struct.error:
        return None
    if not found:
        return None
    w, h, xdpi, ydpi, cls = found
    kind, bits = (1, 1) if cls == 0 else (2, 8) if cls == 1 else (4, 24)
    return struct.pack("<6I", dpi_to_code(xdpi), dpi_to_code(ydpi), w, h, kind, bits)
