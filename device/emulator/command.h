// The command dispatcher: one entry per opcode says which LUN bytes and
// variants the command takes, what follows the block on the wire and which
// handler carries it out. Handlers live in one file per command group.
#pragma once

#include "emulator/state.h"
#include "emulator/wire.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace orvl::emulator {

// One complete command as received: the block and the bytes that followed.
struct Command {
    std::array<std::uint8_t, 10> cdb{};
    std::vector<std::uint8_t> payload;

    std::uint8_t opcode() const { return cdb[0]; }
    std::uint8_t lun() const { return cdb[1]; }
    std::uint8_t unit() const { return static_cast<std::uint8_t>(cdb[1] >> 5); }
    std::uint8_t variant() const { return cdb[2]; }
    std::uint16_t field16(std::size_t at) const { return load_be16(cdb, at); }
    std::uint16_t length() const { return load_be16(cdb, 7); }
};

// What a handler answers: success with reply data, or a sense.
struct Outcome {
    bool ok = true;
    Sense sense;
    std::vector<std::uint8_t> data;
    int checksum_at = -1; // index of the reply's checksum byte, -1 for none

    static Outcome fail(std::uint8_t key, std::uint16_t code, std::uint32_t info = 0) {
        Outcome o;
        o.ok = false;
        o.sense = {key, info, code};
        return o;
    }
};

// Sense the device reports for protocol faults.
namespace sense {
inline constexpr std::uint16_t kInvalidField = 0x2400;
inline constexpr std::uint16_t kBadLun = 0x2500;
inline constexpr std::uint16_t kBadParameter = 0x2600;
inline constexpr std::uint16_t kBadLength = 0x2680;
inline constexpr std::uint16_t kBadChecksum = 0x2690;
inline constexpr std::uint16_t kSequence = 0x2C00;
inline constexpr std::uint16_t kLineInUse = 0x2C80;
inline constexpr std::uint16_t kLineReleased = 0x2C81;
inline constexpr std::uint16_t kNotFound = 0x1400;
inline constexpr std::uint16_t kUnknownId = 0x1480;
inline constexpr std::uint16_t kNoMemory = 0x2100;
inline constexpr std::uint16_t kOutOfRange = 0x2180;
inline constexpr std::uint16_t kNoDocument = 0x3A00;
} // namespace sense

inline Outcome illegal(std::uint16_t code) {
    return Outcome::fail(5, code);
}

// What follows the block on the wire.
enum class Follow {
    Params, // inline parameters of a fixed length (0: none), with checksum
    Read,   // nothing; bytes 7-8 are the allocation length
    Data,   // bytes 7-8 bytes of data, checked by the handler
};

using Handler = std::function<Outcome(DeviceState&, const Command&)>;

struct CommandEntry {
    const char* name = nullptr;
    std::vector<std::uint8_t> luns; // accepted LUN bytes; empty: any
    std::uint32_t variants = 1;     // bit v: B2 value v accepted; ~0u: any
    Follow follow = Follow::Params;
    std::uint16_t param_length = 0; // for Follow::Params
    Handler handler;
    // Overrides follow/param_length per block (the queue command).
    std::function<Follow(const Command&, std::uint16_t&)> follow_of;
};

inline constexpr std::uint32_t kAnyVariant = ~0u;
using Luns = std::vector<std::uint8_t>;

// A command with inline parameters of `length` bytes (0: none).
inline CommandEntry params_cmd(const char* name, Luns luns, std::uint16_t length, Handler h,
                               std::uint32_t variant_mask = 1) {
    CommandEntry s;
    s.name = name;
    s.luns = std::move(luns);
    s.variants = variant_mask;
    s.follow = Follow::Params;
    s.param_length = length;
    s.handler = std::move(h);
    return s;
}

// A command that reads (bytes 7-8 the allocation length).
inline CommandEntry read_cmd(const char* name, Luns luns, Handler h,
                             std::uint32_t variant_mask = 1) {
    CommandEntry s = params_cmd(name, std::move(luns), 0, std::move(h), variant_mask);
    s.follow = Follow::Read;
    return s;
}

// A command followed by bytes 7-8 bytes of data.
inline CommandEntry data_cmd(const char* name, Luns luns, Handler h,
                             std::uint32_t variant_mask = 1) {
    CommandEntry s = params_cmd(name, std::move(luns), 0, std::move(h), variant_mask);
    s.follow = Follow::Data;
    return s;
}

class Dispatcher {
public:
    Dispatcher();

    void add(std::uint8_t opcode, CommandEntry entry);
    const CommandEntry* find(std::uint8_t opcode) const;

    // Bytes that follow the block on the wire (0 for an unknown opcode).
    std::size_t following(const std::array<std::uint8_t, 10>& cdb) const;

    // Checks the block against its table entry and runs the handler.
    Outcome execute(DeviceState& state, const Command& cmd) const;

private:
    std::array<CommandEntry, 256> entries_{};
};

// A fixed-size reply: `body` padded to the size, checksum in the last byte;
// a wrong allocation length fails with 5/0x2400.
Outcome fixed_reply(const Command& cmd, std::vector<std::uint8_t> body, std::size_t size);

// A list reply: R0, R1, R2-3 L, the entries, a 0 and the checksum.
Outcome list_reply(std::uint8_t r0, const std::vector<std::uint8_t>& entries);

// A new activity with the next free id (the oldest go beyond the bound).
Activity& new_activity(DeviceState& state, ActivityKind kind);

// Next piece of the scanned page for image-data requests to the scanner.
Outcome scan_image_chunk(DeviceState& state, std::uint16_t size);

// Registration, one function per command group.
void register_device_commands(Dispatcher& d);
void register_memory_commands(Dispatcher& d);
void register_queue_commands(Dispatcher& d);
void register_fax_commands(Dispatcher& d);
void register_printer_commands(Dispatcher& d);
void register_scanner_commands(Dispatcher& d);
void register_sysdata_commands(Dispatcher& d);

inline std::uint32_t variants(std::initializer_list<unsigned> values) {
    std::uint32_t m = 0;
    for (auto v : values)
        m |= 1u << v;
    return m;
}

} // namespace orvl::emulator
