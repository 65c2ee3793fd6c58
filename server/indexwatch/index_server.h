// The indexing server's calls the monitor makes: IsrServerApi's statics and
// constructors, and the three members it uses on one object. The monitor
// talks to ProcessIndexServer() (isrserver_adaptor.cpp); its tests put a
// recording double behind the same interface.
#pragma once

#include "isrdefs/isrdefs.h"

#include <stdint.h>

#include <memory>

namespace orvl::indexwatch {

using ISTAT = IsrDefs::ISTAT;

// One IsrServerApi object.
class IndexServerApi {
public:
    virtual ~IndexServerApi() = default;
    virtual ISTAT GetEdmsHandle(unsigned long* handle) = 0;
    // mask: 1 attributes, 2 OCR of the image, 4 annotation text.
    virtual ISTAT DocAutoIndex(uint32_t document, long mask, long background) = 0;
    virtual ISTAT EraseEDMSDoc(uint32_t document, long force) = 0;
};

class IndexServer {
public:
    virtual ~IndexServer() = default;
    // *active non-zero when indexing is configured: 0, or 11 when the
    // switch could not be read (memory running out included; *active 0).
    virtual ISTAT IsEdmsActive(long* active) = 0;
    // IsrServerApi(replyLimit, handle) and IsrServerApi(); null when the
    // object could not be made. Out of memory throws std::bad_alloc, answered
    // by the exported call or the monitor's pass.
    virtual std::unique_ptr<IndexServerApi> Create(long reply_limit, unsigned long handle) = 0;
    virtual std::unique_ptr<IndexServerApi> Create() = 0;
    virtual ISTAT ReleaseEdmsHandle(unsigned long* handle) = 0;
    virtual ISTAT ClearAllEdmsBkgrJobs() = 0;
    virtual ISTAT ReleaseAllEdmsHandles() = 0;
    virtual ISTAT ResetCommunicationStorage() = 0;
};

// The indexing server of this process (IsrServerApi in process).
IndexServer& ProcessIndexServer();

} // namespace orvl::indexwatch
