#!/usr/bin/python3
"""Independent reader of the fax job stream (application/vnd.orvella-faxjob).

Written from the stream's record table and the 280-byte page header table:
"ORVLFAXJ", then records of u32 kind, u32 length, payload (little-endian);
kind 1 page start, 2 printer write, 3 page end, 4 end of document (last).
The first write of the document is the page header: u32 width, u32 height,
u16 bytes per line, u16 x and y resolution, u8 portrait, u8 reserved, u32
colour format, 260-byte name.  Pixels: most significant bit leftmost, 1 is
white.

Usage: faxjob_peer.py FILE    prints one JSON object:
  {"ok": bool, "error": text, "headers": [...], "pages": [
     {"writes": [sizes], "all_white": bool,
      "black_box": [first line, last line, first pixel, last pixel] or null}]}
The black box is measured in lines of the page's writes (one write per line
for a turned page, else bytes-per-line slices of the one write).
"""
import json
import struct
import sys


def parse_header(b):
    width, height, bpl, xres, yres, portrait, _res, colour = struct.unpack_from("<IIHHHBBI", b, 0)
    name = b[20:280].split(b"\0", 1)[0].decode("latin-1")
    return {"size": len(b), "width": width, "height": height, "bytes_per_line": bpl,
            "xres": xres, "yres": yres, "portrait": portrait, "colour": colour, "name": name}


def black_box(lines, pixels):
    box = None
    for y, line in enumerate(lines):
        for i, byte in enumerate(line[:(pixels + 7) // 8]):
            if byte == 0xFF:
                continue
            for bit in range(8):
                x = i * 8 + bit
                if x < pixels and not (byte >> (7 - bit)) & 1:
                    if box is None:
                        box = [y, y, x, x]
                    else:
                        box = [min(box[0], y), max(box[1], y), min(box[2], x), max(box[3], x)]
    return box


def read(path):
    data = open(path, "rb").read()
    out = {"ok": False, "error": "", "headers": [], "pages": []}
    if data[:8] != b"ORVLFAXJ":
        out["error"] = "no magic"
        return out
    pos, first_write, page, header = 8, True, None, None
    while True:
        if pos + 8 > len(data):
            out["error"] = "cut short"
            return out
        kind, length = struct.unpack_from("<II", data, pos)
        pos += 8
        payload = data[pos:pos + length]
        if len(payload) != length:
            out["error"] = "cut short"
            return out
        pos += length
        if kind == 1:
            page = {"writes": [], "data": []}
        elif kind == 2:
            if first_write:
                first_write = False
                header = parse_header(payload)
                out["headers"].append(header)
            elif len(payload) == 280 and page is not None and not page["writes"]:
                out["headers"].append(parse_header(payload))
            elif page is not None:
                page["writes"].append(len(payload))
                page["data"].append(payload)
        elif kind == 3:
            if page is None:
                out["error"] = "page end without start"
                return out
            raw = page.pop("data")
            if len(raw) == 1 and header:
                bpl = header["bytes_per_line"]
                lines = [raw[0][i:i + bpl] for i in range(0, len(raw[0]), bpl)]
                pixels = header["width"]
            else:
                lines = raw
                pixels = header["bytes_per_line"] * 8 if header else 0
            page["all_white"] = all(b == 0xFF for chunk in raw for b in chunk)
            page["black_box"] = black_box(lines, pixels)
            out["pages"].append(page)
            page = None
        elif kind == 4:
            out["ok"] = pos == len(data) and page is None
            if not out["ok"]:
                out["error"] = "data after the end" if pos != len(data) else "open page"
            return out
        else:
            out["error"] = "unknown kind %d" % kind
            return out


if __name__ == "__main__":
    print(json.dumps(read(sys.argv[1])))
