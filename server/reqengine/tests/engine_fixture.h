// A running server in the test process (RPSInitialize on a free port of a
// fresh instance), raw clients and the packets they send.
#pragma once

#include "corekit/byteorder.h"
#include "rawkvln.h"
#include "reqengine/reqengine.h"

#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

// Stores a field, growing the packet to hold it.
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    orvl::corekit::store_le16(b, at, v);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    orvl::corekit::store_le32(b, at, v);
}

// A request of `size` bytes (at least the header) with its header filled.
inline std::vector<uint8_t> packet(uint16_t opcode, size_t size, uint32_t client_word = 0,
                                   uint16_t sequence = 7) {
    std::vector<uint8_t> p(size < 16 ? 16 : size, 0);
    put16(p, 0, uint16_t(p.size()));
    put16(p, 2, 0x4350);
    put16(p, 8, sequence);
    put32(p, 10, client_word);
    put16(p, 14, opcode);
    return p;
}
// Fixes the header length after the body grew.
inline void seal(std::vector<uint8_t>& p) {
    put16(p, 0, uint16_t(p.size()));
}

struct Reply {
    bool ok = false;
    std::vector<uint8_t> bytes;
    uint16_t status() const { return load_le16(bytes, 14); }
    bool events() const { return (bytes[5] & 1) != 0; }
};

// Sockets this thread makes in the scope belong to another account: the
// server learns a loopback TCP peer's account from the kernel's connection
// table, which names the account that made the socket. Needs root (the
// tests run as root); otherwise the sockets stay the tester's own.
class SocketsOwnedBy {
public:
    explicit SocketsOwnedBy(uid_t uid) : old_(setfsuid(uid)) {}
    ~SocketsOwnedBy() { setfsuid(uid_t(old_)); }
    SocketsOwnedBy(const SocketsOwnedBy&) = delete;
    SocketsOwnedBy& operator=(const SocketsOwnedBy&) = delete;

private:
    int old_;
};
inline constexpr uid_t kNobody = 65534; // no administrator

// A raw client of the object protocol.
class Raw {
public:
    bool connect(uint16_t port) { return c_.connect_tcp(port); }
    bool connect_unix(const std::string& path) { return c_.connect_unix(path); }
    Reply call(const std::vector<uint8_t>& request) {
        Reply r;
        r.ok = c_.send_frame(request) && c_.read_frame(&r.bytes) && r.bytes.size() >= 16;
        return r;
    }
    bool send_only(const std::vector<uint8_t>& request) { return c_.send_frame(request); }
    bool silent_for(int ms) { return c_.silent_for(ms); }
    rawkvln::Client& socket() { return c_; }

    // OpenObject; the handle or 0 (status in *st).
    uint32_t open(uint8_t mode, uint8_t cls, uint32_t id, uint8_t access, uint16_t* st = nullptr,
                  uint32_t word = 0) {
        auto p = packet(3, 28, word);
        p[16] = mode;
        p[17] = cls;
        put32(p, 18, id);
        p[26] = access;
        Reply r = call(p);
        if (st) {
            *st = r.ok ? r.status() : 0xFFFF;
        }
        return r.ok && r.status() == 0 && r.bytes.size() >= 20 ? load_le32(r.bytes, 16) : 0;
    }
    uint16_t close(uint32_t h) {
        auto p = packet(4, 20);
        put32(p, 16, h);
        Reply r = call(p);
        return r.ok ? r.status() : 0xFFFF;
    }
    uint16_t write(uint32_t h, uint32_t attr, uint32_t index, uint8_t type,
                   const std::vector<uint8_t>& value, uint8_t op = 1, uint32_t word = 0) {
        auto p = packet(5, 32, word);
        p[16] = op;
        p[17] = type;
        put32(p, 18, h);
        put32(p, 22, attr);
        put32(p, 26, index);
        put16(p, 30, uint16_t(value.size()));
        p.insert(p.end(), value.begin(), value.end());
        seal(p);
        Reply r = call(p);
        return r.ok ? r.status() : 0xFFFF;
    }
    uint16_t write32(uint32_t h, uint32_t attr, uint32_t index, uint32_t v, uint32_t word = 0) {
        std::vector<uint8_t> b;
        put32(b, 0, v);
        return write(h, attr, index, 3, b, 1, word);
    }
    Reply read(uint32_t h, uint32_t attr, uint32_t index, uint16_t maximum) {
        auto p = packet(6, 30);
        put32(p, 16, h);
        put32(p, 20, attr);
        put32(p, 24, index);
        put16(p, 28, maximum);
        return call(p);
    }

private:
    rawkvln::Client c_;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Mode 0's port only names a socket file in the instance's run/.
        WrtProfileInt("Orvella Network Services", "Port", mode() == 0 ? 40739 : 0);
        WrtProfileInt("Orvella Network Services", "Server Mode", uint16_t(mode()));
        ASSERT_EQ(RPSInitialize(), RPS_OK);
        started_ = true;
        port = SMGetServicePort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(RPSShutdown(), RPS_OK);
        }
    }
    virtual int mode() const { return 1; }

    // A stored user with a network name (2000) and attributes word (2002),
    // made in-process.
    static uint32_t make_user(const std::string& nos_name, uint32_t attributes = 0);

    orvltest::ScopedInstance instance;
    uint16_t port = 0;

private:
    bool started_ = false;
};

} // namespace enginetest
