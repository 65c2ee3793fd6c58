// Millisecond tick, calendar time and the OvDatetime record.
#include "osglue/ovtime.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>

#include "corekit/byteorder.h"
#include "osglue/sysclock.h"

namespace {

using orvl::corekit::load_le16;
using orvl::corekit::store_le16;

// The C library keeps the time-zone rules in globals that tzset() rewrites;
// every conversion here reads or reloads them under this lock.
std::mutex& tz_lock() {
    // The mutex is allocated once and never destroyed, so a conversion that runs during static
    // destruction can still lock it.
    static std::mutex* m = new std::mutex;
    return *m;
}

} // namespace

extern "C" {

uint32_t GetTime(void) {
    // The cast keeps the low 32 bits. Unsigned subtraction stays right across the wrap: 5 -
    // 4294967290 gives 11.
    return static_cast<uint32_t>(orvl::osglue::clock::now_ms());
}

CUTime GetCurrentCUTime(void) {
    return static_cast<CUTime>(std::time(nullptr));
}

CUTime ConvertToCUTime(const OvDatetime* record) {
    // These checks also keep the subtractions below from going negative: the year is at least 1900
    // and the month at least 1.
    if (!record || record->year < 1900 || record->month == 0)
        return 0;
    std::tm tm{};
    tm.tm_year = record->year - 1900;
    tm.tm_mon = record->month - 1;
    tm.tm_mday = record->day;
    tm.tm_hour = record->hour;
    tm.tm_min = record->minute;
    tm.tm_sec = record->second;
    // Any daylight value other than 1 counts as standard time. mktime is never given a negative
    // flag, which would leave the choice to it.
    tm.tm_isdst = record->daylight == 1 ? 1 : 0;
    std::time_t t;
    {
        std::lock_guard lk(tz_lock());
        // mktime normalises fields out of range, so month 13 becomes January of the next year. It
        // reads the shared zone rules, hence the lock.
        t = std::mktime(&tm);
    }
    // A failed mktime returns -1 and takes this path too, as does anything beyond the 32-bit
    // range.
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
        // localtime_r need not reload the zone settings itself, so tzset comes first. The global
        // timezone is copied under the same lock, before another conversion here can rewrite it.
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
    // A leap second of 60 is stored as 59 to stay within the record's range.
    out->second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    // Only the low 16 bits fit. 18000 seconds west stays 18000, but 36000 is stored as 36000 -
    // 65536 = -29536.
    out->tzoffset = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(west)));
    out->daylight = tm.tm_isdst > 0 ? 1 : 0;
    return out;
}

void OvDatetimePack(const OvDatetime* r, uint8_t bytes[16]) {
    if (!r || !bytes)
        return;
    // Each field is stored by itself at a fixed offset, so the stored form does not depend on the
    // machine's byte order.
    const std::span<uint8_t> b(bytes, 16);
    store_le16(b, 0, r->year);
    store_le16(b, 2, r->month);
    store_le16(b, 4, r->day);
    store_le16(b, 6, r->hour);
    store_le16(b, 8, r->minute);
    store_le16(b, 10, r->second);
    store_le16(b, 12, static_cast<uint16_t>(r->tzoffset));
    store_le16(b, 14, r->daylight);
}

void OvDatetimeUnpack(const uint8_t bytes[16], OvDatetime* r) {
    if (!r || !bytes)
        return;
    const std::span<const uint8_t> b(bytes, 16);
    r->year = load_le16(b, 0);
    r->month = load_le16(b, 2);
    r->day = load_le16(b, 4);
    r->hour = load_le16(b, 6);
    r->minute = load_le16(b, 8);
    r->second = load_le16(b, 10);
    // The cast restores the sign that the unsigned load does not carry, so a packed -3600 comes
    // back as -3600.
    r->tzoffset = static_cast<int16_t>(load_le16(b, 12));
    r->daylight = load_le16(b, 14);
}

} // extern "C"
