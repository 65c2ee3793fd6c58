"""Renders lines of words in DejaVu Sans (44 px) on a fax page 1728 pixels
wide and writes its bilevel rows, packed 8 pixels a byte with the first
pixel in the top bit and 1 for black.  render_raw.py OUT LINE..."""
import sys

from PIL import Image, ImageDraw, ImageFont, ImageOps

out = sys.argv[1]
lines = sys.argv[2:]
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 44)
page = Image.new("L", (1728, 120 + 90 * max(len(lines), 1)), 255)
draw = ImageDraw.Draw(page)
y = 60
for line in lines:
    draw.text((120, y), line, font=font, fill=0)
    y += 90
bits = ImageOps.invert(page).point(lambda v: 255 if v >= 128 else 0).convert("1")
with open(out, "wb") as f:
    f.write(bits.tobytes())
