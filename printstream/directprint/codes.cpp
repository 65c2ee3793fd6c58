// Status mapping of client API results and job codes.
#include "directprint/codes.h"

#include "directprint/dplog.h"

#include <iterator>

namespace orvl::directprint {
namespace {

// Translates numeric results into direct-print status codes by linear search through constant
// tables whose rows pair a code with its log name and status. One table serves client API results,
// the other the job codes a device reports; both lookups log the name they find and fall back to
// status 2 for a code that has no row. Nothing here keeps state, so the functions depend only on
// their argument and the current log level.
struct Named {
    uint32_t code;
    const char* name;
    uint32_t status;
};

// Rows are found by code, not by position. Many results share one status: 5, 12, 32 and 34 all
// become 5 (DP_CANNOT_CONNECT). Only code 0 has status 0, so a nonzero result never maps to
// success.
constexpr Named kDsa[] = {{0, "OK", 0},
                          {1, "DSAERR_INVALID_PARAMETER", 6},
                          {2, "DSAERR_CANNOT_INITIALIZE", 5},
                          {3, "DSAERR_NOT_INITIALIZED", 2},
                          {4, "DSAERR_ALREADY_INITIALIZED", 2},
                          {5, "DSAERR_CANNOT_CONNECT", 5},
                          {6, "DSAERR_CONNECTION_TERMINATED", 4},
                          {7, "DSAERR_OUT_OF_MEMORY", 10},
                          {8, "DSAERR_OUT_OF_RESOURCES", 10},
                          {9, "DSAERR_NOT_IMPLEMENTED", 12},
                          {10, "DSAERR_INTERNAL_FAULT", 2},
                          {11, "DSAERR_GENERAL_FAULT", 2},
                          {12, "DSAERR_NOT_LOGGED_IN", 5},
                          {13, "DSAERR_ALREADY_LOGGED_IN", 2},
                          {14, "DSAERR_UNDERRUN", 2},
                          {15, "DSAERR_OVERRUN", 2},
                          {16, "DSAERR_PAGE_CONTEXT_FAULT", 2},
                          {17, "DSAERR_GIVEN_NAME_IN_USE", 2},
                          {18, "DSAERR_DATABASE_FAULT", 2},
                          {19, "DSAERR_NOT_TEMP_DOCUMENT", 2},
                          {20, "DSAERR_CATALOG_FAULT", 2},
                          {21, "DSAERR_TIMEOUT", 4},
                          {22, "DSAERR_PERMISSION_DENIED", 2},
                          {23, "DSAERR_NOT_IMPORT_DOCUMENT", 2},
                          {24, "DSAERR_NOT_EXPORT_DOCUMENT", 2},
                          {25, "DSAERR_NOS_FAULT", 2},
                          {26, "DSAERR_NOS_END_OF_LIST", 2},
                          {27, "DSAERR_NO_JOB_DATA", 2},
                          {28, "DSAERR_EVENT_FAULT", 2},
                          {29, "DSAERR_TOO_MANY_USERS", 2},
                          {30, "DSAERR_FILE_FAULT", 2},
                          {31, "DSAERR_NO_NOS_SERVERS", 2},
                          {32, "DSAERR_COMMUNICATION_LOST", 5},
                          {33, "DSAERR_SAME_USER", 2},
                          {34, "DSAERR_DEVICE_NOT_CONNECTED", 5}};

// The codes have gaps, so a lookup has to compare rather than index. As above, only code 0 gives
// status 0; 0x4015, for example, becomes 15 (DP_PAPER_JAM).
constexpr Named kJob[] = {{0, "OVJ_OK", 0},
                          {1, "OVJERR_GENERAL_FAULT", 2},
                          {4, "OVJERR_INTERNAL_FAULT", 2},
                          {5, "OVJERR_INVALID_PARAMETER", 6},
                          {6, "OVJERR_FUNC_NOT_RECOGNIZED", 2},
                          {7, "OVJERR_FUNC_NOT_SUPPORTED", 12},
                          {8, "OVJERR_JOB_MALFORMED", 7},
                          {10, "OVJERR_ABORT", 2},
                          {18, "OVJERR_DOOR_OPEN_OR_NO_CART", 14},
                          {22, "OVJERR_WRONG_PAPER_SIZE", 2},
                          {23, "OVJERR_CASSETTE_ERROR", 2},
                          {33, "OVJERR_PAGE_TOO_LARGE", 2},
                          {0x4013, "OVJERR_NO_PAPER", 1},
                          {0x4015, "OVJERR_PAPER_JAM", 15},
                          {0x4018, "OVJERR_GENERAL_PRINT_FAULT", 2},
                          {0x8002, "OVJERR_OUT_OF_MEMORY", 10},
                          {0x8003, "OVJERR_OUT_OF_RESOURCES", 10},
                          {0x8009, "OVJERR_BUSY", 17},
                          {0x800B, "OVJERR_DEVICE_ERROR", 3},
                          {0x800F, "OVJERR_DEVICE_NOT_FOUND", 3}};

} // namespace

uint32_t MapDsaResult(const char* call, uint32_t result) {
    for (const Named& n : kDsa)
        if (n.code == result) {
            // Failures are logged from level 1 on, successes only from level 3. The line itself
            // goes out at level 1, so this test alone decides whether a success shows up.
            if (DpLogLevel() > 2 || n.status != 0)
                DpLog(1, "%s returned: %s", call, n.name);
            return n.status;
        }
    // The cast to int matches %d; a result of 0xFFFFFFFF is logged as -1.
    DpLog(1, "%s returned: Unknown (%d)", call, int(result));
    return 2;
}

uint32_t MapJobCode(uint32_t code) {
    for (const Named& n : kJob)
        if (n.code == code) {
            // Same rule as in MapDsaResult: code 0 stays silent below level 3, while 0x8009 is
            // logged from level 1 and returns 17.
            if (DpLogLevel() > 2 || n.status != 0)
                DpLog(1, "%s", n.name);
            return n.status;
        }
    // A code in one of the table's gaps, such as 2 or 9, ends here and counts as a general
    // failure.
    DpLog(1, "Unexpected JobError 0x%lx", long(code));
    return 2;
}

const char* DeviceTypeName(uint32_t type) {
    static const struct {
        uint32_t type;
        const char* name;
    } kNames[] = {{0, "None"},    {1, "Unknown"}, {11, "XD-TA1"}, {12, "XD-TA3"},
                  {13, "XD-TA4"}, {14, "XD-RM"},  {15, "XD-SV1"}, {16, "XD-SV2"},
                  {17, "XD-HQ"},  {18, "XD-WE"},  {19, "XD-SVU"}};
    // Types 2 to 10 have no row and fall through to the text below. The result is a string literal
    // on every path, so callers can pass it to %s without a null check and must not free it.
    for (const auto& n : kNames)
        if (n.type == type)
            return n.name;
    return "(Error: Unexpected device type returned)";
}

} // namespace orvl::directprint
