// Functions shared between the files of the job module.
#pragma once

#include <stdint.h>

namespace orvl::reqengine::jobs {

// Drops the session's server-job slots (session_ended.cpp).
void ForgetServerJobSlots(uint32_t session);
// Releases every stream-job reference of the session (stream_jobs.cpp).
void ReleaseStreamJobsOf(uint32_t session);

inline uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void wr32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace orvl::reqengine::jobs
