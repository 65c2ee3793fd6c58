// The document server of the direct-printing tests in a process of its own,
// its database with the workstation's user, and the stand-in of the device
// side that takes the stream jobs.
#pragma once

#include "child.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dptest {

inline std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

inline std::string Bin(const char* name) {
    return std::string(ORVL_BINARY_DIR) + "/bin/" + name;
}

struct ServerKit {
    std::unique_ptr<orvltest::Child> server, device, control;
    std::string deviceId;

    // Starts the server and the device stand-in (call inside ASSERT context).
    void Start() {
        server =
            std::make_unique<orvltest::Child>(std::vector<std::string>{Bin("dsa_server_host")});
        const std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(line.substr(5))));
        WrtProfileInt("Object API", "Timeout", 200);
        NosRefreshServerList();
        // The database and the workstation's user, as the server's start does.
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        ASSERT_EQ(DsaLoginHYL(HostName().c_str(), "", &id, 0, 0), 0);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Orvella");
        std::strcpy(r.user_name, "Orvella Desk");
        uint32_t user = 0;
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        device = std::make_unique<orvltest::Child>(
            std::vector<std::string>{Bin("dp_device_standin"), HostName()});
        ASSERT_EQ(device->line(), "READY");
    }
    void Stop() {
        control.reset();
        device.reset();
        server.reset();
    }
    std::string Device(const std::string& command, int timeoutMs = 60000) {
        device->send(command);
        return device->line(timeoutMs);
    }
    void Setup(uint32_t type, uint32_t ink, uint32_t f1 = 1, uint32_t f2 = 1) {
        const std::string r = Device("setup " + std::to_string(type) + " " + std::to_string(ink) +
                                     " " + std::to_string(f1) + " " + std::to_string(f2));
        ASSERT_EQ(r.rfind("OK ", 0), 0u) << r;
        deviceId = r.substr(3);
    }
    // Changes the device's state through a second client while the first
    // one is busy with a job.
    std::string Control(const std::string& command) {
        if (!control) {
            control = std::make_unique<orvltest::Child>(
                std::vector<std::string>{Bin("dp_device_standin"), HostName()});
            EXPECT_EQ(control->line(), "READY");
            control->send("use " + deviceId);
            EXPECT_EQ(control->line(), "OK");
        }
        control->send(command);
        return control->line();
    }
};

} // namespace dptest
