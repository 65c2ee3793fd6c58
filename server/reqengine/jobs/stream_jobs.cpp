// Stream jobs: the module's list, open by the three modes, references held
// by sessions, close, attributes and the ready event. The stream lock guards
// only the list, the holders and the ready flags; each job's data and
// conversion have locks of their own (stream_data.cpp).
#include "corekit/byteorder.h"
#include "reqengine/jobs/jobs_internal.h"
#include "reqengine/jobs/stream_job.h"

#include "osglue/boundary.h"
#include "osglue/debuglog.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <new>

namespace orvl::reqengine::jobs {
namespace {

constexpr uint32_t kAttrJobType = 1000;
constexpr uint32_t kAttrAbortion = 1028;
constexpr uint32_t kEventReady = 6500;
constexpr uint8_t kDelete = 3;

struct StreamModule {
    std::mutex mu; // the stream lock
    int starts = 0;
    std::list<StreamJobRef> jobs; // oldest first
    uint32_t serial = 0;
    std::mutex observer_mu;
    std::function<void(uint32_t)> observer;
};

StreamModule& sm() {
    static StreamModule m;
    return m;
}

uint32_t next_serial(StreamModule& m) {
    m.serial = m.serial == 0xFFFFFFFFu ? 1 : m.serial + 1;
    return m.serial;
}

// Unlinks a job whose last reference went; the caller drops the returned
// reference after releasing the stream lock, so its ring and conversion are
// freed outside it (and only once no operation still uses them).
StreamJobRef unlink(StreamModule& m, StreamJob* job) {
    for (auto it = m.jobs.begin(); it != m.jobs.end(); ++it) {
        if (it->get() == job) {
            StreamJobRef ref = std::move(*it);
            m.jobs.erase(it);
            ref->listed = false;
            ZCAbort(ref->ring); // an operation still under way ends at once
            return ref;
        }
    }
    return nullptr;
}

// Removes one reference of `session`; the job when that was the last.
StreamJobRef release_one(StreamModule& m, StreamJob* job, uint32_t session) {
    auto it = std::find(job->holders.begin(), job->holders.end(), session);
    if (it == job->holders.end())
        return nullptr;
    job->holders.erase(it);
    if (!job->holders.empty() || !job->listed)
        return nullptr;
    return unlink(m, job);
}

uint16_t new_job(StreamModule& m, StreamJobRef* out) {
    ZCBuffer* ring = nullptr;
    if (ZCCreate(&ring, kRingSize, nullptr) != ZC_OK)
        return JST_NO_MEMORY;
    // Short of memory, a ring no job took is destroyed again.
    return orvl::osglue::guarded(
        [&] {
            auto job = std::make_shared<StreamJob>(kStreamClass | (next_serial(m) & 0x00FFFFFF));
            job->ring = ring;
            ring = nullptr;
            job->holders.reserve(1); // the opener's entry cannot fail once listed
            m.jobs.push_back(job);
            job->listed = true;
            *out = std::move(job);
            return uint16_t(JST_OK);
        },
        [&] {
            if (ring)
                ZCDestroy(ring);
            return uint16_t(JST_NO_MEMORY);
        });
}

} // namespace

bool ReadFixedAttribute(StreamJob& job, uint32_t attribute, size_t size, uint8_t* value) {
    std::lock_guard lk(job.attr_mu);
    auto it = job.attributes.find({attribute, 0});
    if (it == job.attributes.end() || it->second.value.size() != size)
        return false;
    std::memcpy(value, it->second.value.data(), size);
    return true;
}

bool ReadU32Attribute(StreamJob& job, uint32_t attribute, uint32_t* value) {
    uint8_t v[4];
    if (!ReadFixedAttribute(job, attribute, sizeof v, v))
        return false;
    *value = corekit::load_le32({v, 4});
    return true;
}

void NotifyConvertObserver(uint32_t id) {
    std::function<void(uint32_t)> f;
    {
        std::lock_guard lk(sm().observer_mu);
        f = sm().observer;
    }
    if (f)
        f(id);
}

void SetStreamConvertObserverForTest(std::function<void(uint32_t id)> observer) {
    std::lock_guard lk(sm().observer_mu);
    sm().observer = std::move(observer);
}

uint16_t StreamJobsInitialize() {
    std::lock_guard lk(sm().mu);
    ++sm().starts;
    return JST_OK;
}

void StreamJobsShutdown() {
    std::list<StreamJobRef> gone;
    {
        StreamModule& m = sm();
        std::lock_guard lk(m.mu);
        if (m.starts == 0 || --m.starts > 0)
            return;
        gone.swap(m.jobs);
        for (auto& j : gone) {
            j->listed = false;
            j->holders.clear();
            ZCAbort(j->ring);
        }
    }
}

uint16_t StreamJobOpen(uint32_t session, uint8_t mode, uint32_t id, uint32_t mask,
                       StreamJobRef* out) {
    StreamModule& m = sm();
    StreamJobRef job;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard lk(m.mu);
            switch (mode) {
            case STREAM_OPEN_NEW: {
                const uint16_t st = new_job(m, &job);
                if (st != JST_OK)
                    return st;
                break;
            }
            case STREAM_OPEN_BY_ID:
                for (auto& j : m.jobs)
                    if (j->id == id) {
                        job = j;
                        break;
                    }
                if (!job)
                    return JST_NO_STREAM_JOB;
                break;
            case STREAM_OPEN_NEXT_READY:
                for (auto& j : m.jobs) {
                    uint32_t type = 0;
                    if (j->ready && ReadU32Attribute(*j, kAttrJobType, &type) && (type & mask)) {
                        // Room for the holder first: a job taken stays ready
                        // when memory runs out.
                        j->holders.reserve(j->holders.size() + 1);
                        job = j;
                        job->ready = false;
                        break;
                    }
                }
                if (!job)
                    return JST_NO_STREAM_JOB;
                break;
            default:
                return JST_MALFORMED;
            }
            // Every open, by id too, belongs to the opening session, so that a
            // session that ends without closing gives its reference back.
            job->holders.push_back(session);
            *out = std::move(job);
            return JST_OK;
        },
        [] { return uint16_t(JST_NO_MEMORY); });
}

