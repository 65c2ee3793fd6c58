"""Renders a page of known text for the recogniser's and the word lists'
tests and prints each word with the box it was drawn in.

  render_words.py OUT FORMAT MODE PAGES LINE...

FORMAT is a PIL format name, or - for the one OUT's extension names; MODE 1
(bilevel), L (grey) or another PIL mode.

Each LINE is drawn in DejaVu Sans, 300 dpi, 60 px high; PAGES > 1 writes a
multi-page TIFF whose pages after the first are blank.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

out, fmt, mode, pages = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
if fmt == "-":
    fmt = None
lines = sys.argv[5:]
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 60)
page = Image.new("L", (2000, 200 + 120 * len(lines)), 255)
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
elif mode != "L":
    page = page.convert(mode)
extra = [Image.new(page.mode, page.size, 255 if mode != "RGB" else (255, 255, 255))
         for _ in range(pages - 1)]
if extra:
    page.save(out, fmt, dpi=(300, 300), save_all=True, append_images=extra)
else:
    page.save(out, fmt, dpi=(300, 300))
