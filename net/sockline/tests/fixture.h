// The transport started in a private instance, with the service on a free
// port.
#pragma once

#include "hub.h"
#include "netkit.h"
#include "sockline/sockline.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline constexpr const char* kService = "Orvella Object API";

class TransportTest : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;

    void SetUp() override {
        netkit::set_setting("Port", "0");
        configure();
        hub::reset();
        hub::start_echo(echo_max());
        ASSERT_EQ(NetInitialize(), NET_OK);
    }
    void TearDown() override {
        NetShutdown();
        hub::stop_echo();
    }
    virtual void configure() {}
    virtual uint16_t echo_max() const { return NET_DEFAULT_MAX_PAYLOAD; }

    uint16_t publish(NetAcceptCallback accept = hub::on_echo_accept, const char* name = kService) {
        EXPECT_EQ(NetEstablishService(name, accept), NET_OK);
        uint16_t port = 0;
        EXPECT_EQ(NetGetServicePort(name, &port), NET_OK);
        return port;
    }

    // A connection to the service published with hub::on_accept, and its
    // server side.
    void connect_pair(NetConnection** client, NetConnection** server) {
        const uint16_t port = publish(hub::on_accept);
        *client = hub::connect_to(port);
        ASSERT_NE(*client, nullptr);
        *server = accepted(0);
        ASSERT_NE(*server, nullptr);
    }

    // A blocking socket of the test's own connected to 127.0.0.1:port, so
    // that the test writes every byte itself; -1 when the connect fails.
    static int plain_client(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // The server side of the next accepted connection.
    NetConnection* accepted(size_t index) {
        NetConnection* c = nullptr;
        hub::wait([&] {
            if (hub::events().accepted.size() <= index)
                return false;
            c = hub::events().accepted[index];
            return true;
        });
        return c;
    }

    bool wait_completed(const BufferControlBlock* b, int timeout_ms = 10000) {
        return hub::wait([&] { return hub::completed(b); }, timeout_ms);
    }
    bool wait_dropped(const NetConnection* c, int timeout_ms = 10000) {
        return hub::wait(
            [&] {
                for (NetConnection* d : hub::events().dropped)
                    if (d == c)
                        return true;
                return false;
            },
            timeout_ms);
    }
};
