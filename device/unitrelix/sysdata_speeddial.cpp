// Coded, one-touch and group speed dials: entries of 181 bytes (kind 0
// one-touch, 1 coded) are gathered in a batch and sent six at a time (and at
// the last coded dial).
#include "osglue/boundary.h"
#include "unitrelix/sysdata.h"

#include "corekit/byteorder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orvl::unitrelix {

namespace {

enum : size_t {
    E_KIND = 0, // 0 one-touch, 1 coded
    E_NUMBER = 1,
    E_TYPE = 2,       // 1 individual, 2 group, other cleared
    E_NAME = 3,       // 48 bytes
    E_DIAL = 51,      // 32 bytes
    E_PREFIX = 83,    // u32
    E_SUBADDR = 87,   // 21 bytes
    E_PASSWORD = 108, // 21 bytes
    E_MEMBERS = 53,   // group: up to 128 member bytes after the u16 count
    MAX_MEMBERS = 128
};

std::string field(const uint8_t* e, size_t at, size_t size) {
    const char* p = reinterpret_cast<const char*>(e + at);
    return std::string(p, strnlen(p, size));
}

std::string entry_number(bool one_touch, unsigned n) {
    char t[8];
    std::snprintf(t, sizeof t, one_touch ? "*%03u" : "%02u", n);
    return t;
}

std::string dial_name(MfdDeviceRecord* d, const uint8_t* e) {
    std::vector<char> b(49, 0);
    std::memcpy(b.data(), e + E_NAME, 48);
    ConvertTextForDevice(d, b.data(), b.size());
    std::string name(b.data());
    if (name.size() > 16)
        name.resize(16);
    return name;
}

std::string right_aligned(const std::string& t, size_t width) {
    return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
}

uint16_t send_batch(PcPgmContext* ctx) {
    std::string text;
    text.swap(ctx->batch);
    // A waiting entry ends in the separator the next one would follow.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    if (text.empty())
        return PCPGM_OK;
    return RmdCommand(ctx, text, true);
}

} // namespace

uint16_t PcPgmBeginSpeedDials(PcPgmContext* ctx) {
    PCPGM_ENTER(ctx);
    LogPrintf(ModuleLog(), "Begin speed dial setting...");
    if (ctx->flags & PCPGM_SPEED_DIALS)
        return PCPGM_WRONG_STATE;
    // The batch's room is made before the session opens: running out of
    // memory leaves no session to close.
    ctx->batch.clear();
    if (!osglue::guarded(
            [&] {
                ctx->batch.reserve(PCPGM_BATCH_BYTES);
                return true;
            },
            [] { return false; }))
        return PCPGM_NO_MEMORY;
    if (uint16_t e = PcPgmOpenSession(ctx))
        return e;
    ctx->flags |= PCPGM_SPEED_DIALS;
    return PCPGM_OK;
}

uint16_t PcPgmSetSpeedDial(PcPgmContext* ctx, const uint8_t* e) {
    PCPGM_ENTER(ctx);
    LogPrintf(ModuleLog(), "Setting speed dials...");
    if (!(ctx->flags & PCPGM_SPEED_DIALS))
        return PCPGM_WRONG_STATE;
    if (!e)
        return PCPGM_BAD_VALUE;
    MfdDeviceRecord* d = ctx->device;
    const bool one_touch = e[E_KIND] == 0;
    const unsigned number = e[E_NUMBER];
    const std::string num = entry_number(one_touch, number);
    std::string text;
    bool send_now = false;
    if (e[E_TYPE] == 1) {
        uint32_t use_prefix = 0;
        std::memcpy(&use_prefix, e + E_PREFIX, 4);
        std::string prefix;
        if (use_prefix)
            if (const char* p = MfdSettingText(d, 11006))
                prefix.assign(p, strnlen(p, 128));
        std::optional<std::string> dial =
            BuildDialString(d, prefix.c_str(), field(e, E_DIAL, 32).c_str());
        if (!dial)
            return PCPGM_NO_MEMORY;
        text = "DI" + num + "\r\nDT" + *dial + "\r\nDN" + dial_name(d, e);
        if (ctx->subaddress) {
            const std::string sub = field(e, E_SUBADDR, 20);
            if (!sub.empty())
                text += "\r\nDE1\r\nDM3\r\nDA" + right_aligned(sub, 20) + "\r\nDP" +
                        right_aligned(field(e, E_PASSWORD, 20), 20);
            else
                text += "\r\nDE0\r\nDM0";
        }
    } else if (e[E_TYPE] == 2) {
        uint16_t count = corekit::load_le16({e, E_MEMBERS}, E_DIAL);
        if (count > MAX_MEMBERS) {
            LogPrintf(ModuleLog(), "Group %u: %u members, only %u kept", number, unsigned(count),
                      unsigned(MAX_MEMBERS));
            count = MAX_MEMBERS;
        }
        std::string members;
        for (uint16_t i = 0; i < count; ++i) {
            // Bit 7 marks a coded entry; bits 0 to 6 are the entry's number.
            const uint8_t m = e[E_MEMBERS + i];
            if (i)
                members += ",";
            members += entry_number((m & 0x80) == 0, m & 0x7F);
        }
        text = "GI" + num + "\r\nGT" + members + "\r\nGN" + dial_name(d, e);
        send_now = true;
    } else {
        text = "DI" + num + "\r\nDT\r\nDN";
    }
    if (!send_now)
        send_now = number % 6 == 0 || number + 1 == ctx->max_coded_dial;
    // Never let the batch outgrow what one command carries.
    if (ctx->batch.size() + text.size() + 4 > PCPGM_BATCH_BYTES)
        if (uint16_t rc = send_batch(ctx))
            return rc;
    ctx->batch += text;
    if (!send_now) {
        ctx->batch += "\r\n";
        return PCPGM_OK;
    }
    return send_batch(ctx);
}

uint16_t PcPgmEndSpeedDials(PcPgmContext* ctx) {
    PCPGM_ENTER(ctx);
    LogPrintf(ModuleLog(), "Ending speed dial setting...");
    if (!(ctx->flags & PCPGM_SPEED_DIALS))
        return PCPGM_WRONG_STATE;
    // Entries still waiting go to the device before the setting ends.
    uint16_t e = send_batch(ctx);
    ctx->flags &= ~PCPGM_SPEED_DIALS;
    std::string().swap(ctx->batch);
    PcPgmCloseSession(ctx);
    return e;
}

} // namespace orvl::unitrelix
