// The fax device mode: defaults, versions, conversion and the merge of an
// application's device mode into a valid one.
#include "tcraster/devmode.h"

#include "corekit/byteorder.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvl::faxdevmode {

using corekit::load_le16;
using corekit::load_le32;
using corekit::store_le16;
using corekit::store_le32;

uint16_t get16(std::span<const uint8_t> dm, size_t at) {
    return load_le16(dm, at);
}
uint32_t get32(std::span<const uint8_t> dm, size_t at) {
    return load_le32(dm, at);
}
void set16(std::span<uint8_t> dm, size_t at, uint16_t v) {
    store_le16(dm, at, v);
}
void set32(std::span<uint8_t> dm, size_t at, uint32_t v) {
    store_le32(dm, at, v);
}

// Conversion stops at the first zero unit or after `chars` units, so a field filled to its end
// needs no terminator. Each 16-bit unit is turned into one to three UTF-8 bytes by itself: 0x00E9
// takes the two-byte branch and becomes C3 A9.
std::string get_wide(std::span<const uint8_t> dm, size_t at, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        const uint16_t c = load_le16(dm, at + 2 * i);
        if (c == 0)
            break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// At most chars - 1 characters (UTF-8 in, UTF-16 of the basic plane out),
// the rest of the field zero.
void set_wide(std::span<uint8_t> dm, size_t at, size_t chars, const std::string& text) {
    // Clearing the whole field first supplies the terminator and removes the tail of a longer text
    // that was there before.
    std::memset(dm.data() + at, 0, 2 * chars);
    size_t n = 0;
    // The test n + 1 < chars keeps the last unit free for the zero, so a 32-unit field takes at
    // most 31 units of text.
    for (size_t i = 0; i < text.size() && n + 1 < chars;) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t len = 1;
        // The lead byte gives the sequence length and the top bits of the character. For C3 A9,
        // len is 2 and c starts as 3; the loop below then makes (3 << 6) | 0x29 = 0xE9.
        if (b >= 0xF0)
            len = 4, c = b & 0x07;
        else if (b >= 0xE0)
            len = 3, c = b & 0x0F;
        else if (b >= 0xC0)
            len = 2, c = b & 0x1F;
        // A sequence cut off by the end of the text is dropped, because its missing bytes would be
        // read past the string.
        if (i + len > text.size())
            break;
        for (size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        // One unit can't hold a character above 0xFFFF, so such a character is stored as a
        // question mark.
        store_le16(dm, at + 2 * n++, static_cast<uint16_t>(c > 0xFFFF ? '?' : c));
    }
}

size_t DevModeView::public_size() const {
    // Both sizes are read only when the buffer reaches byte 72, the end of dmDriverExtra. A
    // shorter buffer gives 0, which sound() then rejects.
    return bytes.size() >= kDriverExtra + 2 ? load_le16(bytes, kSize) : 0;
}
size_t DevModeView::private_size() const {
    return bytes.size() >= kDriverExtra + 2 ? load_le16(bytes, kDriverExtra) : 0;
}
bool DevModeView::sound() const {
    const size_t pub = public_size();
    // The public part must reach byte 76, so the flags can be read without a further check. Both
    // sizes come from 16-bit fields, so their sum can't overflow: 220 + 240 needs a buffer of at
    // least 460 bytes.
    return pub >= kFields + 4 && pub + private_size() <= bytes.size();
}

namespace {

DevModeView view(std::span<const uint8_t> dm) {
    // DevModeView holds a writable span, so the const is cast away here. The view's own methods
    // only read; writes must go through the caller's writable span.
    return DevModeView{std::span<uint8_t>(const_cast<uint8_t*>(dm.data()), dm.size())};
}

} // namespace

// Returns 0 and writes nothing when the buffer is shorter than 460 bytes; bytes beyond 460 are
// left alone.
int SetDefaultDevMode(std::span<uint8_t> dm, const char* device_name, void*, bool metric) {
    if (dm.size() < kDevModeSize)
        return 0;
    std::fill(dm.begin(), dm.begin() + kDevModeSize, 0);
    set_wide(dm, kDeviceName, 32, device_name && *device_name ? device_name : "Vantor Orvella Fax");
    set16(dm, kSpecVersion, 0x401);
    set16(dm, kDriverVersion, 2);
    set16(dm, kSize, kPublicSize);
    set16(dm, kDriverExtra, kPrivateSize);
    // The bits say which fields count as set: orientation, paper size, print quality, colour, Y
    // resolution and form name. Paper length and width are absent, so the paper is chosen by its
    // number or name.
    set32(dm, kFields, 0x12C03);
    set16(dm, kOrientation, 1);
    // The number and the form name below must describe the same paper, since SetFormMetrics can
    // look a form up by either.
    set16(dm, kPaperSize, metric ? 9 : 1);
    set_wide(dm, kFormName, 32, metric ? "A4" : "Letter");
    set16(dm, kScale, 100);
    set16(dm, kCopies, 1);
    set16(dm, kDefaultSource, 15);
    set16(dm, kPrintQuality, 200);
    set16(dm, kColor, 1);
    set16(dm, kDuplex, 1);
    set16(dm, kYResolution, 200);
    set16(dm, kTTOption, 3);
    std::span<uint8_t> p = priv(dm);
    // ValidateSetDevMode copies a private part only when it finds these four bytes at its start.
    std::memcpy(p.data() + kSignature, "DWVO", 4);
    set32(p, kMetric, metric ? 1 : 0);
    set16(p, kReserved28, 1);
    // Colour adjustment: size 24, gammas 10000, reference white 10000.
    set16(p, kColorAdjust + 0, 24);
    set16(p, kColorAdjust + 6, 10000);
    set16(p, kColorAdjust + 8, 10000);
    set16(p, kColorAdjust + 10, 10000);
    set16(p, kColorAdjust + 14, 10000);
    set32(p, kReserved220, 1);
    set16(p, kReserved224, 1);
    set16(p, kLineWidth, kLineWidth200);
    return 1;
}

uint32_t CheckDevmodeVersion(std::span<const uint8_t> dm) {
    const DevModeView v = view(dm);
    if (dm.empty() || !v.sound())
        return 0;
    // A known public size decides the version, whatever the version field says. With another size
    // the stored field is returned, and a zero there reads as no version at all.
    switch (v.public_size()) {
    case 188:
        return 0x320;
    case 212:
        return 0x400;
    case 220:
        return 0x401;
    default:
        return get16(dm, kSpecVersion);
    }
}

// The target must already be a sound device mode, because its sizes and version define the layout
// that the source is converted to.
int ConvertDevmode(std::span<const uint8_t> source, std::span<uint8_t> target) {
    const uint32_t target_version = CheckDevmodeVersion(target);
    if (CheckDevmodeVersion(source) == 0 || target_version == 0)
        return -1;
    const DevModeView s = view(source), t = view(target);
    // Saved before the copy below overwrites the target's header with the source's.
    const uint16_t driver_version = get16(target, kDriverVersion);
    const size_t t_pub = t.public_size(), t_priv = t.private_size();
    const size_t pub = std::min(s.public_size(), t_pub);
    // Only the public bytes both sides have are copied. With a 188-byte source and a 220-byte
    // target, bytes 188 to 219 keep the target's values.
    std::memmove(target.data(), source.data(), pub);
    // The copy brought in the source's sizes and versions; these four writes restore the target's,
    // so its header again matches its real layout.
    set16(target, kSize, static_cast<uint16_t>(t_pub));
    set16(target, kDriverVersion, driver_version);
    set16(target, kDriverExtra, static_cast<uint16_t>(t_priv));
    set16(target, kSpecVersion, static_cast<uint16_t>(target_version));
    const size_t extra = std::min(s.private_size(), t_priv);
    // Each private part starts after its own public part, for example at 188 in the source and 220
    // in the target.
    std::memmove(target.data() + t_pub, source.data() + s.public_size(), extra);
    return static_cast<int>(pub + extra);
}

int ValidateSetDevMode(std::span<uint8_t> target, std::span<const uint8_t> source, void*) {
    if (source.empty())
        return 1;
    if (target.size() < kDevModeSize)
        return 0;
    // The conversion runs on a copy of the target. Fields that a short source lacks keep the
    // target's values, and a failed conversion leaves the target unchanged.
    std::vector<uint8_t> work(target.begin(), target.begin() + kDevModeSize);
    if (ConvertDevmode(source, work) < 0)
        return 0;
    const uint32_t wf = get32(work, kFields);
    uint32_t tf = get32(target, kFields);
    if (wf & DM_ORIENTATION) {
        tf |= DM_ORIENTATION;
        const uint16_t o = get16(work, kOrientation);
        set16(target, kOrientation, o == 1 || o == 2 ? o : 1);
    }
    // A paper number wins over a form name, and with neither the metric flag picks A4 or Letter.
    // Each branch clears the length and width bits, so an explicit size from the source is not
    // carried over.
    if (wf & DM_PAPERSIZE) {
        set16(target, kPaperSize, get16(work, kPaperSize));
        tf = (tf & ~(DM_FORMNAME | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_PAPERSIZE;
    } else if (wf & DM_FORMNAME) {
        std::memcpy(target.data() + kFormName, work.data() + kFormName, 64);
        tf = (tf & ~(DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_FORMNAME;
    } else {
        const bool metric = get32(priv(std::span<const uint8_t>(work)), kMetric) != 0;
        set16(target, kPaperSize, metric ? 9 : 1);
        set_wide(target, kFormName, 32, metric ? "A4" : "Letter");
        tf = (tf & ~(DM_PAPERLENGTH | DM_PAPERWIDTH)) | DM_FORMNAME | DM_PAPERSIZE;
    }
    if (wf & DM_PRINTQUALITY)
        tf |= DM_PRINTQUALITY;
    // The horizontal resolution becomes 200 whatever was asked; the flag only records that the
    // source set it.
    set16(target, kPrintQuality, 200);
    if (wf & DM_YRESOLUTION) {
        tf |= DM_YRESOLUTION;
        const uint16_t y = get16(work, kYResolution);
        // Only 100 and 200 pass. A 400 that ValidateResolutions accepted becomes 200 here.
        set16(target, kYResolution, y == 100 || y == 200 ? y : 200);
    }
    tf |= DM_COLOR;
    set16(target, kColor, 1);
    set32(target, kFields, tf);
    // If the source brought no private bytes, the copy still holds the target's own, so this
    // copies them back unchanged.
    if (std::memcmp(work.data() + kPublicSize, "DWVO", 4) == 0) {
        std::memcpy(target.data() + kPublicSize, work.data() + kPublicSize, kPrivateSize);
        // Every page is 1728 pixels wide at 200 dots per inch across, whatever
        // line width a 400-dpi request left in the private part.
        set16(priv(target), kLineWidth, kLineWidth200);
    }
    return 1;
}

// Edits the application's buffer in place and returns quietly when it is unsound or too short to
// hold the Y resolution.
void ValidateResolutions(std::span<uint8_t> dm) {
    const DevModeView v = view(dm);
    if (!v.sound() || v.public_size() < kYResolution + 2)
        return;
    const bool has_width = v.private_size() >= kLineWidth + 2;
    auto line_width = [&](uint16_t w) {
        // The private part is found through the buffer's own public size, because priv() assumes
        // 220 bytes.
        if (has_width)
            set16(dm, v.public_size() + kLineWidth, w);
    };
    // Read as signed, so a negative quality such as 0xFFFC (-4) falls to 200 instead of counting
    // as a huge number.
    int16_t q = static_cast<int16_t>(get16(dm, kPrintQuality));
    if (q != 200 && q != 400) {
        // For example, 300 becomes 200 and 600 becomes 400; the line width is then changed to
        // match.
        q = q <= 400 ? 200 : 400;
        set16(dm, kPrintQuality, static_cast<uint16_t>(q));
        line_width(q == 200 ? kLineWidth200 : kLineWidth400);
    }
    if (q == 200) {
        const int16_t y = static_cast<int16_t>(get16(dm, kYResolution));
        // Other values move to a supported step: 50 becomes 100, 150 and 300 become 200, and 600
        // becomes 400.
        if (y != 100 && y != 200 && y != 400)
            set16(dm, kYResolution, y < 100 ? 100 : y < 400 ? 200 : 400);
    } else {
        set16(dm, kYResolution, 400);
        line_width(kLineWidth400);
    }
}

bool IsMetricCountry() {
    // LC_MEASUREMENT: 1 metric, 2 US customary.
    const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
    // The entry's first byte is a number, not a digit character. Anything but 2, a missing entry
    // included, counts as metric.
    return !m || m[0] != 2;
}

} // namespace orvl::faxdevmode
