// Writing the device's settings (fax number, station id, user switches,
// levels and numbers, distinctive rings, dialing number), its clock and the
// install profile, and reading back its country code.
#include "unitrelix/sysdata.h"

#include "osglue/profile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvl::unitrelix {

namespace {

// Turns the settings held on a device record into text commands, each opening with a two-letter
// code, and sends them to the device inside a session. Settings are read by numeric id, mapped to
// the device's own values and written into fixed-position buffers, whose untouched positions leave
// the device as it is. The model and the context's country decide which positions and blocks are
// sent. Reading the country code back replaces that country, so it shapes later updates. Every
// entry point opens its own session, and each path after a successful open closes it.
enum : uint8_t { TYPE_U32 = 3, TYPE_TEXT = 4 };

// The user-setting buffers; "*" keeps the device's value.
struct UserBuffers {
    // A switch takes one character, a UM level two hex digits and a UN number four, so position n
    // starts at n, 2n or 4n. The strings have their full length from the start because the setters
    // overwrite characters in place.
    std::string us = std::string(PCPGM_US, '*');
    std::string um = std::string(PCPGM_UM * 2, '*');
    std::string un = std::string(PCPGM_UN * 4, '*');
};

const char kHex[] = "0123456789ABCDEF";

// A position past the end is logged and dropped, and the rest of the command still goes out.
void set_us(UserBuffers& b, int pos, bool on) {
    if (pos >= int(PCPGM_US)) {
        LogPrintf(ModuleLog(), "Position %d not supported in US command! (Max: %d)", pos,
                  int(PCPGM_US));
        return;
    }
    b.us[pos] = on ? '1' : '0';
    LogPrintf(ModuleLog(), "US Cmd[%d] = %c", pos, b.us[pos]);
}

// Only the low byte of the value is kept: 26 becomes "1A", and 256 would become "00".
void set_um(UserBuffers& b, int pos, uint32_t v) {
    if (pos >= int(PCPGM_UM)) {
        LogPrintf(ModuleLog(), "Position %d not supported in UM command! (Max: %d)", pos,
                  int(PCPGM_UM));
        return;
    }
    const uint8_t low = uint8_t(v);
    b.um[pos * 2] = kHex[low >> 4];
    b.um[pos * 2 + 1] = kHex[low & 15];
    LogPrintf(ModuleLog(), "UM[%d] = %d", pos, int(low));
}

// Low byte's two digits first.
void set_un(UserBuffers& b, int pos, uint32_t v) {
    if (pos >= int(PCPGM_UN)) {
        LogPrintf(ModuleLog(), "Position %d not supported in UN command! (Max: %d)", pos,
                  int(PCPGM_UN));
        return;
    }
    // Only the low 16 bits are sent: 0x1234 splits into lo 0x34 and hi 0x12 and is written as
    // "3412".
    const uint8_t lo = uint8_t(v), hi = uint8_t(v >> 8);
    char* p = &b.un[pos * 4];
    p[0] = kHex[lo >> 4];
    p[1] = kHex[lo & 15];
    p[2] = kHex[hi >> 4];
    p[3] = kHex[hi & 15];
}

// 0 to 2 pass unchanged; anything larger falls back to 1.
uint32_t map_a(uint32_t v) {
    return v <= 2 ? v : 1;
}
// Only 2 gives 0; every other value, 0 included, gives 2.
uint32_t map_b(uint32_t v) {
    return v == 2 ? 0 : 2;
}
// 0 and 2 to 14 pass; 1 and anything above 14 give 1.
uint32_t map_c(uint32_t v) {
    return (v == 0 || (v >= 2 && v <= 14)) ? v : 1;
}
// Rotates 0, 1, 2 to 1, 2, 0; an unknown value is treated like 0.
uint32_t map_d(uint32_t v) {
    return v == 0 ? 1 : v == 1 ? 2 : v == 2 ? 0 : 1;
}
// 0 to 3 count down from 7 to 4 and 5 gives 9; 4 has no case of its own and gives 0 like any
// unknown value.
uint32_t map_e(uint32_t v) {
    switch (v) {
    case 0:
        return 7;
    case 1:
        return 6;
    case 2:
        return 5;
    case 3:
        return 4;
    case 5:
        return 9;
    default:
        return 0;
    }
}
uint32_t map_f(uint32_t v) {
    return (v >= 1 && v <= 6) ? v : 0;
}
uint32_t map_g(uint32_t v) {
    return (v >= 1 && v <= 3) ? v : 0;
}

// Gives an empty string when the id has no slot or the record has no text, so callers still send
// the command with an empty field. The result is cut to at most `most` bytes.
std::string setting_text(MfdDeviceRecord* d, uint32_t id, size_t most) {
    size_t at = 0;
    const MfdSettingSlot* s = MfdFindSetting(id, &at);
    const char* t = MfdSettingText(d, id);
    if (!s || !t)
        return {};
    // The slot's size bounds the scan, so a text that fills its slot without a terminator is not
    // read past its end.
    std::string out(t, strnlen(t, s->size));
    if (out.size() > most)
        out.resize(most);
    return out;
}

// The filter works in place on a zero-terminated buffer, hence the copy with an added zero; the
// result is read back up to the first zero.
std::string dial_chars(std::string t) {
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    KeepDialCharacters(b.data());
    return std::string(b.data());
}

std::string device_text(MfdDeviceRecord* d, const std::string& t) {
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    ConvertTextForDevice(d, b.data(), b.size());
    return std::string(b.data());
}

// Pads on the left but never cuts, so a fixed-width field holds only if the caller has already
// limited the text to the width.
std::string right_aligned(const std::string& t, size_t width) {
    return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
}

// Fills only the positions that apply to this model and country; a skipped position stays "*".
// Conditions here therefore decide between sending a value and leaving the device's own, not
// between on and off.
void fill_user_settings(PcPgmContext* ctx, UserBuffers& b) {
    MfdDeviceRecord* d = ctx->device;
    const uint32_t type = Module(d)->model;
    const uint32_t c = ctx->country;
    auto v = [&](uint32_t id) { return MfdSettingU32(d, id); };
    // Two model ranges, 11 to 14 and 15 to 19, steer most choices below. Model 17 belongs to the
    // second but is often handled apart, and for some levels it joins the first.
    const bool ta = type >= 11 && type <= 14;
    const bool sv = type >= 15 && type <= 19;
    const bool sv_not_hq = sv && type != 17;
    const bool c01 = c == 0 || c == 1; // Japan or USA

    // US: switches.
    set_us(b, 0, v(11143) != 0);
    set_us(b, 1, v(11022) == 1);
    if (sv)
        set_us(b, 2, v(11023) == 1);
    // Several switches are inverted like this one: a setting of 0 turns the switch on.
    set_us(b, 3, v(11011) == 0);
    set_us(b, 5, v(11108) != 0);
    set_us(b, 7, v(11005) == 1);
    if (c == 0)
        set_us(b, 8, v(11047) == 0);
    if (!c01)
        set_us(b, 9, v(11138) != 0);
    // Setting 11139 has a different position per model range: 10 for models 11 to 14, 12 for 15 to
    // 19.
    if (ta && !c01)
        set_us(b, 10, v(11139) != 0);
    if (sv && !c01)
        set_us(b, 12, v(11139) != 0);
    set_us(b, 24, v(11039) != 0);
    if (sv)
        set_us(b, 27, v(11041) == 1);
    set_us(b, 29, v(11042) != 0);
    set_us(b, 48, v(11020) == 0);
    set_us(b, 49, v(11007) == 0);
    if (ta)
        set_us(b, 50, v(11024) == 0);
    if (ta && c != 1)
        set_us(b, 55, v(11026) != 0);
    set_us(b, 58, v(11021) == 0);
    if (type == 18 || type == 19)
        set_us(b, 64, v(11167) == 1);
    set_us(b, 72, v(11032) == 0);
    set_us(b, 74, v(11114) != 0);
    set_us(b, 76, v(11106) != 0);
    set_us(b, 77, v(11112) != 0);
    if (sv || (ta && c != 1))
        set_us(b, 78, v(11034) != 0);
    if (sv)
        set_us(b, 79, v(11029) != 0);
    set_us(b, 82, v(11028) != 0);
    if (sv_not_hq)
        set_us(b, 94, v(11162) == 1);
    // One three-way setting is spread over two switches: 0 turns on 101, 2 turns on 103, and any
    // other value leaves both off. Position 102 is cleared in every case.
    set_us(b, 101, v(11027) == 0);
    set_us(b, 102, false);
    set_us(b, 103, v(11027) == 2);
    if (ta)
        set_us(b, 109, v(11115) == 1);
    set_us(b, 110, v(11030) == 1);
    if (sv_not_hq) {
        set_us(b, 119, v(11160) != 0);
        set_us(b, 120, v(11161) != 0);
    }
    if (type == 18 || type == 19)
        set_us(b, 121, v(11166) == 1);
    if (type == 17)
        set_us(b, 173, v(11033) != 0);
    if (!c01)
        set_us(b, 176, v(11141) != 0);

    // UM: levels.
    const bool ta_hq = ta || type == 17;
    if (!c01)
        set_um(b, 22, map_a(v(11137)));
    set_um(b, 23, map_a(v(11038)));
    set_um(b, 24, map_a(v(11040)));
    if (ta_hq)
        set_um(b, 26, map_d(v(11025)));
    set_um(b, 29, map_b(v(11036)));
    set_um(b, 34, map_a(v(11014)));
    set_um(b, 35, map_c(v(11015)));
    set_um(b, 36, map_e(v(11018)));
    set_um(b, 37, map_e(v(11031)));
    set_um(b, 38, map_f(v(11104)));
    // Models 11 to 14 and 17 take settings 11142 and 11107 here. The other models from 15 to 19
    // get 11142 at position 49, while position 50 carries 11107 for that whole range, so model 17
    // receives it twice.
    if (ta_hq) {
        set_um(b, 41, map_a(v(11142)));
        set_um(b, 42, map_a(v(11107)));
    }
    // The same four settings travel either as UM levels or as UN numbers, depending on the
    // context. With any other value they are logged and stay "*".
    if (ctx->volume_command == 1) {
        set_um(b, 43, map_g(v(11100)));
        set_um(b, 44, map_g(v(11013)));
        set_um(b, 45, map_g(v(11012)));
        set_um(b, 46, map_g(v(11101)));
    } else if (ctx->volume_command == 2) {
        set_un(b, 33, map_g(v(11100)));
        set_un(b, 34, map_g(v(11013)));
        set_un(b, 35, map_g(v(11012)));
        set_un(b, 36, map_g(v(11101)));
    } else {
        LogPrintf(ModuleLog(), "Illegal VolumeSetCmd: 0x%x", ctx->volume_command);
    }
    if (sv_not_hq)
        set_um(b, 49, map_a(v(11142)));
    if (sv) {
        set_um(b, 50, map_a(v(11107)));
        // The setting that models 11 to 14 receive as switch 109 is a level here, with 1 for on
        // and 2 for off.
        set_um(b, 51, v(11115) == 1 ? 1 : 2);
    }
    if (type == 17) {
        // These three go out unmapped, so only their low byte reaches the device.
        set_um(b, 53, v(11163));
        set_um(b, 54, v(11164));
        set_um(b, 55, v(11165));
    }

    // UN: numbers.
    set_un(b, 37, v(11019));
    // Setting 11007 is sent twice: as this number, and as switch 49, which is on when it is 0.
    set_un(b, 38, v(11007));
    set_un(b, 39, v(11008));
    set_un(b, 40, v(11109));
    set_un(b, 41, v(11110));
    set_un(b, 42, v(11105));
    set_un(b, 44, v(11111));
    if (!(ta && c == 1))
        set_un(b, 45, v(11035));
    set_un(b, 46, v(11037));
    // The setting is stored as text of up to four characters. "1234" is 0x04D2 and goes out as
    // "D204"; empty text converts to 0 and is sent as "0000", not left as "*".
    if (!c01)
        set_un(b, 58, uint32_t(std::strtoul(setting_text(d, 11140, 4).c_str(), nullptr, 10)));
}

// Stores the three values that PcPgmSetInstallProfile later reads under the same ids. A failed
// write is only logged and does not change the update's result.
void write_back(MfdDeviceRecord* d) {
    LogHandle log = ModuleLog();
    const std::string fax = setting_text(d, 11003, 128);
    const std::string station = setting_text(d, 11004, 30);
    uint32_t mode = MfdSettingU32(d, 11104);
    // The length counts the terminating zero.
    if (uint16_t e =
            ASWriteAttribute(d->attr, 11003, 0, TYPE_TEXT, uint16_t(fax.size() + 1), fax.c_str()))
        LogPrintf(log, "Failed to update Attrstash with Fax num: %d", e);
    if (uint16_t e = ASWriteAttribute(d->attr, 11004, 0, TYPE_TEXT, uint16_t(station.size() + 1),
                                      station.c_str()))
        LogPrintf(log, "Failed to update Attrstash with Station ID: %d", e);
    if (uint16_t e = ASWriteAttribute(d->attr, 11104, 0, TYPE_U32, 4, &mode))
        LogPrintf(log, "Failed to update Attrstash with Answer mode: %d", e);
}

// The first command that fails stops the rest, and its own code is replaced by the general
// exchange failure.
uint16_t send_user(PcPgmContext* ctx, const UserBuffers& b) {
    if (RmdCommand(ctx, "US" + b.us, true) || RmdCommand(ctx, "UM" + b.um, true) ||
        RmdCommand(ctx, "UN" + b.un, true))
        return PCPGM_EXCHANGE_FAILED;
    return PCPGM_OK;
}

// Stops at the first failure, so commands already accepted stay in effect on the device. Country 0
// gets no ring block, and countries 0 and 1 get no dialing number block.
uint16_t update_settings(PcPgmContext* ctx) {
    MfdDeviceRecord* d = ctx->device;
    std::string kt = dial_chars(setting_text(d, 11003, 128));
    if (uint16_t e = RmdCommand(ctx, "KT" + kt, true))
        return e;
    if (uint16_t e = RmdCommand(ctx, "KN" + device_text(d, setting_text(d, 11004, 30)), true))
        return e;
    UserBuffers b;
    fill_user_settings(ctx, b);
    if (send_user(ctx, b))
        return PCPGM_EXCHANGE_FAILED;
    if (ctx->country != 0) {
        if (RmdCommand(ctx, DistinctiveRingBlock(d), true))
            return PCPGM_EXCHANGE_FAILED;
        if (ctx->country != 1 && RmdCommand(ctx, DialingNumberBlock(d, ctx->country), true))
            return PCPGM_EXCHANGE_FAILED;
    }
    return PCPGM_OK;
}

} // namespace

