// FlashPix property sets and stream prefixes.
#include "imagekit/fpx_format.h"

#include <cstdio>
#include <cstring>

#include "imagekit/byteorder.h"

namespace orvl::imagekit::fpx {
namespace {

// Turns image properties into the bytes of a single-section property set and back, and makes the
// ids, names and prefixes that go round them. The building side grows the offset table and the
// value bytes side by side and joins them behind a fixed 48-byte head. The parsing side checks an
// offset or length against the section before it reads there. No state is kept between calls, so
// the order of calls is free.
constexpr uint8_t kVendor[8] = {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};

// A size that is already a multiple of 4 stays as it is; 13 bytes grow to 16.
void pad4(std::string& s) {
    while (s.size() % 4)
        s.push_back('\0');
}

} // namespace

// Only the three leading fields are turned to little-endian, so 0x56616700 is stored as 00 67 61
// 56; the last eight bytes are copied in the order given.
Clsid guid(uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t d4[8]) {
    Clsid c{};
    put_le32(c.data(), d1);
    put_le16(c.data() + 4, d2);
    put_le16(c.data() + 6, d3);
    std::memcpy(c.data() + 8, d4, 8);
    return c;
}

// The four ids here differ in their first field only.
Clsid root_clsid() {
    return guid(0x56616700, 0xC154, 0x11CE, kVendor);
}
Clsid contents_fmtid() {
    return guid(0x56616400, 0xC154, 0x11CE, kVendor);
}
Clsid header_stream_clsid() {
    return guid(0x00010000, 0xC154, 0x11CE, kVendor);
}
Clsid data_stream_clsid() {
    return guid(0x00010100, 0xC154, 0x11CE, kVendor);
}

std::u16string resolution_name(uint32_t index) {
    char buf[32];
    // The remainder keeps the number at four digits, so index 12 gives 0012 but 10000 would give
    // 0000 again.
    std::snprintf(buf, sizeof buf, "Resolution %04u", index % 10000);
    std::u16string out;
    for (const char* p = buf; *p; ++p)
        out.push_back(char16_t(*p));
    return out;
}

// The fields add up to 2 + 2 + 4 + 16 + 4 = 28 bytes, which must stay equal to kPrefix because
// readers skip that many.
std::string stream_prefix(const Clsid& clsid) {
    std::string s;
    append_le16(s, 0xFFFE);
    append_le16(s, 0);
    append_le32(s, 0x0002040A);
    s.append(reinterpret_cast<const char*>(clsid.data()), clsid.size());
    append_le32(s, 1);
    return s;
}

std::string build_property_set(const Clsid& fmtid, const Properties& props) {
    // Section: size, count, (id, offset) pairs, then the values.
    std::string values;
    std::string table;
    // Offsets count from the section start, so the first value lies just past the table. Two
    // VT_UI4 properties give a table of 24 bytes, values at 24 and 32, and a section size of 40.
    const uint32_t table_size = 8 + 8 * uint32_t(props.size());
    for (const auto& [id, v] : props) {
        append_le32(table, id);
        append_le32(table, table_size + uint32_t(values.size()));
        append_le16(values, v.type);
        append_le16(values, 0);
        switch (v.type) {
        case kVtI4:
        case kVtUi4:
            append_le32(values, v.u);
            break;
        case kVtR4: {
            uint32_t bits;
            std::memcpy(&bits, &v.f, 4);
            append_le32(values, bits);
            break;
        }
        case kVtBlob:
            // The length is that of the blob alone; the padding added after the switch is not
            // counted in it.
            append_le32(values, uint32_t(v.bytes.size()));
            values += v.bytes;
            break;
        case kVtVectorUi4:
            append_le32(values, uint32_t(v.v.size()));
            for (uint32_t x : v.v)
                append_le32(values, x);
            break;
        default:
            break;
        }
        // Padding here keeps the next property's offset on a 4-byte boundary, since that offset is
        // taken from the size of values.
        pad4(values);
    }
    std::string section;
    append_le32(section, table_size + uint32_t(values.size()));
    append_le32(section, uint32_t(props.size()));
    section += table + values;

    std::string s;
    append_le16(s, 0xFFFE);
    append_le16(s, 0);
    append_le32(s, 0x0002040A);
    s.append(16, '\0');
    append_le32(s, 1);
    s.append(reinterpret_cast<const char*>(fmtid.data()), fmtid.size());
    // The section starts after the 28 bytes above, the 16-byte format id and this 4-byte offset,
    // 48 in all.
    append_le32(s, 48);
    return s + section;
}

// Reads the first section only and does not compare its format id.
bool parse_property_set(const std::string& data, Properties* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    if (n < 48 || get_le16(p) != 0xFFFE || get_le32(p + 24) < 1)
        return false;
    const uint32_t at = get_le32(p + 44);
    // Subtracting after the first test avoids the wrap that at + 8 could have near the top of 32
    // bits.
    if (at > n || n - at < 8)
        return false;
    const uint8_t* sec = p + at;
    const uint32_t size = get_le32(sec);
    const uint32_t count = get_le32(sec + 4);
    if (size < 8 || size > n - at || count > (size - 8) / 8)
        return false;
    // A repeated id keeps its last value. When a later entry is malformed, the entries before it
    // are already in the output, so callers must not use it after false.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = get_le32(sec + 8 + 8 * i);
        const uint32_t off = get_le32(sec + 12 + 8 * i);
        if (off > size || size - off < 4)
            return false;
        const uint8_t* v = sec + off;
        const uint32_t room = size - off - 4;
        Value val;
        val.type = get_le16(v);
        switch (val.type) {
        case kVtI4:
        case kVtUi4:
            if (room < 4)
                return false;
            val.u = get_le32(v + 4);
            break;
        case kVtR4: {
            if (room < 4)
                return false;
            const uint32_t bits = get_le32(v + 4);
            std::memcpy(&val.f, &bits, 4);
            break;
        }
        case kVtBlob: {
            if (room < 4)
                return false;
            const uint32_t len = get_le32(v + 4);
            if (len > room - 4)
                return false;
            val.bytes.assign(reinterpret_cast<const char*>(v + 8), len);
            break;
        }
        case kVtVectorUi4: {
            if (room < 4)
                return false;
            const uint32_t len = get_le32(v + 4);
            // Dividing the room, rather than multiplying the length by 4, keeps a huge length from
            // wrapping past the check.
            if (len > (room - 4) / 4)
                return false;
            for (uint32_t k = 0; k < len; ++k)
                val.v.push_back(get_le32(v + 8 + 4 * k));
            break;
        }
        default:
            continue; // types this reader does not need
        }
        (*out)[id] = std::move(val);
    }
    return true;
}

} // namespace orvl::imagekit::fpx