uint16_t StreamJobClose(uint32_t session, const StreamJobRef& job) {
    if (!job)
        return JST_OK;
    StreamJobRef gone;
    {
        std::lock_guard lk(sm().mu);
        gone = release_one(sm(), job.get(), session);
    }
    return JST_OK; // `gone` is freed here, outside the stream lock
}

void ReleaseStreamJobsOf(uint32_t session) {
    std::list<StreamJobRef> gone; // freed after the lock is released
    StreamModule& m = sm();
    std::lock_guard lk(m.mu);
    for (auto it = m.jobs.begin(); it != m.jobs.end();) {
        StreamJob& j = **it;
        const auto next = std::next(it);
        if (std::erase(j.holders, session) > 0 && j.holders.empty()) {
            // Moved, not copied: releasing allocates nothing.
            j.listed = false;
            ZCAbort(j.ring);
            gone.splice(gone.end(), m.jobs, it);
        }
        it = next;
    }
}

void SessionEnded(uint32_t session) {
    ReleaseStreamJobsOf(session);
    ForgetServerJobSlots(session);
}

uint32_t StreamJobGetId(const StreamJobRef& job) {
    return job ? job->id : 0;
}

uint16_t StreamJobWriteAttribute(const StreamJobRef& job, uint8_t operation, uint8_t type,
                                 uint32_t attribute, uint32_t index,
                                 std::span<const uint8_t> value) {
    if (!job)
        return JST_BAD_HANDLE;
    // A value that finds no memory is a failed write.
    const uint16_t st = orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard lk(job->attr_mu);
            if (operation == kDelete) {
                if (job->attributes.erase({attribute, index}) == 0)
                    return JST_WRITE_FAILED;
            } else {
                // Made whole before it replaces the stored value.
                StreamAttribute a;
                a.type = type;
                a.value.assign(value.begin(), value.end());
                job->attributes.insert_or_assign({attribute, index}, std::move(a));
            }
            return JST_OK;
        },
        [] { return uint16_t(JST_WRITE_FAILED); });
    if (attribute == kAttrAbortion)
        ZCAbort(job->ring);
    return st;
}

uint16_t StreamJobReadAttribute(const StreamJobRef& job, uint32_t attribute, uint32_t index,
                                uint16_t maximum, uint16_t* length, uint8_t* type,
                                uint8_t* buffer) {
    if (!job)
        return JST_BAD_HANDLE;
    std::lock_guard lk(job->attr_mu);
    auto it = job->attributes.find({attribute, index});
    if (it == job->attributes.end())
        return JST_WRITE_FAILED;
    const size_t n = std::min<size_t>(maximum, it->second.value.size());
    if (n)
        std::memcpy(buffer, it->second.value.data(), n);
    if (length)
        *length = uint16_t(n);
    if (type)
        *type = it->second.type;
    return JST_OK;
}

uint16_t StreamJobSignalEvent(const StreamJobRef& job, uint32_t event, uint32_t /*value*/) {
    if (job && event == kEventReady) {
        std::lock_guard lk(sm().mu);
        job->ready = true;
    }
    return JST_OK;
}

uint16_t StreamJobAbort(const StreamJobRef& job) {
    if (!job)
        return JST_BAD_HANDLE;
    ZCAbort(job->ring);
    return JST_OK;
}

} // namespace orvl::reqengine::jobs
