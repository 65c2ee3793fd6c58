// What the fax jobs share: the activity information record and the detailed
// fax errors of the device.
#include "unitrelix/faxjob.h"

#include "corekit/byteorder.h"
#include <cstring>

namespace orvl::unitrelix {

namespace {

// A text field of the record: at most `field` bytes, cut at the first zero.
void field_text(const uint8_t* r, size_t at, size_t field, char* out, size_t out_size) {
    // Leaves room for the terminator, so a 10-byte field with no zero in it fills an 11-byte
    // buffer exactly.
    const size_t n = std::min(field, out_size - 1);
    size_t i = 0;
    for (; i < n && r[at + i] != 0; ++i)
        out[i] = char(r[at + i]);
    out[i] = 0;
}

} // namespace

void ParseActivityInfo(const uint8_t* r, FaxActivityInfo* out) {
    field_text(r, 0, 128, out->remote, sizeof out->remote);
    // connection and terminal stay in the device's characters here; the code that shows them has
    // to convert them.
    field_text(r, 128, 30, out->connection, sizeof out->connection);
    field_text(r, 158, 31, out->terminal, sizeof out->terminal);
    field_text(r, 208, 20, out->t30, sizeof out->t30);
    out->usage_s = corekit::load_be16({r, 253}, 234);
    field_text(r, 236, 10, out->time_text, sizeof out->time_text);
    out->error_present = r[250];
    // The last bytes read are 251 and 252, which is why a view of 253 bytes is enough. Big-endian,
    // so 0x00 0x37 is code 55.
    out->error_code = corekit::load_be16({r, 253}, 251);
}

uint16_t ReadActivityInfo(MfdDeviceRecord* d, uint16_t activity, FaxActivityInfo* out,
                          uint16_t* count) {
    uint8_t record[416] = {};
    uint16_t n = 0;
    uint8_t r0 = 0;
    const uint16_t e = RelixGetActivityInfo(Link(d), activity, 1, record, &n, &r0);
    // Written on failure as well, as 0, so the caller can always read it.
    if (count)
        *count = e ? 0 : n;
    if (e)
        return e;
    // An empty reply is turned into an error, and *out is filled only on success.
    if (n == 0)
        return RELIXERR_UNDERRUN;
    ParseActivityInfo(record, out);
    return RELIXERR_SUCCESS;
}

// Several device codes share one result, and any code without a case, 0 included, becomes
// MFDERR_GENERAL_FAX_FAULT.
uint16_t MapDeviceFaxError(uint16_t code) {
    switch (code) {
    case 1:
        return MFDERR_PAPER_JAM;
    case 3:
        return MFDERR_PAGE_TOO_LONG;
    case 5:
    case 18:
        return MFDERR_NO_FAX_RESPONSE;
    case 9:
    case 12:
        return MFDERR_NO_PAPER;
    case 11:
    case 21:
        return 47;
    case 22:
        return MFDERR_SPEED_DIAL_FAULT;
    case 37:
    case 52:
        return MFDERR_FAX_MEMORY_FULL;
    case 39:
        return 48;
    case 55:
        return 51;
    case 99:
    case 995:
        return MFDERR_FAX_CLEARED;
    default:
        return MFDERR_GENERAL_FAX_FAULT;
    }
}

// Meant for an activity that has failed: one without a recorded error also answers
// MFDERR_DEVICE_ERROR, as do a failed query and an empty reply.
uint16_t DetailedFaxError(MfdDeviceRecord* d, uint16_t activity) {
    FaxActivityInfo info{};
    char name[NAME_TEXT_SIZE];
    if (ReadActivityInfo(d, activity, &info, nullptr) == RELIXERR_SUCCESS && info.error_present) {
        const uint16_t r = MapDeviceFaxError(info.error_code);
        LogPrintf(ModuleLog(), "    DetailedFaxError [%ld] = %s.", long(info.error_code),
                  DescribeResult(r, name));
        return r;
    }
    LogPrintf(ModuleLog(), "    DetailedFaxError [default] = %s.",
              DescribeResult(MFDERR_DEVICE_ERROR, name));
    return MFDERR_DEVICE_ERROR;
}

void LogFaxCommandFailure(uint16_t relix_error, const char* command_name) {
    LogPrintf(ModuleLog(), "%s failed, error = %ld.", command_name, long(relix_error));
    LogRelixError(relix_error);
}

// Sets these two hooks and leaves the others as they are.
void AddFaxHooks(ModuleHooks* h) {
    h->fax_send = FaxTxOpen;
    h->fax_receive = FaxReceiveOpen;
}

} // namespace orvl::unitrelix
