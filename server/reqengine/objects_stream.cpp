// Records of stream jobs (class 15): each holds one reference of its job
// for the session that opened it and passes the operations to the stream
// jobs of reqengine_jobs.
#include "reqengine/objrecord.h"
#include "reqengine/sessionmark.h"

#include "reqengine/jobs/serverjobs.h"

namespace orvl::reqengine {

namespace {

namespace sj = orvl::reqengine::jobs;

struct StreamRecord : ObjectRecord {
    sj::StreamJobRef job;

    void release() {
        if (job)
            sj::StreamJobClose(owner, job);
        job.reset();
    }
    void Drop() override { release(); }
    uint16_t Close(Call&) override {
        release();
        return ST_OK;
    }
    uint16_t WriteAttribute(Call&, uint8_t operation, uint8_t type, uint32_t id, uint32_t index,
                            uint16_t length, const uint8_t* value) override {
        return sj::StreamJobWriteAttribute(job, operation, type, id, index,
                                           std::span<const uint8_t>(value, length));
    }
    uint16_t ReadAttribute(Call&, uint32_t id, uint32_t index, uint16_t maximum, uint16_t* length,
                           uint8_t* type, uint8_t* buffer) override {
        uint16_t len = 0;
        const uint16_t rc = sj::StreamJobReadAttribute(job, id, index, maximum, &len, type, buffer);
        *length = len > maximum ? maximum : len;
        return rc;
    }
    uint16_t SignalEvent(Call&, uint32_t event, uint32_t value) override {
        return sj::StreamJobSignalEvent(job, event, value);
    }
    uint16_t GetId(Call&, uint32_t* id) override {
        *id = sj::StreamJobGetId(job);
        return ST_OK;
    }
    uint16_t ReadData(uint16_t maximum, uint16_t* end, uint16_t* length, uint8_t* buffer) override {
        uint16_t n = 0;
        const uint16_t rc = sj::StreamJobReadData(job, maximum, end, &n, buffer);
        *length = n > maximum ? maximum : n;
        return rc;
    }
    uint16_t WriteStreamData(uint16_t length, uint32_t last, const uint8_t* data,
                             uint16_t* taken) override {
        return sj::StreamJobWriteData(job, std::span<const uint8_t>(data, length), last, taken);
    }
    // A stream job ends with its last reference; deleting it asks nothing.
    uint16_t DeleteObject() override { return ST_OK; }
};

} // namespace

uint16_t NewStreamRecord(Call& c, uint8_t mode, uint32_t id, uint32_t mask,
                         std::shared_ptr<ObjectRecord>* out) {
    // The session's stream references are given back when it ends.
    if (!MarkSessionForJobs(c))
        return ST_NO_HANDLE;
    auto r = std::make_shared<StreamRecord>();
    r->owner = c.client;
    const uint16_t rc = sj::StreamJobOpen(c.client, mode, id, mask, &r->job);
    if (rc != ST_OK)
        return rc;
    *out = r;
    return ST_OK;
}

} // namespace orvl::reqengine
