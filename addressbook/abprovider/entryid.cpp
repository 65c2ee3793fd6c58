// The entry identifier's bytes, the UIDs and the provider's texts.
#include "abprovider/entryid.h"

#include <cstring>

namespace orvl::abprovider {

namespace {

// Writes the low byte first on any host and overwrites in place, so s must already hold at least
// at + 4 bytes.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Each byte is widened before shifting; as a promoted int, a top byte of 0x80 or more would shift
// into the sign bit.
uint32_t get32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Only the three integer fields are laid out low byte first; data1 0x01020304 begins 04 03 02 01.
std::string guid_bytes(const GUID& g) {
    std::string s(16, '\0');
    put32(s, 0, g.data1);
    s[4] = static_cast<char>(g.data2 & 0xFF);
    s[5] = static_cast<char>(g.data2 >> 8);
    s[6] = static_cast<char>(g.data3 & 0xFF);
    s[7] = static_cast<char>(g.data3 >> 8);
    std::memcpy(&s[8], g.data4, 8);
    return s;
}

std::string FaxABEntryId::bytes() const {
    std::string s(kEntryIdSize, '\0');
    put32(s, 0, flags);
    s.replace(4, 16, guid_bytes(kProviderUid));
    s[20] = static_cast<char>(version);
    s[21] = static_cast<char>(kind);
    // Bytes 22 and 23 keep their zero fill; ID_ROOT is stored here as FE FF FF FF.
    put32(s, 24, object_id);
    return s;
}

std::optional<FaxABEntryId> FaxABEntryId::parse(ULONG size, const BYTE* p) {
    // Must come first, since the reads below reach byte 27.
    if (size != kEntryIdSize || !p)
        return std::nullopt;
    if (std::memcmp(p + 4, guid_bytes(kProviderUid).data(), 16) != 0)
        return std::nullopt;
    // Flags are taken unchecked and bytes 22 and 23 ignored, so bytes() may not reproduce the
    // input exactly.
    FaxABEntryId id{get32(p), p[20], p[21], get32(p + 24)};
    if (id.version != 1 || id.kind < 3 || id.kind > 8)
        return std::nullopt;
    return id;
}

const char* resource_string(int id) {
    switch (id) {
    case 1:
        return "Orvella Fax Address";
    case 2:
        return "Orvella Fax Distribution List";
    case 3:
        return "Orvella Public Fax Address Book";
    case 4:
        return "Orvella Fax Address Book";
    default:
        return "";
    }
}

} // namespace orvl::abprovider
