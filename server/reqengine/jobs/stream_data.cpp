// Stream data: the producer's writes into the ring and the consumer's reads
// through the conversion. Each side holds only its own job's lock, so a slow
// conversion of one stream never holds up another stream.
#include "corekit/byteorder.h"
#include "reqengine/jobs/jobs_internal.h"
#include "reqengine/jobs/stream_job.h"

#include <cstring>
#include <new>

namespace orvl::reqengine::jobs {
namespace {

constexpr uint32_t kAttrPageResolution = 1012;
constexpr uint32_t kAttrWriteFormat = 1600;
constexpr uint32_t kAttrReadFormat = 1601;
constexpr uint32_t kMaxExtent = 0xFFFF;

// Chooses and prepares the conversion at the first read.
uint16_t prepare(StreamJob& job) {
    uint32_t wf = 0, rf = 0;
    if (!ReadU32Attribute(job, kAttrWriteFormat, &wf) ||
        !ReadU32Attribute(job, kAttrReadFormat, &rf))
        return JST_BAD_FORMATS;
    ConvKind kind;
    if (!ChooseConversion(wf, rf, &kind))
        return JST_BAD_FORMATS;
    uint32_t width = 0;
    if (NeedsWidth(kind)) {
        // The line width: u32 at offset 8 of the 24-byte page resolution.
        // A width of 0 never fills a line and a huge one asks for memory
        // without bound, so only 1 to 65535 pixels are accepted.
        uint8_t res[24];
        if (!ReadFixedAttribute(job, kAttrPageResolution, sizeof res, res))
            return JST_BAD_FORMATS;
        width = corekit::load_le32({res, 12}, 8);
        if (width == 0 || width > kMaxLineWidth)
            return JST_BAD_FORMATS;
    }
    return job.conversion.Prepare(kind, width);
}

} // namespace

uint16_t StreamJobWriteData(const StreamJobRef& job, std::span<const uint8_t> data, uint32_t last,
                            uint16_t* taken) {
    if (taken)
        *taken = 0;
    if (!job)
        return JST_BAD_HANDLE;
    if (data.size() > 0xFFFF)
        return JST_MALFORMED;
    std::lock_guard lk(job->write_mu);
    const uint32_t n = uint32_t(data.size());
    void* where = nullptr;
    uint32_t len = 0;
    ZCResult r = ZCPutExtent(job->ring, &where, &len, n, 0);
    if (r == ZC_OK) {
        len = std::min(len, n);
        if (len)
            std::memcpy(where, data.data(), len);
        r = ZCPutCommit(job->ring, len, (last && len == n) ? 1 : 0);
    }
    if (r != ZC_OK) {
        ZCAbort(job->ring);
        return JST_WRITE_FAILED;
    }
    if (taken)
        *taken = uint16_t(len);
    return JST_OK;
}

uint16_t StreamJobReadData(const StreamJobRef& job, uint16_t maximum, uint16_t* end,
                           uint16_t* length, uint8_t* buffer) {
    if (end)
        *end = 0;
    if (length)
        *length = 0;
    if (!job)
        return JST_BAD_HANDLE;
    std::lock_guard lk(job->read_mu);
    Conversion& conv = job->conversion;
    if (!conv.prepared()) {
        const uint16_t st = prepare(*job);
        if (st != JST_OK)
            return st; // prepared again at the next read
    }
    size_t out = 0;
    bool at_end = false;
    uint16_t status = JST_OK;
    for (;;) {
        void* where = nullptr;
        uint32_t len = 0;
        uint16_t last = 0;
        if (ZCGetExtent(job->ring, &where, &len, kMaxExtent, 0, &last) != ZC_OK) {
            status = JST_READ_FAILED;
            break;
        }
        NotifyConvertObserver(job->id);
        size_t consumed = 0, produced = 0;
        status = conv.Run(buffer + out, maximum - out, static_cast<const uint8_t*>(where), len,
                          last != 0, &consumed, &produced);
        if (status != JST_OK)
            break;
        if (ZCGetCommit(job->ring, uint32_t(consumed)) != ZC_OK) {
            status = JST_READ_FAILED;
            break;
        }
        out += produced;
        at_end = last != 0 && consumed == len && !conv.Pending();
        if (at_end || out >= maximum || (consumed == 0 && produced == 0))
            break;
    }
    if (status != JST_OK) {
        ZCAbort(job->ring);
        return status;
    }
    if (end)
        *end = at_end ? 1 : 0;
    if (length)
        *length = uint16_t(out);
    return JST_OK;
}

} // namespace orvl::reqengine::jobs
