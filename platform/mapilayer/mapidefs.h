// The numbers of the MAPI-shaped layer: result codes, property types and
// tags, object and display types and flags, with MAPI's published values.
#pragma once

#include <cstdint>

namespace orvl::mapilayer {

using ULONG = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using BYTE = uint8_t;

// The cast keeps the bit pattern, so codes with the top bit set become negative: 0x80070057 turns
// into -2147024809.
constexpr SCODE mapi_code(uint32_t v) {
    return static_cast<SCODE>(v);
}

// Result codes.
inline constexpr SCODE S_OK = 0;
inline constexpr SCODE MAPI_E_CALL_FAILED = mapi_code(0x80004005);
inline constexpr SCODE MAPI_E_NOT_ENOUGH_MEMORY = mapi_code(0x8007000E);
inline constexpr SCODE MAPI_E_INVALID_PARAMETER = mapi_code(0x80070057);
inline constexpr SCODE MAPI_E_INTERFACE_NOT_SUPPORTED = mapi_code(0x80004002);
inline constexpr SCODE MAPI_E_NO_ACCESS = mapi_code(0x80070005);
inline constexpr SCODE MAPI_E_NO_SUPPORT = mapi_code(0x80040102);
inline constexpr SCODE MAPI_E_BAD_CHARWIDTH = mapi_code(0x80040103);
inline constexpr SCODE MAPI_E_STRING_TOO_LONG = mapi_code(0x80040105);
inline constexpr SCODE MAPI_E_UNKNOWN_FLAGS = mapi_code(0x80040106);
inline constexpr SCODE MAPI_E_INVALID_ENTRYID = mapi_code(0x80040107);
inline constexpr SCODE MAPI_E_INVALID_OBJECT = mapi_code(0x80040108);
inline constexpr SCODE MAPI_E_NOT_ENOUGH_RESOURCES = mapi_code(0x8004010E);
inline constexpr SCODE MAPI_E_NOT_FOUND = mapi_code(0x8004010F);
inline constexpr SCODE MAPI_E_VERSION = mapi_code(0x80040110);
inline constexpr SCODE MAPI_E_LOGON_FAILED = mapi_code(0x80040111);
inline constexpr SCODE MAPI_E_USER_CANCEL = mapi_code(0x80040113);
inline constexpr SCODE MAPI_E_TOO_COMPLEX = mapi_code(0x80040117);
inline constexpr SCODE MAPI_E_BAD_COLUMN = mapi_code(0x80040118);
inline constexpr SCODE MAPI_E_FAILONEPROVIDER = mapi_code(0x8004011D);
inline constexpr SCODE MAPI_E_UNKNOWN_ENTRYID = mapi_code(0x80040201);
inline constexpr SCODE MAPI_E_NOT_INITIALIZED = mapi_code(0x80040605);
inline constexpr SCODE MAPI_E_AMBIGUOUS_RECIP = mapi_code(0x80040700);
// The two MAPI_W_ codes have the top bit clear and stay positive, so they are neither S_OK nor
// failures.
inline constexpr SCODE MAPI_W_ERRORS_RETURNED = mapi_code(0x00040380);
inline constexpr SCODE MAPI_W_PARTIAL_COMPLETION = mapi_code(0x00040680);

// Tests the sign only. MAPI_W_ERRORS_RETURNED is 263040 and gives false, while a comparison with
// S_OK would treat it as an error.
constexpr bool FAILED(SCODE s) {
    return s < 0;
}

// Property types.
inline constexpr ULONG PT_UNSPECIFIED = 0x0000;
inline constexpr ULONG PT_NULL = 0x0001;
inline constexpr ULONG PT_LONG = 0x0003;
// In MAPI a property that could not be delivered comes back with this type and a result code as
// its value, so check the type before using a value.
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
// In MAPI an object property is opened through an interface and not read as a plain value.
inline constexpr ULONG PT_OBJECT = 0x000D;
inline constexpr ULONG PT_I8 = 0x0014;
inline constexpr ULONG PT_SYSTIME = 0x0040; // a FILETIME in Value.li
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F; // held as UTF-8 text in this layer
inline constexpr ULONG PT_CLSID = 0x0048;
inline constexpr ULONG PT_BINARY = 0x0102;

// The type comes first in the arguments but lands in the low half: type 0x001E with id 0x3001
// gives 0x3001001E. A type wider than 16 bits would spill into the id.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) {
    return (id << 16) | type;
}
// Masks off the id, so 0x3001001E gives 0x001E, which is PT_STRING8.
constexpr ULONG PROP_TYPE(ULONG tag) {
    return tag & 0xFFFF;
}
// ULONG is unsigned, so the shift brings in zeros even for ids of 0x8000 and above.
constexpr ULONG PROP_ID(ULONG tag) {
    return tag >> 16;
}
// Keeps the id and swaps the type: PR_DISPLAY_NAME with PT_UNICODE becomes 0x3001001F. The new
// type is not masked, so it must fit in 16 bits.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) {
    return (tag & 0xFFFF0000u) | type;
}

