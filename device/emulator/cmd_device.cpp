// Commands of the device as a whole: sense request, inquiry, command-set
// switch and stop.
#include "emulator/command.h"
#include "emulator/native_engine.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Text field padded with blanks, cut to the width.
void put_text(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width,
              const std::string& s) {
    // Every one of the width bytes is written, so nothing of the old content shows through; b must
    // already reach at + width.
    for (std::size_t i = 0; i < width; ++i)
        b[at + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : ' ';
}

Outcome get_error_info(DeviceState& st, const Command& cmd) {
    // Sense is kept per unit, and the reference lets the reset below reach the stored entry.
    Sense& s = st.sense[cmd.unit()];
    std::vector<std::uint8_t> r(16, 0);
    r[0] = 0x70;
    r[2] = s.key;
    store_be32(r, 3, s.info);
    // Byte 7 counts the bytes that follow it: 8 to 15 are 8 bytes, which makes the 16 of the
    // reply.
    r[7] = 8;
    r[12] = static_cast<std::uint8_t>(s.code >> 8);
    r[13] = static_cast<std::uint8_t>(s.code);
    Outcome o = fixed_reply(cmd, std::move(r), 16);
    // The stored sense is cleared only once the reply is accepted; a refused request leaves it to
    // be read again.
    if (o.ok)
        s = Sense{};
    return o;
}

Outcome get_fax_info(DeviceState& st, const Command& cmd) {
    const bool extended = cmd.lun() == 0x21;
    const std::size_t size = extended ? 76 : 38;
    std::vector<std::uint8_t> r(size, 0);
    r[0] = 0x03; // processor-type device
    r[2] = 0x02;
    // Counts the bytes after byte 4: 38 gives 33, and 76 gives 71.
    r[4] = static_cast<std::uint8_t>(size - 5);
    put_text(r, 8, 8, st.vendor);
    put_text(r, 16, 16, st.product);
    put_text(r, 32, 4, st.firmware);
    if (extended) {
        put_text(r, 36, 12, "SN00012047");
        r[48] = st.cmd_set;
        store_be32(r, 52, st.model->memory);
        store_be16(r, 56, st.model->max_dpi);
        r[58] = st.model->colour_scan ? 1 : 0;
        r[59] = st.model->colour_fax ? 1 : 0;
        store_be16(r, 60, st.model->code);
    }
    return fixed_reply(cmd, std::move(r), size);
}

Outcome switch_cmd_set(DeviceState& st, const Command& cmd) {
    // Both bytes are checked before any state changes, so a refused switch leaves the current
    // command set in force.
    if (cmd.payload[0] != 0 || cmd.payload[1] != 1)
        return illegal(sense::kBadParameter);
    st.cmd_set = 1;
    native_enter(st);
    return {};
}

Outcome stop(DeviceState& st, const Command& cmd) {
    const std::uint16_t id = cmd.field16(3);
    switch (cmd.lun()) {
    case 0x20:
        st.scanner.scanning = false;
        st.scanner.sent = 0;
        break;
    case 0x40:
        st.printer.job_active = false;
        st.printer.page_bytes = 0;
        break;
    default: // 0xA0
        // A non-zero id stops that one activity, which stays in the list with its new state. Id 0
        // means the line itself, and succeeds without effect unless the line is in the Dialled
        // state.
        if (id != 0) {
            auto it = st.activities.find(id);
            if (it == st.activities.end())
                return Outcome::fail(11, sense::kUnknownId, id);
            it->second.state = ActivityState::Stopped;
            it->second.page_bytes = 0;
        } else if (st.line == Line::Dialled) {
            st.line = Line::Free; // ends the host's call, not a fax at work
        }
        break;
    }
    return {};
}

} // namespace

void register_device_commands(Dispatcher& d) {
    d.add(0xFF, read_cmd("GetErrorInfo", {}, get_error_info));
    d.add(0xFE, read_cmd("GetFaxInfo", {0x00, 0x21}, get_fax_info));
    d.add(0xEE, params_cmd("SwitchCmdSet", {0x00}, 20, switch_cmd_set));
    // The default branch of stop relies on this list: a further LUN added here would be handled as
    // 0xA0 unless it gets its own case.
    d.add(0xEF, params_cmd("Stop", {0x20, 0x40, 0xA0}, 0, stop));
}

} // namespace orvl::emulator
