// Fixture of the tests against the independent peer: a private instance, a
// running peer, the client initialised and connected to it.
#pragma once

#include "remoteobj/remoteobj.h"

#include "objpeer_kit.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

class PeerTest : public ::testing::Test {
protected:
    // Starts the peer with the options, sets [Object API] "Timeout" (seconds),
    // initialises the client with `kind` and connects.
    void start(const std::vector<std::string>& options = {}, uint32_t kind = 1,
               int timeout_s = 20) {
        WrtProfileInt("Object API", "Timeout", uint16_t(timeout_s));
        peer = std::make_unique<objkit::ObjPeer>(options);
        ASSERT_TRUE(peer->started()) << "the object peer did not start";
        ASSERT_EQ(NW_OVObjInitialize(kind), OBJ_OK);
        initialized = true;
        conn = connect();
        ASSERT_NE(conn, nullptr);
    }

    OBJ_CONN_HANDLE connect() {
        NosServerEntry e = peer->entry();
        OBJ_CONN_HANDLE c = nullptr;
        EXPECT_EQ(NW_OVObjConnectNamedServer(&c, &e), OBJ_OK);
        if (c)
            extra.push_back(c);
        return c;
    }

    void TearDown() override {
        // Every request the client sent passed the peer's own checks.
        if (peer && peer->started()) {
            EXPECT_EQ(peer->command("violations"), "OK 0");
        }
        for (OBJ_CONN_HANDLE c : extra)
            NW_OVObjDisconnectServer(c);
        extra.clear();
        if (initialized) {
            EXPECT_EQ(NW_OVObjShutdown(), OBJ_OK);
        }
        peer.reset();
    }

    // Asks the peer until it gives the answer (its threads may lag a moment).
    bool peer_says(const std::string& line, const std::string& answer) {
        for (int i = 0; i < 200; ++i) {
            if (peer->command(line) == answer)
                return true;
            usleep(10000);
        }
        return false;
    }

    // Opens an existing object by id (class hint 4).
    ObjectHandle open(ObjectId id, uint8_t access = 3, uint8_t deny = 0,
                      OBJ_CONN_HANDLE c = nullptr) {
        ObjectHandle h = 0;
        EXPECT_EQ(NW_OVObjOpenObject(c ? c : conn, &h, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, id, 0, access,
                                     deny),
                  OBJ_OK);
        return h;
    }

    // Creates a new object of the class.
    ObjectHandle create(uint8_t cls, uint8_t access = 3) {
        ObjectHandle h = 0;
        EXPECT_EQ(NW_OVObjOpenObject(conn, &h, OBJ_OPEN_NEW, cls, 0, 0, access, 0), OBJ_OK);
        return h;
    }

    uint32_t read_dword(ObjectHandle h, uint32_t attr, uint32_t index = 0) {
        uint8_t b[4] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        EXPECT_EQ(NW_OVObjReadAttribute(conn, h, attr, index, 4, &type, &len, b), OBJ_OK);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }

    uint16_t write_dword(ObjectHandle h, uint32_t attr, uint32_t value, uint32_t index = 0) {
        uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                        uint8_t(value >> 24)};
        return NW_OVObjWriteAttribute(conn, h, OBJ_ATTR_WRITE, OV_TYPE_DWORD, attr, index, 4, b);
    }

    orvltest::ScopedInstance instance;
    std::unique_ptr<objkit::ObjPeer> peer;
    OBJ_CONN_HANDLE conn = nullptr;
    std::vector<OBJ_CONN_HANDLE> extra;
    bool initialized = false;
};