// Property tags.
inline constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
// The last four hex digits of each tag are one of the types above: 0003 a number, 000B a boolean,
// 000D an object, 001E text and 0102 binary. They must agree with the value stored under the tag.
inline constexpr ULONG PR_ACCESS = 0x0FF40003;
inline constexpr ULONG PR_INSTANCE_KEY = 0x0FF60102;
inline constexpr ULONG PR_ACCESS_LEVEL = 0x0FF70003;
inline constexpr ULONG PR_MAPPING_SIGNATURE = 0x0FF80102;
inline constexpr ULONG PR_RECORD_KEY = 0x0FF90102;
inline constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr ULONG PR_ENTRYID = 0x0FFF0102;
inline constexpr ULONG PR_ROWID = 0x30000003;
inline constexpr ULONG PR_DISPLAY_NAME = 0x3001001E;
inline constexpr ULONG PR_ADDRTYPE = 0x3002001E;
inline constexpr ULONG PR_EMAIL_ADDRESS = 0x3003001E;
inline constexpr ULONG PR_COMMENT = 0x3004001E;
inline constexpr ULONG PR_DEPTH = 0x30050003;
inline constexpr ULONG PR_PROVIDER_DISPLAY = 0x3006001E;
inline constexpr ULONG PR_RESOURCE_FLAGS = 0x30090003;
inline constexpr ULONG PR_PROVIDER_DLL_NAME = 0x300A001E;
inline constexpr ULONG PR_SEARCH_KEY = 0x300B0102;
inline constexpr ULONG PR_CONTAINER_FLAGS = 0x36000003;
inline constexpr ULONG PR_CONTENT_COUNT = 0x36020003;
inline constexpr ULONG PR_CREATE_TEMPLATES = 0x3604000D;
inline constexpr ULONG PR_DETAILS_TABLE = 0x3605000D;
inline constexpr ULONG PR_SEARCH = 0x3607000D;
inline constexpr ULONG PR_SELECTABLE = 0x3609000B;
inline constexpr ULONG PR_CONTAINER_HIERARCHY = 0x360E000D;
inline constexpr ULONG PR_CONTAINER_CONTENTS = 0x360F000D;
inline constexpr ULONG PR_DEF_CREATE_DL = 0x36110102;
inline constexpr ULONG PR_DEF_CREATE_MAILUSER = 0x36120102;
inline constexpr ULONG PR_AB_PROVIDER_ID = 0x36150102;
inline constexpr ULONG PR_DISPLAY_TYPE = 0x39000003;
inline constexpr ULONG PR_7BIT_DISPLAY_NAME = 0x39FF001E;
inline constexpr ULONG PR_ACCOUNT = 0x3A00001E;
inline constexpr ULONG PR_BUSINESS_TELEPHONE_NUMBER = 0x3A08001E;
inline constexpr ULONG PR_COMPANY_NAME = 0x3A16001E;
inline constexpr ULONG PR_TITLE = 0x3A17001E;
inline constexpr ULONG PR_OFFICE_LOCATION = 0x3A19001E;
inline constexpr ULONG PR_TRANSMITABLE_DISPLAY_NAME = 0x3A20001E;
inline constexpr ULONG PR_PRIMARY_FAX_NUMBER = 0x3A23001E;
inline constexpr ULONG PR_SEND_RICH_INFO = 0x3A40000B;
inline constexpr ULONG PR_IDENTITY_DISPLAY = 0x3E00001E;
inline constexpr ULONG PR_IDENTITY_ENTRYID = 0x3E010102;
inline constexpr ULONG PR_RESOURCE_METHODS = 0x3E020003;
inline constexpr ULONG PR_RESOURCE_TYPE = 0x3E030003;
inline constexpr ULONG PR_STATUS_CODE = 0x3E040003;
inline constexpr ULONG PR_IDENTITY_SEARCH_KEY = 0x3E050102;
inline constexpr ULONG PR_STATUS_STRING = 0x3E08001E;
inline constexpr ULONG PR_INITIAL_DETAILS_PANE = 0x3F080003;

// Object types.
inline constexpr ULONG MAPI_ABCONT = 4;
// Object types and the display types below are separate numberings: a mail user is 6 here but 0
// there, so the two must not be compared.
inline constexpr ULONG MAPI_MAILUSER = 6;
inline constexpr ULONG MAPI_DISTLIST = 8;
inline constexpr ULONG MAPI_PROFSECT = 9;
inline constexpr ULONG MAPI_STATUS = 10;

// Display types.
inline constexpr ULONG DT_MAILUSER = 0;
// Zero is a real display type, so an unset number reads as a mail user.
inline constexpr ULONG DT_DISTLIST = 1;
inline constexpr ULONG DT_GLOBAL = 0x20000;
inline constexpr ULONG DT_NOT_SPECIFIC = 0x50000;

