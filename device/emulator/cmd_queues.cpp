// The queue command (opcode 0xFC, LUN 0x60): open, close, delete, start, end,
// set (host-to-device bytes) and get (device-to-host bytes) by byte 6.
#include "emulator/command.h"
#include "emulator/printer_engine.h"
#include "emulator/statuschannel.h"
#include "emulator/sysdata.h"

#include <algorithm>

namespace orvl::emulator {

namespace {

// Upper bound on the bytes kept per queue for `queue-take`; beyond it the oldest go first.
constexpr std::size_t kTakenKeep = 65536;

// Values of byte 6. queue_command rejects 0 and whatever lies above kEnd, so kEnd must stay the
// highest value.
enum : std::uint8_t {
    kOpen = 1,
    kClose = 2,
    kDelete = 3,
    kGet = 4,
    kSet = 5,
    kStart = 6,
    kEnd = 7
};

// Installed as follow_of, since one opcode both sends and receives and the fixed table entry
// cannot say which. The other operations carry no parameters, hence the length of 0.
Follow queue_follow(const Command& cmd, std::uint16_t& param_length) {
    param_length = 0;
    switch (cmd.cdb[6]) {
    case kSet:
        return Follow::Data;
    case kGet:
        return Follow::Read;
    default:
        return Follow::Params;
    }
}

// The device consumes host-to-device bytes at once: they are kept for the
// `queue-take` control (system data with its secrets masked) and carried
// out: system data on 0x46, status-channel commands on 0x40.
void consume(DeviceState& st, std::uint8_t id, Queue& q, std::span<const std::uint8_t> bytes) {
    // Masking works on this copy, because the handlers below still need the original bytes.
    std::vector<std::uint8_t> kept(bytes.begin(), bytes.end());
    if (id == 0x46)
        mask_secrets(kept);
    q.taken.insert(q.taken.end(), kept.begin(), kept.end());
    // With 65536 bytes kept and 100 added, the first 100 are erased.
    if (q.taken.size() > kTakenKeep)
        q.taken.erase(q.taken.begin(), q.taken.end() - kTakenKeep);
    if (id == 0x40)
        mfl_receive(st, bytes);
    if (id == 0x44)
        print_queue_bytes(st, bytes);
    if (id == 0x46) {
        std::vector<std::uint8_t> reply = sysdata_receive(st.sysdata, bytes);
        // The reply to data sent on 0x46 is queued on 0x47, where the host fetches it with a get.
        // What does not fit is dropped, and overflow marks the loss until the next get or delete.
        Queue& rx = st.queues[0x47];
        for (auto c : reply) {
            if (rx.data.size() >= DeviceState::kQueueCapacity) {
                rx.overflow = 1;
                break;
            }
            rx.data.push_back(c);
        }
    }
}

// Bytes 4-5 give the data count n, while bytes 7-8 give the whole transfer, which comes out even:
// 4 data bytes make 6 and 5 make 8. Only the first n bytes reach consume.
Outcome queue_set(DeviceState& st, const Command& cmd, std::uint8_t id, Queue& q) {
    const std::uint16_t n = cmd.field16(4);
    if (n == 0)
        return illegal(sense::kBadParameter);
    if (cmd.length() != n + (n % 2 ? 3u : 2u))
        return illegal(sense::kBadLength);
    if (queue_to_host(id))
        return illegal(sense::kSequence);
    // Besides the queue's capacity, a limit set by `queue-hold` applies and is used up by each
    // accepted set: with 100 held back for it, a set of 60 leaves 40 and a second 60 is refused.
    if (n > DeviceState::kQueueCapacity - q.data.size() || (q.free_limit && n > *q.free_limit))
        return Outcome::fail(11, sense::kNoMemory, n);
    if (q.free_limit)
        *q.free_limit -= n;
    consume(st, id, q, std::span(cmd.payload).first(n));
    return {};
}

// The allocation includes the 10-byte header, so at least 11 is needed. With 50 bytes waiting and
// an allocation of 30, the reply carries 20 bytes, reports 50 as waiting and leaves 30 for the
// next get.
Outcome queue_get(const Command& cmd, std::uint8_t id, Queue& q) {
    if (cmd.length() <= 10)
        return illegal(sense::kInvalidField);
    if (!queue_to_host(id))
        return illegal(sense::kSequence);
    const std::size_t size = cmd.length() - 10u;
    const std::size_t avail = q.data.size();
    const std::size_t n = std::min(size, avail);
    Outcome o;
    o.data.assign(10, 0);
    o.data[0] = id;
    store_be16(o.data, 2, static_cast<std::uint16_t>(n));
    store_be16(o.data, 6, static_cast<std::uint16_t>(std::min<std::size_t>(avail, 0xFFFF)));
    o.data[8] = q.overflow;
    // Sealed while the reply holds just the header. The queue data follows it, so checksum_at must
    // tell where the checksum sits.
    seal_checksum(o.data, 9);
    o.checksum_at = 9;
    o.data.insert(o.data.end(), q.data.begin(), q.data.begin() + static_cast<std::ptrdiff_t>(n));
    // Reading consumes: the bytes sent leave the queue, and the overflow mark is cleared once
    // reported.
    q.data.erase(q.data.begin(), q.data.begin() + static_cast<std::ptrdiff_t>(n));
    q.overflow = 0;
    return o;
}

Outcome queue_command(DeviceState& st, const Command& cmd) {
    const std::uint8_t id = cmd.cdb[3];
    const std::uint8_t op = cmd.cdb[6];
    if (!queue_offered(*st.model, id) || op == 0 || op > kEnd)
        return illegal(sense::kInvalidField);
    Queue& q = st.queues[id];
    // Open comes before the check below because it is the one operation allowed on a closed queue.
    // Data already waiting is kept.
    if (op == kOpen) {
        q.open = true;
        return {};
    }
    if (!q.open)
        return illegal(sense::kSequence);
    switch (op) {
    // Closing also stops the queue but leaves its waiting data; only delete discards that.
    case kClose:
        q.open = false;
        q.started = false;
        if (id == 0x40 || id == 0x41)
            st.mfl.enabled = false; // the host reopens and enables the channel
        return {};
    case kDelete:
        q.data.clear();
        q.overflow = 0;
        return {};
    case kStart:
        q.started = true;
        if (id == 0x44)
            print_queue_start(st);
        return {};
    case kEnd:
        q.started = false;
        if (id == 0x44)
            print_queue_end(st);
        return {};
    case kSet:
        return queue_set(st, cmd, id, q);
    // The range check and the cases above leave only kGet for this branch.
    default:
        return queue_get(cmd, id, q);
    }
}

} // namespace

// The length of 0 given here is only a default; queue_follow decides for each block.
void register_queue_commands(Dispatcher& d) {
    CommandEntry s = params_cmd("Queue", {0x60}, 0, queue_command);
    s.follow_of = queue_follow;
    d.add(0xFC, std::move(s));
}

} // namespace orvl::emulator