std::string DistinctiveRingBlock(MfdDeviceRecord* d) {
    // Each row holds the ids of one ring's action, its EN text and its ET dial text, in that
    // order, though the block writes the action last.
    static const uint32_t ids[5][3] = {{11117, 11118, 11119},
                                       {11121, 11122, 11123},
                                       {11125, 11126, 11127},
                                       {11129, 11130, 11131},
                                       {11133, 11134, 11135}};
    std::string out;
    for (int n = 0; n < 5; ++n) {
        char code[8];
        std::snprintf(code, sizeof code, "EI%02d", n);
        const uint32_t action = MfdSettingU32(d, ids[n][0]);
        out += code;
        out += "\r\nET" + dial_chars(setting_text(d, ids[n][2], 20));
        out += "\r\nEN" + setting_text(d, ids[n][1], 24);
        out += "\r\nEM";
        // Actions 0 and 2 pass; everything else is sent as 1.
        out += action == 0 ? '0' : action == 2 ? '2' : '1';
        // Separators stand only between rings, so the block ends without a line break.
        if (n < 4)
            out += "\r\n";
    }
    return out;
}

std::string DialingNumberBlock(MfdDeviceRecord* d, uint32_t country) {
    std::string number = setting_text(d, 11151, 19);
    // The replacement is byte for byte, so the 19-character limit still holds and the padded field
    // is exactly 19 wide.
    for (char& ch : number)
        if (ch == '.')
            ch = char(0xA5);
    std::string out = "UP" + right_aligned(number, 19) + "P";
    // Only countries 4 and 16 get the second line with access and id codes.
    if (country != 4 && country != 16)
        return out;
    // Both limits stay within the field widths used below, 19 for country 16 and 20 for country 4,
    // so padding gives a constant length.
    std::string access = setting_text(d, 11149, country == 16 ? 15 : 4);
    std::string id = setting_text(d, 11150, country == 16 ? 13 : 20);
    LogPrintf(ModuleLog(), "  Access code length = %ld, id code length = %ld", long(access.size()),
              long(id.size()));
    out += "\r\nUK";
    if (country == 16) {
        out += right_aligned(access, 19) + "P," + right_aligned(id, 19) + "P";
    } else {
        // The carrier whose access code takes no id code: "132", the first
        // access code the setup offers, unless the installation names another.
        char carrier[16] = {};
        ReadProfileStr("Common", "Carrier Without Id Code", carrier, sizeof carrier, "132");
        // An empty profile value matches nothing, so an empty access code is not mistaken for this
        // carrier.
        const bool no_id = carrier[0] && access == carrier;
        // When the carrier matches, a stored id code is dropped, but its field is still sent as 20
        // blanks to keep the width.
        out += right_aligned(access, 20) + "," +
               (no_id ? std::string(20, ' ') : right_aligned(id, 20));
    }
    return out;
}

