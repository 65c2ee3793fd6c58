/*
 * Plays the device end of a conversation from a ScriptState shared with the test. Writes gather
 * into one exchange until a read happens; that first read takes one queued reply, and later reads
 * drain it until the next write opens a new exchange. The device methods lock the state's mutex
 * before touching it.
 */
#include "scripted_device.h"

#include "portapi/backend.h"

#include <algorithm>
#include <cstring>

namespace orvltest {

int ScriptedDevice::write(std::span<const uint8_t> data) {
    std::lock_guard lock(s_->mutex);
    if (s_->offline)
        return -1;
    // With 2 here, two writes pass and count down to 0, and the third finds 0 and takes the device
    // offline. A negative value never triggers this.
    if (s_->drop_after_writes == 0) {
        s_->offline = true;
        return -1;
    }
    if (s_->drop_after_writes > 0)
        --s_->drop_after_writes;
    if (s_->reading || s_->exchanges.empty()) {
        s_->exchanges.emplace_back();
        s_->reading = false;
        s_->pending.clear(); // an unread reply is dropped at the next command
    }
    // The missing byte is neither recorded nor counted, so a one-byte write returns 0.
    size_t n = data.size();
    if (s_->short_writes && n > 0)
        --n;
    s_->exchanges.back().insert(s_->exchanges.back().end(), data.begin(), data.begin() + n);
    return int(n);
}

int ScriptedDevice::read(std::span<uint8_t> out, int) {
    std::lock_guard lock(s_->mutex);
    if (s_->offline)
        return -1;
    ++s_->reads;
    if (!s_->reading) {
        s_->reading = true;
        if (s_->replies.empty())
            return 0;
        s_->pending = s_->replies.front();
        s_->replies.pop_front();
    }
    size_t n = std::min(out.size(), s_->pending.size());
    if (n)
        std::memcpy(out.data(), s_->pending.data(), n);
    s_->pending.erase(s_->pending.begin(), s_->pending.begin() + n);
    return int(n);
}

std::vector<uint8_t> ScriptedDevice::device_id() {
    std::lock_guard lock(s_->mutex);
    return s_->offline ? Bytes{} : s_->id;
}

void ScriptedDevice::reset() {
    std::lock_guard lock(s_->mutex);
    ++s_->resets;
    s_->pending.clear();
}

std::shared_ptr<ScriptState> install_scripted_device() {
    auto s = std::make_shared<ScriptState>();
    orvl::portapi::install_backend(
        orvl::portapi::make_emulator_backend(std::make_unique<ScriptedDevice>(s)));
    return s;
}

// For example, status 0x0102 with data {5} gives the bytes 02 01 05.
Bytes response(uint16_t status, const Bytes& data) {
    Bytes r(2 + data.size());
    r[0] = uint8_t(status);
    r[1] = uint8_t(status >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 2);
    return r;
}

} // namespace orvltest
