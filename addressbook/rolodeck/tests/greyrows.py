#!/usr/bin/python3
# Judges the grab of an entry list: each row band given as "top:bottom:grey"
# must have grey text (no pixel darker than a light grey) when grey is 1,
# and black text (some pixel near black) when it is 0.
import sys
from PIL import Image

img = Image.open(sys.argv[1]).convert("L")
bad = []
for row in sys.argv[2:]:
    top, bottom, grey = (int(v) for v in row.split(":"))
    band = img.crop((22, top, img.width, bottom))
    darkest = min(band.getdata())
    if grey and darkest < 90:
        bad.append("%d-%d greyed but darkest %d" % (top, bottom, darkest))
    if not grey and darkest > 60:
        bad.append("%d-%d black but darkest %d" % (top, bottom, darkest))
print("\n".join(bad))
sys.exit(1 if bad else 0)
