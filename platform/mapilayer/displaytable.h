// Display tables (MAPI's BuildDisplayTable): one row per control of a
// details page, the page itself first, handed out as a table view.
#pragma once

#include "mapilayer/tabledata.h"

#include <string>
#include <vector>

namespace orvl::mapilayer {

inline constexpr ULONG PR_CONTROL_TYPE = 0x3F000003;
inline constexpr ULONG PR_CONTROL_FLAGS = 0x3F010003;
inline constexpr ULONG PR_CONTROL_STRUCTURE = 0x3F020102;
inline constexpr ULONG PR_CONTROL_ID = 0x3F070102;

// Control kinds and flags.
inline constexpr ULONG DTCT_LABEL = 0;
inline constexpr ULONG DTCT_EDIT = 1;
inline constexpr ULONG DTCT_LBX = 2;
inline constexpr ULONG DTCT_CHECKBOX = 5;
inline constexpr ULONG DTCT_GROUPBOX = 6;
inline constexpr ULONG DTCT_BUTTON = 7;
inline constexpr ULONG DTCT_PAGE = 8;
inline constexpr ULONG DTCT_RADIOBUTTON = 9;
inline constexpr ULONG DT_EDITABLE = 0x2;
inline constexpr ULONG DT_REQUIRED = 0x4;
inline constexpr ULONG DT_SET_IMMEDIATE = 0x8;

struct DisplayControl {
    ULONG kind = DTCT_EDIT;
    ULONG flags = 0;
    ULONG item = 0;    // the dialog's control number
    std::string label; // its label text
    ULONG prop_tag = 0;
    ULONG limit = 0;    // longest text; a radio button's value
    std::string filter; // accepted characters ("*" any)
};

// The page's rows: PR_CONTROL_TYPE, PR_CONTROL_FLAGS, PR_CONTROL_ID (the
// item number, 4 bytes little-endian), PR_DISPLAY_NAME (the label) and
// PR_CONTROL_STRUCTURE (property tag, limit, both 4 bytes little-endian,
// then the filter text).
SCODE BuildDisplayTable(const MemoryRoutines& m, ULONG dialog, const std::string& title,
                        const std::vector<DisplayControl>& controls, MAPITable** out);

// Reads a row's control structure back.
bool read_control_structure(const std::string& bytes, ULONG* tag, ULONG* limit,
                            std::string* filter);

} // namespace orvl::mapilayer
