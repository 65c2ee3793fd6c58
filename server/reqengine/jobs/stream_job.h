// A stream job: its id, attributes, ring buffer and conversion, with the
// locks that keep each stream's work off every other stream's path.
#pragma once

#include "reqengine/jobs/serverjobs.h"
#include "reqengine/jobs/stream_convert.h"

#include "corekit/zcbuffer.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace orvl::reqengine::jobs {

inline constexpr uint32_t kRingSize = 0x8000;
inline constexpr uint32_t kStreamClass = 0x0F000000;

struct StreamAttribute {
    uint8_t type = 0;
    std::vector<uint8_t> value;
};

struct StreamJob {
    explicit StreamJob(uint32_t job_id) : id(job_id) {}
    ~StreamJob() {
        if (ring)
            ZCDestroy(ring);
    }
    StreamJob(const StreamJob&) = delete;
    StreamJob& operator=(const StreamJob&) = delete;

    const uint32_t id;
    ZCBuffer* ring = nullptr; // set before the job is listed

    // Guarded by the module's stream lock: one entry per reference, naming
    // the session that holds it; the ready flag; listed until destroyed.
    std::vector<uint32_t> holders;
    bool ready = false;
    bool listed = false;

    // The job's attributes, written by producer and consumer.
    std::mutex attr_mu;
    std::map<std::pair<uint32_t, uint32_t>, StreamAttribute> attributes;

    // Producer side: one write at a time.
    std::mutex write_mu;
    // Consumer side: one read at a time, and the conversion it drives.
    std::mutex read_mu;
    Conversion conversion;
};

// Reads a u32 attribute of the job (length exactly 4); false when absent
// or of another length.
bool ReadU32Attribute(StreamJob& job, uint32_t attribute, uint32_t* value);
// Reads an attribute of exactly `size` bytes; false when absent or of
// another length.
bool ReadFixedAttribute(StreamJob& job, uint32_t attribute, size_t size, uint8_t* value);
// The observer installed for tests, called during conversions.
void NotifyConvertObserver(uint32_t id);

} // namespace orvl::reqengine::jobs
