// The fax send job's call: the recipient block (dial string, connection id,
// sub-address, password) and the start of the call on the device.
#include "unitrelix/faxsend.h"

#include <cstring>

namespace orvl::unitrelix {

namespace {

// The fixed text that stands for a password in the log.
constexpr const char* kPasswordMask = "********";

void copy_field(uint8_t* block, size_t at, size_t field, const char* text, size_t slot) {
    const size_t n = std::min(field, strnlen(text, slot));
    std::memcpy(block + at, text, n);
}

} // namespace

bool BuildRecipientBlock(MfdJobRecord* job, uint8_t* block, uint16_t* result) {
    LogHandle log = ModuleLog();
    MfdDeviceRecord* d = job->device;
    std::memset(block, 0, 226);
    block[0] = 1;
    // The connection id in the device's character set; the first 30 bytes.
    ConvertTextForDevice(d, job->text201, 31);
    copy_field(block, 131, 30, job->text201, sizeof job->text201);
    char prefix[129] = {};
    if (job->p208) {
        uint8_t type = 0;
        uint16_t len = 0;
        if (ASReadAttribute(d->attr, 11006, 0, 32, &type, &len, prefix) != AS_OK) {
            LogPrintf(log, "  Failed to read prefix from Attrstash.");
            prefix[0] = 0;
        }
        prefix[32] = 0;
    }
    const std::string number(job->text105, strnlen(job->text105, sizeof job->text105));
    std::optional<std::string> dial = BuildDialString(d, prefix, number.c_str());
    if (!dial) {
        LogPrintf(log, "  TelNo \"%s\" could not be normalized.", number.c_str());
        *result = MFDERR_DEVICE_ERROR;
        return false;
    }
    std::memcpy(block + 3, dial->data(), std::min<size_t>(dial->size(), 127));
    const char* sub = job->text205;
    const bool has_password = job->text209[0] != 0;
    const char* mask = has_password ? kPasswordMask : "";
    LogPrintf(log, "SubAddress: (%s), Password: (%s)", sub, mask);
    copy_field(block, 184, 20, job->text205, sizeof job->text205);
    copy_field(block, 206, 20, job->text209, sizeof job->text209);
    char phone[130], conn[32];
    PrintableCopy(dial->c_str(), dial->size(), phone, sizeof phone);
    PrintableCopy(reinterpret_cast<const char*>(block + 131), 30, conn, sizeof conn);
    LogPrintf(log, "  Phone# \"%s\"  Connection Id \"%s\".", phone, conn);
    if (sub[0] || has_password)
        LogPrintf(log, "  T.30 (%s)  SubFrame (%s)  Password (%s)", "", sub, mask);
    return true;
}

uint16_t StartFaxCall(MfdJobRecord* job) {
    FaxSendData* s = SendData(job);
    uint8_t block[226];
    uint16_t result = 0;
    if (!BuildRecipientBlock(job, block, &result))
        return result;
    RelixHandle* h = Link(job->device);
    // The first form carries bytes 0 to 224 of the block.
    uint16_t e = RelixSendFromHost(h, 0, block, 1, 0, 0);
    std::memset(block, 0, sizeof block); // the password leaves no copy behind
    if (e)
        return MapRelixFailure(e, "RelixSendFromHost");
    s->flags |= FAXTX_CALL_STARTED;
    if ((e = RelixGetActivityId(h, &s->activity)))
        return MapRelixFailure(e, "RelixGetActivityId");
    if ((e = RelixDesignateDocType(h, 1, 0x80)))
        return MapRelixFailure(e, "RelixDesignateDocType");
    return MFD_OK;
}

} // namespace orvl::unitrelix