uint16_t PcPgmUpdateSettings(PcPgmContext* ctx) {
    PCPGM_ENTER(ctx);
    MfdDeviceRecord* d = ctx->device;
    LogPrintf(ModuleLog(), "Updating device settings...");
    // Runs before the session opens, so a failure here leaves nothing to close.
    if (SetReceiveMode(d, "Operating Receive Mode"))
        return PCPGM_EXCHANGE_FAILED;
    if (uint16_t e = PcPgmOpenSession(ctx))
        return e;
    // The result is held rather than returned at once: the write-back and the close must run even
    // when the update failed.
    uint16_t e = update_settings(ctx);
    write_back(d);
    PcPgmCloseSession(ctx);
    return e;
}

// Sends just the fax number, station id and answer mode from the attribute stash, not the record's
// settings. One readable attribute is enough to go on; the others are sent as empty text or mode
// 0.
uint16_t PcPgmSetInstallProfile(PcPgmContext* ctx) {
    PCPGM_ENTER(ctx);
    MfdDeviceRecord* d = ctx->device;
    LogHandle log = ModuleLog();
    LogPrintf(log, "Setting Install Profile...");
    // Reads are limited to one byte less than each buffer, so the zero fill guarantees a
    // terminator.
    char station[49] = {}, fax[33] = {};
    uint32_t mode = 0;
    uint8_t type = 0;
    uint16_t len = 0;
    const bool has_station =
        ASReadAttribute(d->attr, 11004, 0, sizeof station - 1, &type, &len, station) == AS_OK;
    const bool has_fax =
        ASReadAttribute(d->attr, 11003, 0, sizeof fax - 1, &type, &len, fax) == AS_OK;
    const bool has_mode = ASReadAttribute(d->attr, 11104, 0, 4, &type, &len, &mode) == AS_OK;
    if (!has_station && !has_fax && !has_mode) {
        LogPrintf(log, "  Failed to read install profile from Attrstash.");
        return PCPGM_BAD_VALUE;
    }
    if (uint16_t e = PcPgmOpenSession(ctx))
        return e;
    uint16_t e = RmdCommand(ctx, "KT" + dial_chars(fax), true);
    if (!e) {
        // Converts in place, so the buffer must not be reused as the original text afterwards.
        ConvertTextForDevice(d, station, sizeof station);
        e = RmdCommand(ctx, std::string("KN") + station, true);
    }
    if (!e) {
        // A fresh buffer is all "*", so this command changes only level 38: mode 3 puts "03"
        // there.
        UserBuffers b;
        set_um(b, 38, map_f(mode));
        e = RmdCommand(ctx, "UM" + b.um, true);
    }
    PcPgmCloseSession(ctx);
    return e;
}

