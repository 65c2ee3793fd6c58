// Millisecond tick, calendar time and the OvDatetime record.
#include "osglue/ovtime.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "osglue/sysclock.h"

namespace {

// The C library keeps the time-zone rules in globals that tzset() rewrites;
// every conversion here reads or reloads them under this lock.
std::mutex& tz_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

} // namespace

extern "C" {

uint32_t GetTime(void) {
    return static_cast<uint32_t>(orvl::osglue::clock::now_ms());
}

CUTime GetCurrentCUTime(void) {
    return static_cast<CUTime>(std::time(nullptr));
}

CUTime ConvertToCUTime(const OvDatetime* record) {
    if (!record || record->year < 1900 || record->month == 0)
        return 0;
    std::tm tm{};
    tm.tm_year = record->year - 1900;
    tm.tm_mon = record->month - 1;
    tm.tm_mday = record->day;
    tm.tm_hour = record->hour;
    tm.tm_min = record->minute;
    tm.tm_sec = record->second;
    tm.tm_isdst = record->daylight == 1 ? 1 : 0;
    std::time_t t;
    {
        std::lock_guard lk(tz_lock());
        t = std::mktime(&tm);
    }
    if (t < 0 || t > INT32_MAX)
        return -1;
    return static_cast<CUTime>(t);
}

OvDatetime* ConvertToOvDatetime(OvDatetime* out, const CUTime* time) {
    if (!out || !time)
        return out;
    std::time_t t = *time;
    std::tm tm{};
    long west;
    bool ok;
    {
        std::lock_guard lk(tz_lock());
        tzset();
        ok = localtime_r(&t, &tm) != nullptr;
        west = timezone;
    }
    std::memset(out, 0, sizeof *out);
    if (!ok)
        return out;
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    out->tzoffset = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(west)));
    out->daylight = tm.tm_isdst > 0 ? 1 : 0;
    return out;
}

void OvDatetimePack(const OvDatetime* r, uint8_t bytes[16]) {
    if (!r || !bytes)
        return;
    put16(bytes + 0, r->year);
    put16(bytes + 2, r->month);
    put16(bytes + 4, r->day);
    put16(bytes + 6, r->hour);
    put16(bytes + 8, r->minute);
    put16(bytes + 10, r->second);
    put16(bytes + 12, static_cast<uint16_t>(r->tzoffset));
    put16(bytes + 14, r->daylight);
}

void OvDatetimeUnpack(const uint8_t bytes[16], OvDatetime* r) {
    if (!r || !bytes)
        return;
    r->year = get16(bytes + 0);
    r->month = get16(bytes + 2);
    r->day = get16(bytes + 4);
    r->hour = get16(bytes + 6);
    r->minute = get16(bytes + 8);
    r->second = get16(bytes + 10);
    r->tzoffset = static_cast<int16_t>(get16(bytes + 12));
    r->daylight = get16(bytes + 14);
}

} // extern "C"
