// The send request, its recipient items, names and the status texts.
#include "internal.h"

#include "corekit/intlist.h"
#include "osglue/sysmem.h"

#include <cstring>

namespace orvl::dispatchfax {

namespace {

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string cut(const std::string& text, std::size_t bytes) {
    // The result is counted in bytes, not characters, so text that already fits comes back
    // unchanged.
    if (text.size() <= bytes)
        return text;
    std::size_t n = bytes;
    // A UTF-8 continuation byte has 10 as its top bits, so n moves back while the first dropped
    // byte belongs to a character begun earlier. With a limit of 4, "abcé" is 5 bytes and text[4]
    // is the second byte of é, so n becomes 3 and "abc" is left.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

// A record's character array may be filled to its end with no terminator, so the length is bounded
// by the array size.
std::string field(const char* p, std::size_t size) {
    return std::string(p, strnlen(p, size));
}

const char* const kStatusTexts[] = {
    "",
    "",
    "Invalid parameter.",
    "Error allocating memory. Please close one or more of your Windows applications and try "
    "again.",
    "Not enough resources available to perform the requested operation. Please close one or "
    "more Windows applications and try again.",
    "This feature has not yet been implemented.",
    "Internal database fault. If this problem continues, please report this error to your "
    "Orvella administrator.",
    "General database fault. If this problem continues, please report this error to your "
    "Orvella administrator.",
    "No recipients were found for this fax.",
    "Error processing document. Could not send this fax.",
    "Could not deliver fax to one or more of the recipients.",
    "Error generating coverpage. Could not send this fax.",
    "An error occurred with the cover page engine. Could not send this fax.",
    "Error expanding group. Could not send this fax.",
    "This individual already exists. Duplicate entries are not allowed.",
};

} // namespace

// size must be at least 1, since size - 1 would wrap at 0. The cut leaves at least one zero byte
// at the end, and the memset before the copy clears whatever the tail held.
void CopyField(char* out, std::size_t size, const std::string& text) {
    const std::string t = cut(text, size - 1);
    std::memset(out, 0, size);
    std::memcpy(out, t.data(), t.size());
}

// The type tag marks the block as a request; AddRecipient and YSFreeSendInfo refuse one without
// it. The result is null when the allocation fails, and otherwise belongs to the caller until
// YSFreeSendInfo.
SendInfo* NewSendInfo() {
    auto* info = static_cast<SendInfo*>(MemGlobalAlloc(int(sizeof(SendInfo))));
    if (info)
        info->type = SENDINFO_TYPE;
    return info;
}

// The new item belongs to the request and is freed with it, so the caller must not free the
// returned pointer.
SendRecipient* AddRecipient(SendInfo* info, std::uint16_t kind, std::uint32_t object_id,
                            const DsaContactRecord* record) {
    if (!info || info->type != SENDINFO_TYPE)
        return nullptr;
    auto* r = static_cast<SendRecipient*>(MemGlobalAlloc(int(sizeof(SendRecipient))));
    if (!r)
        return nullptr;
    r->kind = kind;
    r->object_id = object_id;
    if (record)
        r->record = *record;
    LinkToList(&info->recipients, r, 1);
    return r;
}

std::string DisplayName(const DsaContactRecord& c) {
    std::string name = field(c.first_name, sizeof c.first_name);
    const std::string last = field(c.last_name, sizeof c.last_name);
    if (!last.empty()) {
        if (!name.empty())
            name += ' ';
        name += last;
    }
    return name;
}

std::string RecipientName(const std::string& display) {
    return cut(display, 47);
}

// A name of 48 bytes or more ends up with at most 43 + 3 = 46 bytes, less if the cut falls inside
// a character.
std::string ShortName(const std::string& display) {
    if (display.size() < 48)
        return display;
    return cut(display, 43) + "...";
}

// The code is the index into kStatusTexts, so the table must keep the order of the codes. A code
// past its end gets the document error text.
std::string StatusText(std::uint16_t code) {
    if (code < sizeof kStatusTexts / sizeof *kStatusTexts)
        return kStatusTexts[code];
    return kStatusTexts[YSERR_DOCUMENT];
}

std::string Caption() {
    return "Orvella Send Fax";
}

// "out/fax.tif" gives "out/fax.fil". In "a.b/fax" the separator stops the search before the
// folder's dot, which gives "a.b/fax.fil".
std::string FillFileName(const std::string& output) {
    // Search back for a dot or a folder separator; a dot that is not the
    // first character starts the extension.
    for (std::size_t i = output.size(); i-- > 0;) {
        const char c = output[i];
        if (c == '/' || c == '\\')
            break;
        if (c == '.') {
            if (i == 0)
                break;
            return output.substr(0, i + 1) + "fil";
        }
    }
    return output + ".fil";
}

} // namespace orvl::dispatchfax

// The loop takes the head until the list is empty, so it relies on UnlinkFromList moving
// info->recipients on, and each item is unlinked before its memory goes.
std::uint16_t YSFreeSendInfo(SendInfo* info) {
    if (!info || info->type != SENDINFO_TYPE)
        return YSERR_INVALID_PARAMETER;
    info->type = 0;
    while (SendRecipient* r = info->recipients) {
        UnlinkFromList(r);
        MemGlobalFree(r);
    }
    MemGlobalFree(info);
    return YSERR_OK;
}