uint16_t PcPgmSetDateTime(PcPgmContext* ctx, const OvDatetime* when) {
    PCPGM_ENTER(ctx);
    LogPrintf(ModuleLog(), "Setting current date/time...");
    // Checked before the session opens, so a bad date sends nothing.
    if (!when || when->year < 1900 || when->month == 0 || when->day == 0)
        return PCPGM_BAD_VALUE;
    if (uint16_t e = PcPgmOpenSession(ctx))
        return e;
    char text[40];
    // The remainders hold each field to two digits: 7 March 2024, 09:05 gives "UC24/03/07 09:05".
    std::snprintf(text, sizeof text, "UC%02u/%02u/%02u %02u:%02u", unsigned(when->year % 100),
                  unsigned(when->month % 100), unsigned(when->day % 100),
                  unsigned(when->hour % 100), unsigned(when->minute % 100));
    uint16_t e = RmdCommand(ctx, text, true);
    PcPgmCloseSession(ctx);
    return e;
}

// Finds the country in the device's settings reply and stores it both in the attribute stash and
// in the context.
uint16_t PcPgmRetrieveSettings(PcPgmContext* ctx) {
    PCPGM_ENTER(ctx);
    LogHandle log = ModuleLog();
    LogPrintf(log, "Retrieving device settings...");
    if (uint16_t e = PcPgmOpenSession(ctx))
        return e;
    std::string reply(PCPGM_BATCH_BYTES, '\0');
    static const char kRead[] = "SD\r\n\x0C\x04";
    uint16_t got = 0;
    bool complete = false;
    // The length leaves out the literal's terminating zero. The reply's room is passed as 16 bits,
    // so PCPGM_BATCH_BYTES has to fit in them.
    uint16_t e = RmdCommandRead(ctx, kRead, uint16_t(sizeof kRead - 1), reply.data(),
                                uint16_t(reply.size()), &got, &complete);
    if (e) {
        PcPgmCloseSession(ctx);
        return PCPGM_EXCHANGE_FAILED;
    }
    // Drops the unused zero fill, so the search sees only received bytes.
    reply.resize(got);
    // "ST" at the start of a line of the reply, followed by two digits.
    long v = -1;
    // The bound keeps both digits inside the reply; one shorter than four bytes skips the loop.
    // The first match wins.
    for (size_t at = 0; at + 4 <= reply.size(); ++at) {
        if ((at == 0 || reply[at - 1] == '\n') && reply.compare(at, 2, "ST") == 0 &&
            std::isdigit(static_cast<unsigned char>(reply[at + 2])) &&
            std::isdigit(static_cast<unsigned char>(reply[at + 3]))) {
            v = (reply[at + 2] - '0') * 10 + (reply[at + 3] - '0');
            break;
        }
    }
    if (v < 0) {
        // Without its code the reply tells nothing; the country stays.
        LogPrintf(log, "  The device's settings carry no country code.");
        PcPgmCloseSession(ctx);
        return PCPGM_EXCHANGE_FAILED;
    }
    // Codes 2 to 28 shift up by one, so "ST05" gives country 6. 30, 31 and 32 give 0, 30 and 31;
    // the rest, such as 0, 1 and 29, keep the default of 1.
    uint32_t country = 1;
    if (v >= 2 && v <= 28)
        country = uint32_t(v + 1);
    else if (v == 30)
        country = 0;
    else if (v == 31)
        country = 30;
    else if (v == 32)
        country = 31;
    LogPrintf(log, "    Device country code (write) = %ld", long(country));
    ASWriteAttribute(ctx->device->attr, OVAID_DEV_COUNTRY_CODE, 0, TYPE_U32, 4, &country);
    // Later updates through this context choose their positions and blocks by this value.
    ctx->country = country;
    PcPgmCloseSession(ctx);
    return PCPGM_OK;
}

} // namespace orvl::unitrelix
