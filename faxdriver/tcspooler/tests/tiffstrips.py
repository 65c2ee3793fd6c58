#!/usr/bin/python3
"""Prints, per page of an uncompressed TIFF (as tiffcp -c none writes it),
the width, length, photometric value and the hex of the page's strip bytes
joined, one line a page."""
import struct
import sys

d = open(sys.argv[1], "rb").read()
end = "<" if d[:2] == b"II" else ">"
ifd = struct.unpack(end + "I", d[4:8])[0]
sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
while ifd:
    n = struct.unpack(end + "H", d[ifd:ifd + 2])[0]
    tags = {}
    for i in range(n):
        e = ifd + 2 + 12 * i
        tag, typ, count = struct.unpack(end + "HHI", d[e:e + 8])
        size = sizes.get(typ, 1) * count
        at = e + 8 if size <= 4 else struct.unpack(end + "I", d[e + 8:e + 12])[0]
        fmt = {3: "H", 4: "I"}.get(typ)
        tags[tag] = list(struct.unpack(end + fmt * count, d[at:at + size])) if fmt else None
    data = b"".join(d[o:o + c] for o, c in zip(tags[273], tags[279]))
    print(tags[256][0], tags[257][0], tags.get(262, [None])[0], data.hex())
    ifd = struct.unpack(end + "I", d[ifd + 2 + 12 * n:ifd + 6 + 12 * n])[0]
