// Host services of the database: printer data from the key store, the
// country from the profile or the locale, local time from libc.
#include "depdbu/hostglue.h"

#include "keystore/keystore.h"
#include "osglue/profile.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <mutex>

namespace orvl::depdb::host {
namespace {

// Guards g_open and g_next, which OpenPrinter, ClosePrinter and GetRegData share.
std::mutex g_lock;
std::map<uintptr_t, std::string> g_open; // handle -> printer key
// Counting starts at 1 because 0 is the answer for "no such printer".
uintptr_t g_next = 1;

// A null pointer gives an empty string. A surrogate pair becomes one code point of four bytes:
// D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Looking at w[1] stays inside the text,
// since *w is not the terminator.
std::string Utf8(const uint16_t* w) {
    std::string out;
    for (; w && *w; ++w) {
        uint32_t c = *w;
        if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[1] - 0xDC00);
            ++w;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

uintptr_t OpenPrinter(const uint16_t* name) {
    const std::string printer = Utf8(name);
    // A name that would reach another key is no printer name.
    if (printer.empty() || printer.find('\\') != std::string::npos)
        return 0;
    const std::string key = std::string(kPrintersKey) + "\\" + printer;
    // The printer must have its key at open time. The handle keeps only the key's name, so values
    // are read afresh on each GetRegData.
    if (keystore::key_exists(keystore::Part::Machine, key) != keystore::Status::Ok)
        return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    const uintptr_t h = g_next++;
    g_open[h] = key;
    return h;
}

void ClosePrinter(uintptr_t printer) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_open.erase(printer);
}

bool GetRegData(uintptr_t printer, const std::string& valueName, uint32_t* value) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_open.find(printer);
        if (it == g_open.end())
            return false;
        // The path is copied while the lock is held, so the key store is read without it and a
        // ClosePrinter in between does no harm to the string.
        key = it->second + "\\" + kPrinterDataKey;
    }
    keystore::Value v;
    if (keystore::get_value(keystore::Part::Machine, key, valueName, &v) != keystore::Status::Ok ||
        v.type != keystore::Type::Number)
        return false;
    *value = static_cast<uint32_t>(v.number);
    return true;
}

uint32_t GetLocaleData() {
    const int configured = ReadProfileInt("Printer Database", "Country", 0);
    // Zero, a negative number and a missing entry all fall through to the locale.
    if (configured > 0)
        return static_cast<uint32_t>(configured);
    uint32_t country = 0;
    // The empty name takes the category from the environment, and the process's own locale stays
    // as it is.
    if (locale_t loc = newlocale(LC_TELEPHONE_MASK, "", nullptr)) {
        const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, loc);
        if (prefix && *prefix)
            country = static_cast<uint32_t>(std::strtoul(prefix, nullptr, 10));
        // The prefix text belongs to loc, so it has to be parsed before this call.
        freelocale(loc);
    }
    // strtoul gives 0 for a prefix without digits, which ends here as 1.
    return country ? country : 1;
}

bool LocalTime(std::tm* out) {
    const std::time_t now = std::time(nullptr);
    return now != std::time_t(-1) && localtime_r(&now, out) != nullptr;
}

} // namespace orvl::depdb::host