// Call flags.
inline constexpr ULONG MAPI_MODIFY = 0x1;
inline constexpr ULONG MAPI_CREATE = 0x2;
inline constexpr ULONG MAPI_ASSOCIATED = 0x40;
// Takes the top bit, which fits because flags are unsigned 32-bit numbers.
inline constexpr ULONG MAPI_UNICODE = 0x80000000;
// Flag values repeat between calls: 0x1 is also MAPI_MODIFY and MAPI_ACCESS_MODIFY, and 0x2 has
// several names too. A flag has meaning only together with the call or property it belongs to.
inline constexpr ULONG MAPI_NO_STRINGS = 0x1;
inline constexpr ULONG MAPI_NO_IDS = 0x2;
inline constexpr ULONG MAPI_ACCESS_MODIFY = 0x1;
inline constexpr ULONG MAPI_ACCESS_READ = 0x2;
inline constexpr ULONG MAPI_ACCESS_DELETE = 0x4;
inline constexpr ULONG TBL_BATCH = 0x2;
// A value and not a bit, so compare for equality; masking with 0 could never match.
inline constexpr ULONG MAPI_ENABLED = 0;
inline constexpr ULONG STATUS_AVAILABLE = 1;
inline constexpr ULONG MAPI_AB_PROVIDER = 35;
inline constexpr ULONG MAPI_TO = 1;

// Container flags.
inline constexpr ULONG AB_RECIPIENTS = 1;
// Container flags are single bits and combine: AB_RECIPIENTS with AB_UNMODIFIABLE is 9.
inline constexpr ULONG AB_SUBCONTAINERS = 2;
inline constexpr ULONG AB_MODIFIABLE = 4;
inline constexpr ULONG AB_UNMODIFIABLE = 8;

// Address dialog flags.
inline constexpr ULONG DIALOG_MODAL = 0x1;
inline constexpr ULONG AB_SELECTONLY = 0x10;
inline constexpr ULONG AB_RESOLVE = 0x20;

// Resolution states of an address entry.
inline constexpr ULONG MAPI_UNRESOLVED = 0;
// The three states are plain values that exclude each other, so compare them and do not mask.
inline constexpr ULONG MAPI_AMBIGUOUS = 1;
inline constexpr ULONG MAPI_RESOLVED = 2;

// Notification events.
inline constexpr ULONG fnevObjectCreated = 0x4;
// Events are single bits, so one mask can cover several: created, deleted and modified together
// are 0x1C.
inline constexpr ULONG fnevObjectDeleted = 0x8;
inline constexpr ULONG fnevObjectModified = 0x10;

// Restrictions.
inline constexpr ULONG RES_AND = 0;
inline constexpr ULONG RES_OR = 1;
inline constexpr ULONG RES_NOT = 2;
inline constexpr ULONG RES_CONTENT = 3;
inline constexpr ULONG RES_PROPERTY = 4;
inline constexpr ULONG FL_FULLSTRING = 0;
inline constexpr ULONG FL_SUBSTRING = 1;
inline constexpr ULONG FL_PREFIX = 2;
// Sits above the match kinds so that it can be added to one of them: FL_PREFIX without regard to
// case is 0x10002. Mask it off before comparing the kind, since FL_FULLSTRING is 0 and has no bit
// to test.
inline constexpr ULONG FL_IGNORECASE = 0x10000;
// The six operators are consecutive values, not bits, so a comparison uses exactly one.
inline constexpr ULONG RELOP_LT = 0;
inline constexpr ULONG RELOP_LE = 1;
inline constexpr ULONG RELOP_GT = 2;
inline constexpr ULONG RELOP_GE = 3;
inline constexpr ULONG RELOP_EQ = 4;
inline constexpr ULONG RELOP_NE = 5;

// Table positions and sort order.
inline constexpr ULONG BOOKMARK_BEGINNING = 0;
inline constexpr ULONG BOOKMARK_CURRENT = 1;
inline constexpr ULONG BOOKMARK_END = 2;
// Ascending is 0, so a zeroed sort order means ascending.
inline constexpr ULONG TABLE_SORT_ASCEND = 0;
inline constexpr ULONG TABLE_SORT_DESCEND = 1;
inline constexpr ULONG TBLTYPE_DYNAMIC = 2;

// Named-property kinds.
inline constexpr ULONG MNID_ID = 0;
// Tells whether a property name is held as text or, with MNID_ID, as a number, so check the kind
// before reading either.
inline constexpr ULONG MNID_STRING = 1;

// Deepest restriction a table evaluates; deeper ones are MAPI_E_TOO_COMPLEX.
inline constexpr int kMaxRestrictionDepth = 32;

} // namespace orvl::mapilayer
