"""PIL as the outside judge of the kit's image files.

  info FILE [PAGE]   describe a file as PIL reads it
  make FORMAT MODE W H FILE [KEY=VALUE ...]
                     write a pattern image with PIL and describe it

A description is a few lines: "size W H", "mode M", "dpi X Y" (or "dpi -"),
"palette HEX" (palette images), "pixels HEX" (mode 1 as one byte per
pixel, 0 or 255; P as indexes; L as grey; RGB as red, green, blue).
"""
import sys

from PIL import Image


def describe(im):
    out = ["size %d %d" % im.size, "mode %s" % im.mode]
    dpi = im.info.get("dpi")
    out.append("dpi %d %d" % (round(dpi[0]), round(dpi[1])) if dpi else "dpi -")
    if im.mode == "P":
        pal = im.getpalette()[: 3 * (1 + max(im.getdata()))]
        out.append("palette " + bytes(pal).hex())
        data = im.tobytes()
    elif im.mode == "1":
        data = im.convert("L").tobytes()
    else:
        data = im.tobytes()
    out.append("pixels " + data.hex())
    print("\n".join(out))


def pattern(mode, w, h):
    if mode == "RGB":
        b = bytes(v for y in range(h) for x in range(w)
                  for v in ((x * 5 + y) % 256, (y * 3) % 256, (x * y) % 256))
        return Image.frombytes("RGB", (w, h), b)
    grey = bytes(((x * 7 + y * 13) % 256) for y in range(h) for x in range(w))
    im = Image.frombytes("L", (w, h), grey)
    if mode == "L":
        return im
    if mode == "1":
        return im.point(lambda v: 255 if v >= 128 else 0).convert("1", dither=Image.Dither.NONE)
    if mode == "P":
        p = Image.frombytes("P", (w, h), bytes(v % 7 for v in grey))
        p.putpalette([10, 20, 30, 200, 0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 0, 0, 255, 255,
                      128, 128, 128])
        return p
    if mode == "RGBA":
        return pattern("RGB", w, h).convert("RGBA")
    raise SystemExit("unknown mode " + mode)


def main():
    if sys.argv[1] == "info":
        im = Image.open(sys.argv[2])
        if len(sys.argv) > 3:
            im.seek(int(sys.argv[3]))
        im.load()
        describe(im)
        return
    fmt, mode, w, h, path = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
    opts = {}
    for kv in sys.argv[7:]:
        k, v = kv.split("=", 1)
        opts[k] = int(v) if v.isdigit() else v
    if "dpi" in opts:
        opts["dpi"] = (opts["dpi"], opts["dpi"])
    im = pattern(mode, w, h)
    pages = opts.pop("pages", 1)
    if pages > 1:
        extra = [pattern(mode, w, h).transpose(Image.Transpose.ROTATE_180) for _ in range(pages - 1)]
        im.save(path, fmt, save_all=True, append_images=extra, **opts)
    else:
        im.save(path, fmt, **opts)
    describe(Image.open(path))


main()
