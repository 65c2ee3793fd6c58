// The emulator's drawn test page as PIL judges a device scan of it.
#pragma once

namespace devicepage {

// The emulator's drawn page (letter at 300 dpi) as PIL sees the window of a
// 150 dpi scan whose left edge is page pixel 2 * ox. Prints format, mode,
// size, the edge that matches best (every fourth pixel compared) and the
// mean difference per sample there, in tenths.
inline constexpr const char* kPageJudge = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
W, H = 2550, 3300
def page(sx, sy):
    if sx >= W or sy >= H:
        return (255, 255, 255)
    bar = (sx // 100) % 5 == 0
    return (0 if bar else sx * 255 // W, 0 if bar else sy * 255 // H, 255 - (sx + sy) % 256)
def want(x, y, ox):
    r, g, b = page((ox + x) * 2, y * 2)
    if im.mode == 'RGB':
        return (r, g, b)
    grey = (r * 299 + g * 587 + b * 114) // 1000
    if im.mode == '1':
        return (0 if grey < 128 else 255,)
    return (grey,)
w, h = im.size
px = im.load()
def got(x, y):
    v = px[x, y]
    return v if isinstance(v, tuple) else (v,)
def error(ox):
    total = n = 0
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            total += sum(abs(a - b) for a, b in zip(got(x, y), want(x, y, ox)))
            n += len(want(x, y, ox))
    return total * 10 // n
best = min(range(360, 385), key=error)
print(im.format, im.mode, w, h, best, error(best))
)";

} // namespace devicepage
