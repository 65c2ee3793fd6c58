// Writers and readers of the "Device" object: every value is written only
// when it differs from what the object holds, so the executor's notify
// callback fires only for real changes.
#include "unitrelix/module.h"

#include <cstring>
#include <string>
#include <vector>

namespace orvl::unitrelix {

namespace {

// Stores 32-bit, text and raw attributes through d->attr and reads 32-bit ones back. Each writer
// fetches the held value, compares it and returns early when nothing changed; a null record or
// handle makes it return silently. Only WriteDeviceValue also logs, through log_change, which
// knows a few ids by name. Readers fall back to a default the caller supplies.
enum : uint8_t { TYPE_U32 = 3, TYPE_TEXT = 4, TYPE_RAW = 5 };

// Judges by length, not by type: an attribute of other than 4 bytes counts as missing. *v is left
// alone on failure.
bool read_u32(ASHandle h, uint32_t id, uint32_t* v) {
    uint8_t type = 0;
    uint16_t len = 0;
    uint32_t value = 0;
    if (!h || ASReadAttribute(h, id, 0, 4, &type, &len, &value) != AS_OK || len != 4)
        return false;
    *v = value;
    return true;
}

void log_error_flags(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* text;
    } names[] = {{0x1, "-Paper Jam"},          {0x8, "-Cartridge Missing"},
                 {0x10, "-Scan Paper Jam"},    {0x20, "-ADF Open"},
                 {0x40, "-Out of Paper"},      {0x4, "-Out of Ink"},
                 {0x80, "-Scan Button Pushed"}};
    std::string line = "DevErr Flags: ";
    if (flags == 0) {
        line += "<none>.";
    } else {
        // Bits are removed as they are named, so what remains is printed in hexadecimal. Flags
        // 0x148 give "-Cartridge Missing-Out of Paper-0x100-."; the order is that of the table,
        // not of the bits.
        uint32_t rest = flags;
        for (const auto& n : names)
            if (flags & n.bit) {
                line += n.text;
                rest &= ~n.bit;
            }
        if (rest) {
            char t[32];
            std::snprintf(t, sizeof t, "-0x%lx", (unsigned long)rest);
            line += t;
        }
        line += "-.";
    }
    LogPrintf(ModuleLog(), "%s", line.c_str());
}

void log_change(uint32_t id, bool had_old, uint32_t old_value, uint32_t value) {
    using Namer = const char* (*)(uint32_t, char*);
    Namer namer = nullptr;
    const char* what = nullptr;
    switch (id) {
    case OVAID_INK_CARTRIDGE:
        namer = DescribeInk;
        what = "Ink";
        break;
    case OVAID_SHEET_FEEDER_STATUS:
        namer = DescribeSheetFeeder;
        what = "SheetFeeder";
        break;
    case OVAID_ADF_STATUS:
        namer = DescribeAdf;
        what = "ADF";
        break;
    case OVAID_DEVICE_ERROR_FLAGS:
        log_error_flags(value);
        return;
    // Other ids are written without a log line.
    default:
        return;
    }
    // Two buffers, because both names are needed at once in the same log call.
    char a[NAME_TEXT_SIZE], b[NAME_TEXT_SIZE];
    LogPrintf(ModuleLog(), "Updating Device.%s from %s to %s.", what,
              had_old ? namer(old_value, a) : "<uninitialized>", namer(value, b));
}

} // namespace

void WriteDeviceValue(MfdDeviceRecord* d, uint32_t id, uint32_t value) {
    if (!d || !d->attr)
        return;
    uint32_t old = 0;
    const bool had = read_u32(d->attr, id, &old);
    // Without the test of had, a first value of 0 would equal the initial old and never be stored.
    if (had && old == value)
        return;
    ASWriteAttribute(d->attr, id, 0, TYPE_U32, 4, &value);
    log_change(id, had, old, value);
}

void WriteDeviceText(MfdDeviceRecord* d, uint32_t id, const char* text) {
    if (!d || !d->attr)
        return;
    const std::string t = text ? text : "";
    // The terminator is stored and compared too: "abc" has length 4. A null text is stored as an
    // empty string of length 1.
    const uint16_t len = uint16_t(t.size() + 1);
    std::vector<char> held(len + 1, 0);
    uint8_t type = 0;
    uint16_t stored = 0;
    if (ASReadAttribute(d->attr, id, 0, uint16_t(held.size()), &type, &stored, held.data()) ==
            AS_OK &&
        stored == len && std::memcmp(held.data(), t.c_str(), len) == 0)
        return;
    ASWriteAttribute(d->attr, id, 0, TYPE_TEXT, len, t.c_str());
}

void WriteDeviceRaw(MfdDeviceRecord* d, uint32_t index, uint32_t id, const void* bytes,
                    uint16_t length) {
    if (!d || !d->attr || !bytes)
        return;
    // At least one byte, so that a zero length still gives the read a real buffer.
    std::vector<uint8_t> held(length ? length : 1);
    uint8_t type = 0;
    uint16_t stored = 0;
    uint16_t r =
        ASReadAttribute(d->attr, id, index, uint16_t(held.size()), &type, &stored, held.data());
    if (r == AS_OK && stored == length && std::memcmp(held.data(), bytes, length) == 0)
        return;
    ASWriteAttribute(d->attr, id, index, TYPE_RAW, length, bytes);
}

uint32_t ReadDeviceValue(MfdDeviceRecord* d, uint32_t id, uint32_t def) {
    uint32_t v = 0;
    return d && read_u32(d->attr, id, &v) ? v : def;
}

void IncrementDeviceValue(MfdDeviceRecord* d, uint32_t id) {
    // A missing value counts as 0 and becomes 1; 0xFFFFFFFF wraps to 0.
    WriteDeviceValue(d, id, ReadDeviceValue(d, id, 0) + 1);
}

uint32_t DeviceCountryCode(MfdDeviceRecord* d) {
    // A device without a stored code is treated as country 0, which has its own branch in the text
    // and dial string rules.
    return ReadDeviceValue(d, OVAID_DEV_COUNTRY_CODE, 0);
}

} // namespace orvl::unitrelix
