// The MAPI-shaped records handed between a provider and its caller: GUIDs,
// property values, tag arrays, rows, restrictions, address lists,
// notifications. Buffers holding them come from the memory routines.
#pragma once

#include "mapilayer/mapidefs.h"

#include <cstddef>
#include <cstring>

namespace orvl::mapilayer {

// Defines the plain records that carry properties, rows, restrictions, address lists and
// notifications across the provider boundary. They own nothing: lengths sit beside raw pointers,
// and whoever allocated the buffers has to free them. A tag or kind field decides which union
// member is valid, as ulPropTag does for Value and rt for res. Records ending in a one-element
// array are allocated longer than declared, with the size helpers giving the bytes for n elements.
struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
// Comparing raw memory works because the fields fill the struct without padding: 4 + 2 + 2 + 8 =
// 16 bytes.
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Interface identifiers (MAPI's published numbers) and property sets.
constexpr GUID mapi_guid(uint32_t d1) {
    // Only the first field varies. 0x00020301, for example, gives
    // 00020301-0000-0000-C000-000000000046.
    return GUID{d1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}
inline constexpr GUID IID_IUnknown = mapi_guid(0x00000000);
inline constexpr GUID IID_IMAPITable = mapi_guid(0x00020301);
inline constexpr GUID IID_IMAPIAdviseSink = mapi_guid(0x00020302);
inline constexpr GUID IID_IMAPIProp = mapi_guid(0x00020303);
inline constexpr GUID IID_IProfSect = mapi_guid(0x00020304);
inline constexpr GUID IID_IMailUser = mapi_guid(0x0002030A);
inline constexpr GUID IID_IMAPIContainer = mapi_guid(0x0002030B);
inline constexpr GUID IID_IABContainer = mapi_guid(0x0002030D);
inline constexpr GUID IID_IDistList = mapi_guid(0x0002030E);
inline constexpr GUID IID_IABProvider = mapi_guid(0x00020311);
inline constexpr GUID IID_IABLogon = mapi_guid(0x00020314);
inline constexpr GUID IID_IMAPITableData = mapi_guid(0x00020316);
inline constexpr GUID IID_IMAPIControl = mapi_guid(0x0002031B);
inline constexpr GUID IID_IMAPIStatus = mapi_guid(0x0002031E);
inline constexpr GUID PS_MAPI = mapi_guid(0x00020328);
inline constexpr GUID PS_PUBLIC_STRINGS = mapi_guid(0x00020329);

struct SBinary {
    ULONG cb;
    BYTE* lpb;
};

struct SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
};

// Holds no hint of which member is set; the type part of the tag in the surrounding SPropValue
// decides, and reading another member gives meaningless data.
union PropValueData {
    LONG l;
    uint16_t b;
    int64_t li;
    char* lpszA; // PT_STRING8 and PT_UNICODE (UTF-8)
    SBinary bin;
    GUID* lpguid;
    SCODE err;
    LONG x; // PT_NULL, PT_OBJECT, PT_UNSPECIFIED
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueData Value;
};

// A tag array: count followed by the tags.
struct SPropTagArray {
    ULONG cValues;
    // The first of cValues tags; the others follow directly in the same block, so copying the
    // struct by value loses all but this one.
    ULONG aulPropTag[1];
};
// With 4-byte ULONGs, 3 tags need 4 + 3 * 4 = 16 bytes. For 0 the room of one tag is kept, giving
// 8, so the block is never smaller than the declared struct.
inline constexpr size_t tag_array_size(ULONG n) {
    return offsetof(SPropTagArray, aulPropTag) + sizeof(ULONG) * (n ? n : 1);
}

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    // Points to a separate array of cValues values, unlike the rows of a row set, which lie inside
    // the set's own block.
    SPropValue* lpProps;
};

struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
inline constexpr size_t row_set_size(ULONG n) {
    return offsetof(SRowSet, aRow) + sizeof(SRow) * (n ? n : 1);
}

// An address list has the row set's layout.
using ADRENTRY = SRow;
using ADRLIST = SRowSet;
inline constexpr size_t adr_list_size(ULONG n) {
    return row_set_size(n);
}

struct FlagList {
    ULONG cFlags;
    ULONG ulFlag[1];
};

struct SPropProblem {
    // The position of the failed value in the array the caller passed in.
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};
struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};
inline constexpr size_t problem_array_size(ULONG n) {
    return offsetof(SPropProblemArray, aProblem) + sizeof(SPropProblem) * (n ? n : 1);
}

struct SSortOrder {
    ULONG ulPropTag;
    ULONG ulOrder;
};
// TableView reads just cSorts and aSort; the two category counts have no effect there.
struct SSortOrderSet {
    ULONG cSorts;
    ULONG cCategories;
    ULONG cExpanded;
    SSortOrder aSort[1];
};

struct SRestriction;
// lpRes points to an array of cRes restrictions, which may in turn contain others.
struct SAndRestriction {
    ULONG cRes;
    SRestriction* lpRes;
};
struct SNotRestriction {
    ULONG ulReserved;
    SRestriction* lpRes;
};
struct SContentRestriction {
    ULONG ulFuzzyLevel;
    // Names the property to look up in the row; evaluate takes the tag from here and not from
    // lpProp, which supplies the value to compare with.
    ULONG ulPropTag;
    SPropValue* lpProp;
};
struct SPropertyRestriction {
    ULONG relop;
    ULONG ulPropTag;
    SPropValue* lpProp;
};
// A tree node whose rt selects the union member. AND and OR share one layout, which lets evaluate
// read both through resAnd.
struct SRestriction {
    ULONG rt;
    union {
        SAndRestriction resAnd;
        SAndRestriction resOr;
        SNotRestriction resNot;
        SContentRestriction resContent;
        SPropertyRestriction resProperty;
    } res;
};

struct MAPINAMEID {
    GUID* lpguid;
    // Decides whether Kind holds the number lID or the name lpwstrName.
    ULONG ulKind;
    union {
        LONG lID;
        char* lpwstrName; // UTF-8
    } Kind;
};

struct MAPIERROR {
    ULONG ulVersion;
    char* lpszError;
    char* lpszComponent;
    ULONG ulLowLevelError;
    ULONG ulContext;
};

// An object notification (the only kind this layer carries).
struct OBJECT_NOTIFICATION {
    ULONG cbEntryID;
    BYTE* lpEntryID;
    ULONG ulObjType;
    ULONG cbParentID;
    BYTE* lpParentID;
};
struct NOTIFICATION {
    ULONG ulEventType;
    ULONG ulAlignPad;
    OBJECT_NOTIFICATION obj;
};

} // namespace orvl::mapilayer
