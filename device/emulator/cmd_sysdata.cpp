// System-data commands (LUN 0x80): announce and transfer a text to the
// device, ask for a reply text and read it.
#include "emulator/command.h"
#include "emulator/sysdata.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Announces a text of the given length and drops what an unfinished earlier transfer had
// collected. The transfer command refuses data until this has set a nonzero length.
Outcome write_data(DeviceState& st, const Command& cmd) {
    const std::uint16_t length = load_be16(cmd.payload, 9);
    if (cmd.payload[0] != 1 || length == 0)
        return illegal(sense::kBadParameter);
    if (length > DeviceState::kSystemDataCapacity)
        return Outcome::fail(11, sense::kNoMemory, length);
    st.sysdata.expected = length;
    st.sysdata.incoming.clear();
    return {};
}

// The request text starts at byte 1 and ends at a zero byte or after 100 characters.
Outcome read_data(DeviceState& st, const Command& cmd) {
    if (cmd.payload[0] != 1)
        return illegal(sense::kBadParameter);
    std::string text;
    for (std::size_t i = 1; i < 101 && cmd.payload[i] != 0; ++i)
        text.push_back(static_cast<char>(cmd.payload[i]));
    if (text.empty())
        return illegal(sense::kBadParameter);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == 0x04 ||
                             text.back() == 0x0C))
        text.pop_back();
    // Only the first two characters select the reply, so "UK" followed by CR and LF asks for "UK".
    // The read position restarts with the new text.
    st.sysdata.outgoing = sysdata_reply(st.sysdata, text.substr(0, 2));
    st.sysdata.out_pos = 0;
    return {};
}

// The transfer is even in size: 3 data bytes and a checksum make 4, while 4 data bytes take a
// padding zero and a checksum and make 6. The checks come before the state is touched, so a
// refused piece can be sent again.
Outcome transfer_system_data(DeviceState& st, const Command& cmd) {
    const std::uint16_t n = cmd.field16(3);
    if (n == 0)
        return illegal(sense::kBadParameter);
    if (cmd.length() != n + (n % 2 ? 1u : 2u))
        return illegal(sense::kBadLength);
    if (cmd.cdb[6] & ~0x10)
        return illegal(sense::kInvalidField);
    // The checksum byte is minus the sum of the n data bytes (the padding
    // zero of an even length does not count).
    if (((byte_sum(std::span(cmd.payload).first(n)) + cmd.payload.back()) & 0xFF) != 0)
        return illegal(sense::kBadChecksum);
    SystemData& sd = st.sysdata;
    if (sd.expected == 0)
        return illegal(sense::kSequence);
    if (sd.incoming.size() + n > sd.expected)
        return illegal(sense::kBadParameter);
    sd.incoming.insert(sd.incoming.end(), cmd.payload.begin(), cmd.payload.begin() + n);
    // The text is complete at the announced length, or earlier when bit 0x10 marks the last piece.
    if (sd.incoming.size() == sd.expected || (cmd.cdb[6] & 0x10)) {
        auto reply = sysdata_receive(sd, sd.incoming);
        // An empty reply leaves an earlier outgoing text and its read position alone.
        if (!reply.empty()) {
            sd.outgoing = std::move(reply);
            sd.out_pos = 0;
        }
        sd.incoming.clear();
        // Zero closes the exchange, so the next transfer needs a new WriteData.
        sd.expected = 0;
    }
    return {};
}

// The allocation includes the 6-byte header. With 100 bytes left and an allocation of 46, three
// requests return 40, 40 and 20 bytes, and the third carries the completion mark. With nothing to
// send, the reply is a bare header marked complete.
Outcome request_system_data(DeviceState& st, const Command& cmd) {
    if (cmd.length() <= 6)
        return illegal(sense::kInvalidField);
    SystemData& sd = st.sysdata;
    const std::size_t size = cmd.length() - 6u;
    const std::size_t left = sd.outgoing.size() - sd.out_pos;
    const std::size_t n = std::min(size, left);
    Outcome o;
    o.data.assign(6, 0);
    store_be16(o.data, 4, static_cast<std::uint16_t>(n));
    auto from = sd.outgoing.begin() + static_cast<std::ptrdiff_t>(sd.out_pos);
    o.data.insert(o.data.end(), from, from + static_cast<std::ptrdiff_t>(n));
    sd.out_pos += n;
    if (sd.out_pos == sd.outgoing.size()) {
        o.data[0] = 0x10; // the reply is complete
        sd.outgoing.clear();
        sd.out_pos = 0;
    }
    return o;
}

} // namespace

void register_sysdata_commands(Dispatcher& d) {
    const Luns sys{0x80};
    d.add(0xE4, params_cmd("WriteData", sys, 16, write_data));
    d.add(0xE5, params_cmd("ReadData", sys, 112, read_data));
    d.add(0xE6, data_cmd("TransferSystemData", sys, transfer_system_data));
    d.add(0xE7, read_cmd("RequestSystemData", sys, request_system_data));
}

} // namespace orvl::emulator
