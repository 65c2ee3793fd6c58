"""Renders lines of words in DejaVu Sans (60 px, 300 dpi) and prints each
word with the box it was drawn in.

  render_words.py OUT MODE LINE...      MODE: 1 (bilevel TIFF), L (grey)
"""
import sys

from PIL import Image, ImageDraw, ImageFont

out, mode = sys.argv[1], sys.argv[2]
lines = sys.argv[3:]
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 60)
page = Image.new("L", (1800, 200 + 120 * len(lines)), 255)
draw = ImageDraw.Draw(page)
space = draw.textlength(" ", font=font)
y = 100
for line in lines:
    x = 120
    for word in line.split():
        box = draw.textbbox((x, y), word, font=font)
        draw.text((x, y), word, font=font, fill=0)
        print(word, *(round(v) for v in box))
        x += draw.textlength(word, font=font) + space
    y += 120
if mode == "1":
    page = page.point(lambda v: 255 if v >= 128 else 0).convert("1", dither=Image.Dither.NONE)
page.save(out, dpi=(300, 300))
