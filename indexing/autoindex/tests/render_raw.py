"""Renders lines of words in DejaVu Sans (44 px) on a fax page 1728 pixels
wide and writes its bilevel rows, packed 8 pixels a byte with the first
pixel in the top bit and 1 for black; prints each word with the box it was
drawn in (left top right bottom).  render_raw.py OUT LINE..."""
import sys

from PIL import Image, ImageDraw, ImageFont, ImageOps

out = sys.argv[1]
lines = sys.argv[2:]
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 44)
page = Image.new("L", (1728, 120 + 90 * max(len(lines), 1)), 255)
draw = ImageDraw.Draw(page)
space = draw.textlength(" ", font=font)
y = 60
for line in lines:
    x = 120
    for word in line.split():
        box = draw.textbbox((x, y), word, font=font)
        draw.text((x, y), word, font=font, fill=0)
        print(word, *(round(v) for v in box))
        x += draw.textlength(word, font=font) + space
    y += 90
bits = ImageOps.invert(page).point(lambda v: 255 if v >= 128 else 0).convert("1")
with open(out, "wb") as f:
    f.write(bits.tobytes())
