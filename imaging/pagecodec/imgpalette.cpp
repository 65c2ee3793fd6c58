// The combination palette of the low-resolution images.
#include "pagecodec/imgpalette.h"

namespace {

uint8_t Level(double step, int index) {
    return static_cast<uint8_t>(index * step + 0.5);
}

void PutEntry(uint8_t* p, uint8_t red, uint8_t green, uint8_t blue) {
    p[0] = red;
    p[1] = green;
    p[2] = blue;
    p[3] = 0; // flags
}

} // namespace

int ImgSizeOfComboPalette(uint32_t& count, uint32_t& size) {
    count = IMG_COMBO_PALETTE_ENTRIES;
    size = IMG_COMBO_PALETTE_SIZE;
    return 1;
}

int ImgBuildComboPalette(void* palette) {
    if (!palette)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(palette);
    p[0] = static_cast<uint8_t>(IMG_COMBO_PALETTE_VERSION & 0xFF);
    p[1] = static_cast<uint8_t>(IMG_COMBO_PALETTE_VERSION >> 8);
    p[2] = static_cast<uint8_t>(IMG_COMBO_PALETTE_ENTRIES & 0xFF);
    p[3] = static_cast<uint8_t>(IMG_COMBO_PALETTE_ENTRIES >> 8);
    uint8_t* e = p + 4;
    const uint8_t greys[4] = {0, 128, 192, 255};
    for (uint8_t g : greys) {
        PutEntry(e, g, g, g);
        e += 4;
    }
    // Red is the outermost loop and blue the innermost, so entries come out in the order of the
    // cube's pixel values. The last colour, r 6, g 7, b 3, lands at 4 + 192 + 28 + 3 = 227, the
    // final entry of the 228.
    for (int r = 0; r <= 6; ++r)
        for (int g = 0; g <= 7; ++g)
            for (int b = 0; b <= 3; ++b) {
                PutEntry(e, Level(42.5, r), Level(36.4285714285714, g), Level(85.0, b));
                e += 4;
            }
    // The four bytes the allocation has beyond the entries.
    for (int i = 0; i < 4; ++i)
        e[i] = 0;
    return 1;
}
