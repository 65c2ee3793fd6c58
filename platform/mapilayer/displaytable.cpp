// Display tables for details pages.
#include "mapilayer/displaytable.h"

#include "mapilayer/guarded.h"

namespace orvl::mapilayer {

namespace {

// Lowest byte first whatever the machine's own order: 0x3001001E becomes the bytes 1E 00 01 30.
std::string le32(ULONG v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Needs four bytes from position at; the caller checks the length. The cast through uint8_t stops
// a byte of 0x80 or more from being sign-extended and filling the higher bits.
ULONG read_le32(const std::string& s, size_t at) {
    ULONG v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<ULONG>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

} // namespace

// Returns false and leaves the outputs alone when the two numbers are incomplete. Exactly 8 bytes
// is valid and gives an empty filter.
bool read_control_structure(const std::string& bytes, ULONG* tag, ULONG* limit,
                            std::string* filter) {
    if (bytes.size() < 8)
        return false;
    *tag = read_le32(bytes, 0);
    *limit = read_le32(bytes, 4);
    *filter = bytes.substr(8);
    return true;
}

SCODE BuildDisplayTable(const MemoryRoutines& m, ULONG dialog, const std::string& title,
                        const std::vector<DisplayControl>& controls, MAPITable** out) {
    *out = nullptr;
    return guarded([&] {
        // Laid out like an SPropTagArray, a count followed by that many tags, so the leading 5
        // must change along with the list.
        const ULONG cols[] = {5,
                              PR_CONTROL_ID,
                              PR_CONTROL_TYPE,
                              PR_CONTROL_FLAGS,
                              PR_DISPLAY_NAME,
                              PR_CONTROL_STRUCTURE};
        Ref<TableData> data;
        // PR_CONTROL_ID is the index column, by which MAPI tells rows apart, so the dialog number
        // and the items should all differ.
        if (SCODE s = CreateTable(IID_IMAPITableData, m, TBLTYPE_DYNAMIC, PR_CONTROL_ID,
                                  reinterpret_cast<const SPropTagArray*>(cols), data.out());
            s != S_OK)
            return s;
        // Goes in before the controls so that the page leads. Its structure is two zero numbers, 8
        // bytes, which read_control_structure accepts.
        data->modify_row({Prop::binary(PR_CONTROL_ID, le32(dialog)),
                          Prop::number(PR_CONTROL_TYPE, DTCT_PAGE),
                          Prop::number(PR_CONTROL_FLAGS, 0), Prop::text(PR_DISPLAY_NAME, title),
                          Prop::binary(PR_CONTROL_STRUCTURE, le32(0) + le32(0))});
        for (const DisplayControl& c : controls)
            data->modify_row(
                {Prop::binary(PR_CONTROL_ID, le32(c.item)), Prop::number(PR_CONTROL_TYPE, c.kind),
                 Prop::number(PR_CONTROL_FLAGS, c.flags), Prop::text(PR_DISPLAY_NAME, c.label),
                 Prop::binary(PR_CONTROL_STRUCTURE, le32(c.prop_tag) + le32(c.limit) + c.filter)});
        return data->HrGetView(nullptr, out);
    });
}

} // namespace orvl::mapilayer
