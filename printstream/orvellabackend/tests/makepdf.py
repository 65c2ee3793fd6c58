#!/usr/bin/python3
"""Writes a two-page PDF: a Letter page, then a Legal page, black shapes on
white at 150 dpi, all inside the queue's imageable area (15.36 pt, 18 pt
from the edges: 32 and 38 pixels here).

    makepdf.py OUT.pdf
"""
import sys

from PIL import Image, ImageDraw


def page(width, height, seed):
    im = Image.new("1", (width, height), 1)
    d = ImageDraw.Draw(im)
    d.rectangle([60, 60, width - 60, 120], fill=0)
    for i in range(12):
        x = 70 + (i * 97 + seed * 31) % (width - 400)
        y = 180 + i * (height - 400) // 12
        d.rectangle([x, y, min(x + 90 + 10 * i, width - 60), y + 30 + seed * 5], fill=0)
        d.line([70, y + 60, width - 70, y + 40], fill=0, width=3)
    d.ellipse([width // 3, height // 2, width // 3 + 200, height // 2 + 150], outline=0, width=6)
    d.rectangle([50, height - 110, width - 50, height - 50], outline=0, width=5)
    return im


def main(out):
    letter = page(1275, 1650, 1)  # 8.5 x 11 in
    legal = page(1275, 2100, 2)  # 8.5 x 14 in
    letter.save(out, save_all=True, append_images=[legal], resolution=150)


if __name__ == "__main__":
    main(sys.argv[1])
