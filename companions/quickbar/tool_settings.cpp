// The 1736-byte tool record, field by field.
#include "quickbar/tool_settings.h"

#include "corekit/byteorder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace orvl::quickbar {

namespace {

using corekit::load_le32;
using corekit::store_le32;

// Converts a tool's settings to and from a fixed-size byte record and supplies the paper,
// resolution and image type choices that bound its indexes. Encoding starts from a zeroed buffer
// and writes each field at its offset. Decoding starts from a base record and replaces a field
// only when the stored bytes hold it whole and its value passes the check. The tables serve both
// the settings page and the decoder, so their order is part of the stored format.
enum Offset : std::size_t {
    kKindAt = 0,
    kEnabledAt = 4,
    kProgramAt = 8,
    kArgumentsAt = 268,
    kFileTypeAt = 528,
    kImageTypeAt = 532,
    kResolutionAt = 536,
    kPaperAt = 540,
    kUnitsAt = 544,
    kWidthAt = 548,
    kHeightAt = 552,
    kCustomWidthAt = 556,
    kCustomHeightAt = 560,
    kDevModeAt = 564,
};
// 564 + 1172 = 1736, so the device mode ends exactly at the record's end; changing one of these
// sizes alone stops the build.
static_assert(kDevModeAt + kDevModeSize == kRecordSize);

constexpr PaperSize kFaxPapers[] = {
    {210.0f, 297.0f, 153}, {215.9f, 279.4f, 156}, {215.9f, 355.6f, 214}};
// The last entry, index 8, is kCustomPaper. Its zero size is a placeholder, as the page uses the
// custom size instead.
constexpr PaperSize kPapers[] = {
    {210.0f, 297.0f, 153}, {148.0f, 210.0f, 216}, {182.0f, 257.0f, 217},
    {215.9f, 279.4f, 156}, {215.9f, 355.6f, 214}, {90.0f, 55.0f, 169},
    {101.6f, 152.4f, 218}, {152.4f, 101.6f, 219}, {0.0f, 0.0f, 158}};

constexpr std::uint32_t kFaxDpi[] = {204, 400};
constexpr std::uint32_t kDpi[] = {75, 100, 150, 200, 300, 360, 600};

// Writes no terminator itself but relies on the zeroed buffer. At most 259 bytes are copied, so
// the field's last byte stays 0.
void store_text(std::span<std::uint8_t> b, std::size_t at, const std::string& s) {
    const std::size_t n = std::min(s.size(), kPathField - 1);
    std::memcpy(b.data() + at, s.data(), n);
}

void store_float(std::span<std::uint8_t> b, std::size_t at, float v) {
    store_le32(b, at, std::bit_cast<std::uint32_t>(v));
}

} // namespace

std::span<const PaperSize> PaperTable(std::uint32_t kind) {
    if (kind == kFax)
        return kFaxPapers;
    return kPapers;
}

std::uint32_t ResolutionCount(std::uint32_t kind) {
    return kind == kFax ? std::uint32_t(std::size(kFaxDpi)) : std::uint32_t(std::size(kDpi));
}

std::uint32_t ImageTypeCount(std::uint32_t kind) {
    return kind == kFax ? 2 : 3;
}

std::uint32_t ResolutionDpi(std::uint32_t kind, std::uint32_t index) {
    if (index >= ResolutionCount(kind))
        return 0;
    return kind == kFax ? kFaxDpi[index] : kDpi[index];
}

// A zero byte inside the text is refused too, because decoding stops at the first one and would
// return a shortened text.
bool FitsPathField(const std::string& text) {
    return text.size() < kPathField && text.find('\0') == std::string::npos;
}

std::vector<std::uint8_t> EncodeToolSettings(const ToolSettings& s) {
    std::vector<std::uint8_t> bytes(kRecordSize, 0);
    std::span<std::uint8_t> b(bytes);
    store_le32(b, kKindAt, s.kind);
    store_le32(b, kEnabledAt, s.enabled);
    store_text(b, kProgramAt, s.program);
    store_text(b, kArgumentsAt, s.arguments);
    store_le32(b, kFileTypeAt, s.file_type);
    store_le32(b, kImageTypeAt, s.image_type);
    store_le32(b, kResolutionAt, s.resolution);
    store_le32(b, kPaperAt, s.paper);
    store_le32(b, kUnitsAt, s.units);
    store_float(b, kWidthAt, s.width);
    store_float(b, kHeightAt, s.height);
    store_float(b, kCustomWidthAt, s.custom_width);
    store_float(b, kCustomHeightAt, s.custom_height);
    std::memcpy(bytes.data() + kDevModeAt, s.devmode.data(), kDevModeSize);
    return bytes;
}

ToolSettings DecodeToolSettings(std::span<const std::uint8_t> bytes, const ToolSettings& base) {
    ToolSettings s = base;
    const std::span<const std::uint8_t> b = bytes.first(std::min(bytes.size(), kRecordSize));
    // Lets a short record be used as far as it goes: with 540 bytes the resolution at 536 is
    // taken, but the paper at 540 keeps its base value.
    auto has = [&](std::size_t at, std::size_t width) { return at + width <= b.size(); };
    auto index = [&](std::size_t at, std::uint32_t count, std::uint32_t* field) {
        if (has(at, 4) && load_le32(b, at) < count)
            *field = load_le32(b, at);
    };
    auto size = [&](std::size_t at, float* field) {
        if (!has(at, 4))
            return;
        const float v = std::bit_cast<float>(load_le32(b, at));
        // Only finiteness is checked. A negative or oversized number passes and is left for the
        // page's ValidateSize to clamp.
        if (std::isfinite(v))
            *field = v;
    };
    auto text = [&](std::size_t at, std::string* field) {
        if (!has(at, kPathField))
            return;
        const auto* p = reinterpret_cast<const char*>(b.data() + at);
        const void* end = std::memchr(p, 0, kPathField);
        if (end)
            *field = std::string(p, static_cast<const char*>(end));
    };
    if (has(kEnabledAt, 4))
        s.enabled = load_le32(b, kEnabledAt) != 0 ? 1 : 0;
    text(kProgramAt, &s.program);
    text(kArgumentsAt, &s.arguments);
    index(kFileTypeAt, kFileTypeCount, &s.file_type);
    // The limit depends on the kind from the base, as the stored kind is not read. Image type 2 is
    // therefore accepted for e-mail but not for a fax.
    index(kImageTypeAt, ImageTypeCount(s.kind), &s.image_type);
    index(kResolutionAt, ResolutionCount(s.kind), &s.resolution);
    index(kPaperAt, std::uint32_t(PaperTable(s.kind).size()), &s.paper);
    index(kUnitsAt, 2, &s.units);
    size(kWidthAt, &s.width);
    size(kHeightAt, &s.height);
    size(kCustomWidthAt, &s.custom_width);
    size(kCustomHeightAt, &s.custom_height);
    if (has(kDevModeAt, kDevModeSize))
        std::memcpy(s.devmode.data(), b.data() + kDevModeAt, kDevModeSize);
    return s;
}

} // namespace orvl::quickbar
