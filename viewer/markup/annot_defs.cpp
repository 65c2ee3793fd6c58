// The tables between the annotation classes' enumerations and the engine's
// object types, colours and styles.
#include "markup/annot_defs.h"

#include <cstdlib>

namespace orvl::markup {

namespace {

// Kind i's engine type at index i.
constexpr uint16_t kTypeOfKind[] = {0, 3, 5, 9, 10, 1, 7, 4, 12, 6, 2};

// Entry i - 1 belongs to colour index i. The bytes read blue, green, red from the top, so 0x0000FF
// at index 1 is red.
constexpr uint32_t kPure[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                              0x000000, 0xFFFF00, 0xFF00FF, 0x00FFFF};

int byte(uint32_t v, int i) {
    return int((v >> (8 * i)) & 0xFF);
}

} // namespace

uint16_t ToolkitTypeOfKind(int32_t kind) {
    return kind >= 0 && kind <= 10 ? kTypeOfKind[kind] : 0;
}

// Searches the same table backwards, so the two mappings cannot drift apart: type 12 is found at
// position 8 and gives kind 8. Type 0 is answered before the search, which starts at kind 1.
int32_t KindOfToolkitType(uint16_t type) {
    if (type == 0)
        return 0;
    for (int32_t k = 1; k <= 10; ++k)
        if (kTypeOfKind[k] == type)
            return k;
    return 0;
}

bool IsTextType(uint16_t type) {
    return type == 2 || type == 6;
}

uint32_t ColorValue(int32_t index, uint8_t label) {
    if (index < 1 || index > 8)
        return 0;
    uint32_t v = kPure[index - 1];
    if (label == 0)
        return v;
    // These four have a pure red byte of 255 and count the label down from it; the others count up
    // from 0. Label 5 turns red into 0x0000FA and black into 0x000005.
    bool high = index == 1 || index == 4 || index == 7 || index == 8;
    uint32_t red = high ? uint32_t(255 - label) : label;
    return (v & 0xFFFF00) | red;
}

bool IsPureColor(uint32_t value) {
    for (uint32_t p : kPure)
        if (p == value)
            return true;
    return false;
}

int32_t NearestColorIndex(uint32_t value) {
    int32_t best = 1;
    int best_distance = 1 << 30;
    for (int32_t i = 1; i <= 8; ++i) {
        int d = 0;
        for (int b = 0; b < 3; ++b)
            d += std::abs(byte(value, b) - byte(kPure[i - 1], b));
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

int32_t ColorIndexIgnoringLabel(uint32_t value) {
    // Two pure colours share each pair of upper bytes, such as red and black, so the half in which
    // the red byte lies decides: 0x0000FA gives 1, 0x000005 passes over 1 and gives 5.
    for (int32_t i = 1; i <= 8; ++i)
        if ((kPure[i - 1] & 0xFFFF00) == (value & 0xFFFF00)) {
            // The red byte is the pure one's or holds a label number.
            if (IsPureColor(value) && value == kPure[i - 1])
                return i;
            uint8_t red = uint8_t(value & 0xFF);
            bool high = i == 1 || i == 4 || i == 7 || i == 8;
            if ((high && red >= 128) || (!high && red < 128))
                return i;
        }
    return 0;
}

uint16_t ToolkitLineStyle(int32_t line_type) {
    if (line_type >= 1 && line_type <= 5)
        return uint16_t(line_type - 1);
    return uint16_t(line_type);
}

uint16_t ToolkitArrowStyle(int32_t style, uint16_t size) {
    if (style >= 0 && style <= 3)
        return uint16_t(style);
    return size;
}

} // namespace orvl::markup
