// Fuzz target of the dispatcher: request packets go straight to
// DispatchRequest (no sockets) through a port that plays one session.
// Every request must be answered at most once with a well-formed reply,
// and the session's end must release everything its requests made.
//
// Input: a byte choosing the peer (bit 0 known account, bit 1 root), then
// packets, each a u16 little-endian size and that many bytes.
#include "reqengine/reqengine.h"

#include "osglue/profile.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using orvl::reqengine::RequestPort;

class FuzzPort final : public RequestPort {
public:
    FuzzPort(std::vector<uint8_t> packet, SMPeerInfo peer,
             std::vector<std::pair<uint32_t, SMHandleDropCallback>>* attached)
        : packet_(std::move(packet)), peer_(peer), attached_(attached) {}

    bool packet(const uint8_t** data, uint16_t* length) override {
        *data = packet_.data();
        *length = uint16_t(packet_.size());
        return true;
    }
    void release() override { done(); }
    uint16_t send(const uint8_t* reply, uint16_t length) override {
        done();
        // A reply: at least the header, its length field the bytes sent,
        // the magic, and no larger than the payload maximum.
        if (length < 16 || length > max_packet_len() || (reply[0] | (reply[1] << 8)) != length ||
            (reply[2] | (reply[3] << 8)) != 0x4350)
            abort();
        return 0;
    }
    uint16_t max_packet_len() override { return max_; }
    uint16_t nego_packet_len(uint16_t wanted, uint16_t* granted) override {
        *granted = wanted < max_ ? wanted : max_;
        return 0;
    }
    uint32_t client() override { return 1; }
    uint16_t set_watch_flag(uint16_t) override { return 0; }
    uint16_t attach(uint32_t value, SMHandleDropCallback dropped) override {
        attached_->emplace_back(value, dropped);
        return 0;
    }
    uint16_t remove(uint32_t value) override {
        for (auto it = attached_->begin(); it != attached_->end(); ++it)
            if (it->first == value) {
                attached_->erase(it);
                return 0;
            }
        return 1;
    }
    SMPeerInfo peer() override { return peer_; }

private:
    void done() {
        if (answered_)
            abort(); // answered twice
        answered_ = true;
    }
    std::vector<uint8_t> packet_; // exactly the bytes that arrived
    SMPeerInfo peer_;
    std::vector<std::pair<uint32_t, SMHandleDropCallback>>* attached_;
    uint16_t max_ = 4096;
    bool answered_ = false;
};

std::string& instance_dir() {
    static std::string dir;
    return dir;
}

// The instance folder goes with the process (the modules are left running:
// their state may be gone already at exit).
void remove_instance() {
    std::error_code ec;
    std::filesystem::remove_all(instance_dir(), ec);
}

bool started() {
    static const bool ok = [] {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvlfuzz.XXXXXX";
        std::vector<char> dir(tmpl.begin(), tmpl.end());
        dir.push_back('\0');
        if (!mkdtemp(dir.data()))
            return false;
        setenv("ORVL_HOME", dir.data(), 1);
        instance_dir() = dir.data();
        atexit(remove_instance);
        // Mode 0: the server lists only itself, so no probe waits on a network.
        WrtProfileInt("Orvella Network Services", "Server Mode", 0);
        if (!orvl::reqengine::StartModules())
            return false;
        // The job threads end before the modules' statics go.
        atexit(orvl::reqengine::StopModules);
        return true;
    }();
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!started() || size < 1)
        return 0;
    SMPeerInfo peer;
    peer.uid_known = data[0] & 1;
    peer.uid = (data[0] & 2) ? 0 : 65534;
    peer.loopback = true;
    std::vector<std::pair<uint32_t, SMHandleDropCallback>> attached;
    size_t at = 1;
    for (int n = 0; n < 64 && at + 2 <= size; ++n) {
        size_t len = size_t(data[at] | (data[at + 1] << 8));
        at += 2;
        if (len > size - at)
            len = size - at;
        if (len > 4096)
            len = 4096;
        std::vector<uint8_t> packet(data + at, data + at + len);
        at += len;
        FuzzPort port(std::move(packet), peer, &attached);
        orvl::reqengine::DispatchRequest(port);
    }
    // The session ends: what its requests tied to it is released.
    std::vector<std::pair<uint32_t, SMHandleDropCallback>> drops;
    drops.swap(attached);
    for (auto& [value, dropped] : drops)
        dropped(value);
    return 0;
}
