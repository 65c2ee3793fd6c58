"""Renders lines of words in DejaVu Sans (50 px) on a 300 dpi page and saves
it.  render_page.py OUT MODE LINE...   MODE: 1 (bilevel TIFF, CCITT G4),
L (grey)."""
import sys

from PIL import Image, ImageDraw, ImageFont

out, mode = sys.argv[1], sys.argv[2]
lines = sys.argv[3:]
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 50)
page = Image.new("L", (1400, 160 + 100 * max(len(lines), 1)), 255)
draw = ImageDraw.Draw(page)
y = 80
for line in lines:
    draw.text((100, y), line, font=font, fill=0)
    y += 100
if mode == "1":
    page = page.point(lambda v: 255 if v >= 128 else 0).convert("1", dither=Image.Dither.NONE)
    page.save(out, format="TIFF", compression="group4", dpi=(300, 300))
else:
    page.save(out, format="TIFF", dpi=(300, 300))
