// The monitor's view of the indexing server of this process: each call goes
// to IsrServerApi in process.
#include "indexwatch/index_server.h"

#include "indexwire/isrserver.h"

#include <memory>

namespace orvl::indexwatch {

namespace {

// Fits the monitor's interface types to the 32-bit types of IsrServerApi: arguments are narrowed
// on the way in, and handles go back as unsigned long. An object from Create() owns one
// IsrServerApi and forwards to it, while the process-wide calls go to its static functions. The
// adaptor keeps no state of its own, so handles and jobs live behind IsrServerApi.
class ServerApi : public IndexServerApi {
public:
    template <class... Args> explicit ServerApi(Args... args) : api_(args...) {}
    ISTAT GetEdmsHandle(unsigned long* handle) override {
        if (!handle)
            return IsrDefs::PARAMETER_ERROR;
        uint32_t h = 0;
        const ISTAT st = api_.GetEdmsHandle(&h);
        *handle = h;
        return st;
    }
    ISTAT DocAutoIndex(uint32_t document, long mask, long background) override {
        // The flag is compared, not cast: with a 64-bit long, 0x100000000 cast to int32_t would
        // become 0 and turn a background request into a foreground one.
        return api_.DocAutoIndex(int32_t(document), int32_t(mask), background != 0 ? 1 : 0);
    }
    ISTAT EraseEDMSDoc(uint32_t document, long force) override {
        return api_.EraseEDMSDoc(int32_t(document), force != 0 ? 1 : 0);
    }

private:
    IsrServerApi api_;
};

class ProcessServer : public IndexServer {
public:
    ISTAT IsEdmsActive(long* active) override {
        int v = 0;
        const ISTAT st = IsrServerApi::EdmsActivation(&v);
        *active = v;
        return st;
    }
    std::unique_ptr<IndexServerApi> Create(long reply_limit, unsigned long handle) override {
        return std::make_unique<ServerApi>(int32_t(reply_limit), uint32_t(handle));
    }
    std::unique_ptr<IndexServerApi> Create() override { return std::make_unique<ServerApi>(); }
    ISTAT ReleaseEdmsHandle(unsigned long* handle) override {
        if (!handle)
            return IsrDefs::PARAMETER_ERROR;
        // Narrowing loses nothing for a handle that came from GetEdmsHandle(), which fills it from
        // a uint32_t.
        uint32_t h = uint32_t(*handle);
        const ISTAT st = IsrServerApi::ReleaseEdmsHandle(&h);
        *handle = h;
        return st;
    }
    ISTAT ClearAllEdmsBkgrJobs() override { return IsrServerApi::ClearAllEdmsBkgrJobs(); }
    ISTAT ReleaseAllEdmsHandles() override { return IsrServerApi::ReleaseAllEdmsHandles(); }
    ISTAT ResetCommunicationStorage() override { return IsrServerApi::ResetCommunicationStorage(); }
};

} // namespace

IndexServer& ProcessIndexServer() {
    static ProcessServer server;
    return server;
}

} // namespace orvl::indexwatch
