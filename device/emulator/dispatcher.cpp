// The command table: block checks common to every command (B9, LUN byte,
// variant, parameter length and checksum), then the group's handler.
#include "emulator/command.h"
#include "emulator/faxline.h"

#include <algorithm>

namespace orvl::emulator {

// Finds a command by its opcode, tells the framing how many bytes follow its block, and runs its
// handler once the block has passed the checks. The constructor fills entries_ through the
// register functions, and after that the table is only read. following() and execute() both ask
// follow_for(), so framing and checking agree on what a command carries. The reply builders seal
// the data and note where the checksum lies, which lets the device corrupt it on request.
Dispatcher::Dispatcher() {
    register_device_commands(*this);
    register_memory_commands(*this);
    register_queue_commands(*this);
    register_fax_commands(*this);
    register_printer_commands(*this);
    register_scanner_commands(*this);
    register_sysdata_commands(*this);
    register_faxline_commands(*this);
}

// A second entry for an opcode replaces the first, so the order of the register calls matters if
// two groups share one.
void Dispatcher::add(std::uint8_t opcode, CommandEntry entry) {
    entries_[opcode] = std::move(entry);
}

const CommandEntry* Dispatcher::find(std::uint8_t opcode) const {
    const CommandEntry& s = entries_[opcode];
    return s.handler ? &s : nullptr;
}

static Follow follow_for(const CommandEntry& entry, const Command& cmd,
                         std::uint16_t& param_length) {
    param_length = entry.param_length;
    if (entry.follow_of)
        return entry.follow_of(cmd, param_length);
    return entry.follow;
}

std::size_t Dispatcher::following(const std::array<std::uint8_t, 10>& cdb) const {
    const CommandEntry* entry = find(cdb[0]);
    if (!entry)
        return 0;
    Command probe;
    probe.cdb = cdb;
    std::uint16_t plen = 0;
    // Parameters and data: bytes 7-8 bytes follow, whatever the command
    // expects, so that a wrong length is reported and the stream stays framed.
    return follow_for(*entry, probe, plen) == Follow::Read ? 0 : probe.length();
}

Outcome Dispatcher::execute(DeviceState& state, const Command& cmd) const {
    // Runs before the checks, so a command that is then refused still does this step.
    advance_fax_line(state);
    const CommandEntry* entry = find(cmd.opcode());
    if (!entry || cmd.cdb[9] != 0)
        return illegal(sense::kInvalidField);
    if (!entry->luns.empty() &&
        std::find(entry->luns.begin(), entry->luns.end(), cmd.lun()) == entry->luns.end())
        return illegal(sense::kBadLun);
    // The mask holds one bit per variant: 0x5 admits variants 0 and 2. Variants from 32 up are
    // refused first, because shifting a 32-bit value that far is undefined.
    if (entry->variants != kAnyVariant &&
        (cmd.variant() >= 32 || !(entry->variants & (1u << cmd.variant()))))
        return illegal(sense::kInvalidField);
    std::uint16_t plen = 0;
    Follow follow = follow_for(*entry, cmd, plen);
    if (follow == Follow::Params) {
        // The payload was framed by the length in the block, so a host that sent the wrong count
        // is found out here.
        if (cmd.payload.size() != plen)
            return illegal(sense::kBadLength);
        if (plen != 0 && byte_sum(cmd.payload) != 0)
            return illegal(sense::kBadChecksum);
    }
    return entry->handler(state, cmd);
}

// The host must ask for exactly size bytes, and size must be at least 1. A shorter body is filled
// with zeros and the last byte becomes the checksum, at index 15 for a size of 16.
Outcome fixed_reply(const Command& cmd, std::vector<std::uint8_t> body, std::size_t size) {
    if (cmd.length() != size)
        return illegal(sense::kInvalidField);
    body.resize(size, 0);
    Outcome o;
    o.data = std::move(body);
    seal_checksum(o.data, size - 1);
    o.checksum_at = static_cast<int>(size - 1);
    return o;
}

Outcome list_reply(std::uint8_t r0, const std::vector<std::uint8_t>& entries) {
    // The stored length counts the entries and the two closing bytes, not the four header bytes.
    // Six entry bytes give 8, in a reply of 12 bytes with its checksum at index 11.
    const std::size_t l = entries.size() + 2;
    Outcome o;
    o.data.assign(4, 0);
    o.data[0] = r0;
    store_be16(o.data, 2, static_cast<std::uint16_t>(l));
    o.data.insert(o.data.end(), entries.begin(), entries.end());
    o.data.push_back(0);
    o.data.push_back(0);
    seal_checksum(o.data, o.data.size() - 1);
    o.checksum_at = static_cast<int>(o.data.size() - 1);
    return o;
}

std::uint32_t DeviceState::memory_used() const {
    // Summed in 64 bits and then capped, so a large total reads as the maximum instead of
    // wrapping.
    std::uint64_t used = 0;
    for (const auto& [id, f] : files)
        for (const auto& p : f.pages)
            used += p.data.size();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(used, 0xFFFFFFFF));
}

std::uint32_t DeviceState::partitions_total() const {
    std::uint32_t total = 0;
    for (const auto& [id, size] : partitions)
        total += size;
    return total;
}

} // namespace orvl::emulator
