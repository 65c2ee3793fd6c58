// The fax receive job's private data and the steps its routines share.
#pragma once

#include "unitrelix/faxjob.h"

namespace orvl::unitrelix {

struct FaxReceiveData {
    uint8_t flags = 0; // bit 0: the remote information has been read
    uint16_t activity = 0;
    uint16_t file = 0;
    uint8_t end_of_file = 0;
    uint16_t pages_ready = 0;
    uint16_t page = 0; // number of the current page
    uint32_t open_time = 0;
    uint32_t mark = 0; // time of the last measurement
    uint32_t sleep_ms = 0, upload_ms = 0, overhead_ms = 0, blocked_ms = 0;
    uint32_t bytes = 0;
    uint32_t page_bytes = 0; // of the current page
};
enum : uint8_t { FAXRX_INFO_READ = 0x1 };
enum : long { FAX_RECEIVE_DATA_BYTES = 39 };

inline FaxReceiveData* ReceiveData(MfdJobRecord* job) {
    return static_cast<FaxReceiveData*>(job->module_data);
}

// Milliseconds on the process clock (32 bits, as the statistics keep them).
uint32_t ReceiveClock();

uint16_t FaxReceiveStartPage(MfdJobRecord* job);
uint16_t FaxReceiveTransferData(MfdJobRecord* job, ZCBuffer* ring);

} // namespace orvl::unitrelix
