# Reads an image file with PIL and reports what it holds: prints one line
# "format mode width height palette-entries x-dpi y-dpi" (palette -1 when
# the mode has none) and writes the pixels, as
# grey bytes for bilevel, grey and palette images and R, G, B otherwise, to
# the second path.
import sys

from PIL import Image

im = Image.open(sys.argv[1])
im.load()
palette = len(im.getpalette()) // 3 if im.mode == "P" else -1
dpi = [round(float(v)) for v in im.info.get("dpi", (0, 0))]
pixels = im.convert("L" if im.mode in ("1", "L", "P") else "RGB")
with open(sys.argv[2], "wb") as f:
    f.write(pixels.tobytes())
print(im.format, im.mode, im.size[0], im.size[1], palette, dpi[0], dpi[1])
