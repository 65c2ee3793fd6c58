// The stand-in for the indexing server's side of indexwire: it answers the
// monitor as a server that has nothing to index. This is the one place to
// replace when the indexing server lands.
#include "indexwatch/index_server.h"

#include "indexwire/replystorage.h"
#include "osglue/profile.h"

#include <mutex>
#include <set>

namespace orvl::indexwatch {

namespace {

// Hands out numbered handles and answers indexing and erasing requests with success, doing no work
// for them. StubServer keeps the set of open handles; Create() checks or opens one and gives its
// number to a StubApi, which merely remembers it. 0 means no handle, and GetEdmsHandle() reports
// it as CALL_ERROR. Destroying a StubApi leaves its handle open until one of the release calls
// removes it.
class StubApi : public IndexServerApi {
public:
    explicit StubApi(unsigned long handle) : handle_(handle) {}
    ISTAT GetEdmsHandle(unsigned long* handle) override {
        if (!handle)
            return IsrDefs::PARAMETER_ERROR;
        *handle = handle_;
        return handle_ ? IsrDefs::OK_STATUS : IsrDefs::CALL_ERROR;
    }
    ISTAT DocAutoIndex(uint32_t, long, long) override { return IsrDefs::OK_STATUS; }
    ISTAT EraseEDMSDoc(uint32_t, long) override { return IsrDefs::OK_STATUS; }

private:
    unsigned long handle_;
};

class StubServer : public IndexServer {
public:
    long IsEdmsActive() override {
        std::lock_guard<std::mutex> g(lock_);
        // -1 means not read yet. The first call keeps its answer, so a later change of the profile
        // has no effect.
        if (active_ < 0)
            active_ = ReadProfileInt("EDMS", "Edms Activation Flag", 1) != 0 ? 1 : 0;
        return active_;
    }
    std::unique_ptr<IndexServerApi> Create(long, unsigned long handle) override {
        // This has to come before the lock below: IsEdmsActive() takes lock_ itself, and
        // std::mutex is not recursive.
        if (!IsEdmsActive())
            return std::make_unique<StubApi>(0);
        std::lock_guard<std::mutex> g(lock_);
        if (handle == 0)
            return std::make_unique<StubApi>(open_handle());
        return std::make_unique<StubApi>(handles_.count(handle) ? handle : 0);
    }
    std::unique_ptr<IndexServerApi> Create() override { return Create(0, 0); }
    ISTAT ReleaseEdmsHandle(unsigned long* handle) override {
        if (!handle || *handle == 0)
            return IsrDefs::OK_STATUS;
        // The caller's handle is cleared before the lookup, so it reads 0 even when the number is
        // unknown and PARAMETER_ERROR comes back.
        unsigned long h = *handle;
        *handle = 0;
        std::lock_guard<std::mutex> g(lock_);
        return handles_.erase(h) ? IsrDefs::OK_STATUS : IsrDefs::PARAMETER_ERROR;
    }
    ISTAT ClearAllEdmsBkgrJobs() override { return IsrDefs::OK_STATUS; }
    ISTAT ReleaseAllEdmsHandles() override {
        std::lock_guard<std::mutex> g(lock_);
        handles_.clear();
        return IsrDefs::OK_STATUS;
    }
    ISTAT ResetCommunicationStorage() override {
        orvl::indexwire::process_reply_storage().Clear();
        return IsrDefs::OK_STATUS;
    }

private:
    unsigned long open_handle() {
        unsigned long h = next_++;
        // When the counter wraps it restarts at 1, since 0 stands for no handle.
        if (next_ == 0)
            next_ = 1;
        handles_.insert(h);
        return h;
    }

    std::mutex lock_;
    long active_ = -1;
    unsigned long next_ = 1;
    std::set<unsigned long> handles_;
};

} // namespace

IndexServer& IndexServerStub() {
    static StubServer server;
    return server;
}

} // namespace orvl::indexwatch
