// The fax send job's private data and the steps its routines share.
#pragma once

#include "unitrelix/faxjob.h"

namespace orvl::unitrelix {

struct FaxSendData {
    uint8_t flags = 0;     // FAXTX_*
    uint16_t activity = 0; // the device's id of the call
    uint32_t reserved = 0; // bytes of send memory (partition 5)
    uint32_t pages_started = 0;
};
enum : uint8_t { FAXTX_CALL_STARTED = 0x1, FAXTX_INFO_READ = 0x2 };
enum : long { FAX_SEND_DATA_BYTES = 12 };

inline FaxSendData* SendData(MfdJobRecord* job) {
    return static_cast<FaxSendData*>(job->module_data);
}

// Builds the 226-byte recipient block from the job's slots (connection id
// converted in place); false with the result when the number cannot be
// dialled.
bool BuildRecipientBlock(MfdJobRecord* job, uint8_t* block, uint16_t* result);

// Starts the call (first StartPage): the recipient block, then the
// activity id and the document type.
uint16_t StartFaxCall(MfdJobRecord* job);

// Sends one page from the ring.
uint16_t FaxSendTransferData(MfdJobRecord* job, ZCBuffer* ring);

// Free send memory, asked of the device (0 or the detailed fax error).
uint16_t InquireSendMemory(MfdJobRecord* job, uint32_t* free_bytes);

} // namespace orvl::unitrelix
