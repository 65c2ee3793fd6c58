// The real document server for the executor's tests: a dsa_server_host child
// on a free port of a private instance, a desktop client connected to it,
// and helpers that read the server's objects and the "Device" object.
#pragma once

#include "attrstash/attrstash.h"
#include "childproc.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remoteobj/remoteobj.h"
#include "serverhost.h"
#include "serverobjects.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace jrtest {

using orvltest::eventually;
using orvltest::le32;

// "Device" attribute helpers.
struct DeviceAttrs {
    ASHandle h = nullptr;
    DeviceAttrs() { ASOpenObject("Device", &h); }
    ~DeviceAttrs() { ASCloseObject(h); }
    int64_t u32(uint32_t id) {
        uint8_t b[4] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (ASReadAttribute(h, id, 0, 4, &type, &len, b) != AS_OK)
            return -1;
        return int64_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    }
    std::string text(uint32_t id) {
        char b[256] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (ASReadAttribute(h, id, 0, sizeof b - 1, &type, &len, b) != AS_OK)
            return "<missing>";
        return b;
    }
    void put32(uint32_t id, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ASWriteAttribute(h, id, 0, OV_TYPE_DWORD, 4, b);
    }
    void put_text(uint32_t id, const std::string& s) {
        ASWriteAttribute(h, id, 0, OV_TYPE_STRING, uint16_t(s.size() + 1), s.c_str());
    }
};

class ServerSide : public ::testing::Test {
protected:
    bool start_server() {
        if (!orvltest::start_server_host(server))
            return false;
        // 30 s of real time on the test clock: replies under ASan or
        // ThreadSanitizer on a loaded machine.
        WrtProfileInt("Object API", "Timeout", 1500);
        return true;
    }

    // The desktop client disconnects and the object API ends, then the
    // executor stops and shuts down.
    void stop_client_and_executor() {
        if (desk)
            NW_OVObjDisconnectServer(desk);
        NW_OVObjShutdown();
        JobExecStop();
        EXPECT_EQ(JOBEXEC_OK, JobExecShutdown());
    }

    int64_t read32(uint32_t object, uint32_t attr, uint32_t index = 0) {
        return orvltest::object_u32(desk, object, attr, index);
    }

    std::string read_text(uint32_t object, uint32_t attr) {
        return orvltest::object_text(desk, object, attr);
    }

    // Ids of the server's device objects.
    std::vector<uint32_t> device_objects() {
        std::vector<uint32_t> ids;
        ObjectHandle root = 0;
        if (NW_OVObjOpenObject(desk, &root, 2, OBJ_CLASS_ROOT, OBJID_ROOT, 0, 1, 0) != 0)
            return ids;
        uint32_t en = 0;
        if (NW_OVObjBeginEnum(desk, root, OBJ_ENUM_CHILDREN, OBJ_CLASS_DEVICE, 0, 0, 0, &en) == 0) {
            for (int i = 0; i < 100; ++i) {
                uint8_t buf[256];
                uint16_t flags = 0, n = 0, size = 0;
                if (NW_OVObjReadEnum(desk, root, en, sizeof buf, &flags, nullptr, &n, &size, buf))
                    break;
                for (uint16_t k = 0; k < n && size >= 4; ++k) {
                    const uint8_t* p = buf + k * size;
                    ids.push_back(uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24);
                }
                if (flags & OBJ_ENUM_END)
                    break;
            }
            NW_OVObjEndEnum(desk, root, en);
        }
        NW_OVObjCloseObject(desk, root);
        return ids;
    }

    uint32_t the_device_object() {
        uint32_t id = 0;
        eventually([&] {
            auto ids = device_objects();
            if (ids.size() != 1)
                return false;
            id = ids[0];
            return true;
        });
        return id;
    }

    orvltest::ScopedInstance instance;
    orvl::osglue::clock::ScopedScale scale{50};
    std::unique_ptr<orvltest::Child> server;
    OBJ_CONN_HANDLE desk = nullptr;
};

} // namespace jrtest
