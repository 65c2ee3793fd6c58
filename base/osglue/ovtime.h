// Millisecond tick, calendar seconds (CUTime) and the 16-byte local date-time
// record (OvDatetime) stored in documents, jobs and log entries.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Seconds since 1970-01-01 00:00:00 UTC.
typedef int32_t CUTime;

// Local time of the machine that made it. In stored form 16 bytes,
// little-endian, fields in this order (see OvDatetimePack).
typedef struct OvDatetime {
    uint16_t year;     // four digits; 1900 or later to be convertible
    uint16_t month;    // 1-12, 0 = no date
    uint16_t day;      // 1-31
    uint16_t hour;     // 0-23
    uint16_t minute;   // 0-59
    uint16_t second;   // 0-59
    int16_t tzoffset;  // standard-time offset from UTC in seconds, west positive, low 16 bits
    uint16_t daylight; // 1 = daylight-saving time, 0 = standard time
} OvDatetime;

// Milliseconds of the process clock; wraps after about 49.7 days (compare
// differences, not values).
uint32_t GetTime(void);

// Now, as calendar seconds.
CUTime GetCurrentCUTime(void);

// 0 for a null record, a year below 1900 or month 0; -1 for a time that is
// not representable (before 1970 or after 2038-01-19 03:14:07 UTC). Fields
// out of range carry over; the daylight flag counts only when it is exactly
// 1; the offset field is ignored.
CUTime ConvertToCUTime(const OvDatetime* record);

// Fills *out with the local date and time of *time (time-zone settings are
// read again first) and returns out. A null argument returns out unchanged;
// a time the platform cannot split gives a zeroed record.
OvDatetime* ConvertToOvDatetime(OvDatetime* out, const CUTime* time);

// The stored form: 16 bytes, little-endian, field by field.
void OvDatetimePack(const OvDatetime* record, uint8_t bytes[16]);
void OvDatetimeUnpack(const uint8_t bytes[16], OvDatetime* record);

#ifdef __cplusplus
}
static_assert(sizeof(OvDatetime) == 16, "OvDatetime is 16 bytes");
#endif
