// Out of memory in the transport: NetShutdown with each of its C++
// allocations failing in turn still closes every connection, service and
// descriptor and ends every transport thread, so that the next start works;
// a start that fails for want of memory leaves no thread; a round trip of a caller waiting for
// its reply allocates nothing; and a wait that runs out of memory while it reads leaves the
// connection readable for the next wait.
#include "hub.h"
#include "netkit.h"
#include "peerdir/peerdir.h"
#include "sockline/sockline.h"

#include "failalloc.h"
#include "testsupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr const char* kService = "Orvella Object API";

size_t entries(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

size_t open_descriptors() {
    return entries("/proc/self/fd") - 1; // the directory being read
}

size_t threads() {
    return entries("/proc/self/task");
}

// Completions counted without allocating: they may run on the thread whose
// allocations fail.
std::atomic<int> g_completions{0};
void on_counted(BufferControlBlock*) {
    ++g_completions;
}

template <class F> bool wait_for(F f) {
    for (int i = 0; i < 6000 && !f(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

class SocklineOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { netkit::set_setting("Port", "0"); }
    orvltest::ScopedInstance instance;

    // Starts the transport with the echo service published; its port.
    static void start_echo_service(uint16_t* port, uint16_t echo_max = NET_DEFAULT_MAX_PAYLOAD) {
        hub::reset();
        hub::start_echo(echo_max);
        ASSERT_EQ(NetInitialize(), NET_OK);
        ASSERT_EQ(NetEstablishService(kService, hub::on_echo_accept), NET_OK);
        ASSERT_EQ(NetGetServicePort(kService, port), NET_OK);
    }
    // The same and a connection to it.
    static void connect_to_echo(NetConnection** c) {
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(start_echo_service(&port));
        *c = hub::connect_to(port);
        ASSERT_NE(*c, nullptr);
    }
};

TEST_F(SocklineOutOfMemory, ShutdownClosesEverythingWhicheverAllocationFails) {
    const size_t fds = open_descriptors();
    const size_t tasks = threads();
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 10000);
        hub::reset();
        ASSERT_EQ(NetInitialize(), NET_OK) << "allocation " << n;
        ASSERT_EQ(NetEstablishService(kService, hub::on_accept), NET_OK);
        uint16_t port = 0;
        ASSERT_EQ(NetGetServicePort(kService, &port), NET_OK);
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(hub::wait([] { return !hub::events().accepted.empty(); }, 60000));
        NetConnection* s = hub::accepted_at(0);
        // Blocks posted on both ends, one waited for by no one.
        BufferControlBlock blocks[3] = {};
        uint8_t room[3][64];
        for (int i = 0; i < 3; ++i) {
            blocks[i].callback = i < 2 ? on_counted : nullptr;
            blocks[i].segment_count = 1;
            blocks[i].segments[0] = {room[i], sizeof room[i]};
        }
        ASSERT_EQ(NetListen(c, &blocks[0]), NET_OK);
        ASSERT_EQ(NetListen(s, &blocks[1]), NET_OK);
        ASSERT_EQ(NetListen(c, &blocks[2]), NET_OK);
        g_completions = 0;

        orvltest::fail_allocation_after(n);
        const uint16_t rc = NetShutdown();
        const bool failed = orvltest::stop_failing();

        if (failed)
            EXPECT_TRUE(rc == NET_OK || rc == NETERR_OUT_OF_MEMORY) << "allocation " << n;
        else
            EXPECT_EQ(rc, NET_OK);
        for (const BufferControlBlock& b : blocks) {
            EXPECT_EQ(b.flags & NET_BCB_QUEUED, 0) << "allocation " << n;
            EXPECT_EQ(b.status, NET_STATUS_TERMINATED) << "allocation " << n;
        }
        if (rc == NET_OK) {
            EXPECT_EQ(g_completions.load(), 2) << "allocation " << n;
        }
        // Every descriptor is closed when the call returns; the threads are
        // joined (their entries leave the process a moment after).
        EXPECT_EQ(open_descriptors(), fds) << "allocation " << n;
        EXPECT_TRUE(wait_for([&] { return threads() == tasks; })) << "allocation " << n;
        if (!failed) {
            // The closing needs room for its completions: some allocation
            // was there to fail.
            EXPECT_GT(n, 0);
            break;
        }
    }
    // Stopped after every failure: a new start serves as usual.
    NetConnection* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_to_echo(&c));
    hub::RxBlock rx(4096);
    hub::TxBlock tx(netkit::peer_pattern(99, 3));
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
    ASSERT_TRUE(hub::wait([&] { return hub::completed(&rx.bcb); }, 60000));
    EXPECT_EQ(std::vector<uint8_t>(rx.buffer.begin(), rx.buffer.begin() + rx.bcb.bytes_transferred),
              tx.bytes);
    EXPECT_EQ(NetShutdown(), NET_OK);
    hub::stop_echo();
}

// A start whose allocation fails half-way through its event loops leaves
// no loop thread running: each start after it is stopped in full.
TEST_F(SocklineOutOfMemory, AStartThatFailsLeavesNoLoopThread) {
    netkit::set_setting("Event Threads", "4");
    const size_t tasks = threads();
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 10000);
        orvltest::fail_allocation_after(n);
        const uint16_t rc = NetInitialize();
        const bool failed = orvltest::stop_failing();
        if (!failed) {
            ASSERT_EQ(rc, NET_OK);
            EXPECT_EQ(threads(), tasks + 4);
            EXPECT_GT(n, 1) << "a start allocates for each of its loops";
        }
        if (rc == NET_OK) {
            EXPECT_GT(threads(), tasks) << "allocation " << n;
            EXPECT_EQ(NetShutdown(), NET_OK) << "allocation " << n;
        } else {
            EXPECT_TRUE(rc == NETERR_OUT_OF_MEMORY || rc == NETERR_START_FAILED)
                << "allocation " << n << ": " << rc;
        }
        EXPECT_TRUE(wait_for([&] { return threads() == tasks; })) << "allocation " << n;
        // A start that follows runs and stops its own loops only.
        ASSERT_EQ(NetInitialize(), NET_OK) << "allocation " << n;
        EXPECT_EQ(NetShutdown(), NET_OK) << "allocation " << n;
        EXPECT_TRUE(wait_for([&] { return threads() == tasks; })) << "allocation " << n;
        if (!failed)
            break;
    }
}

// The caller's thread makes no C++ allocation in a round trip once the
// connection is set up: any would fail here and fail the trip.
TEST_F(SocklineOutOfMemory, ARoundTripOfAWaitingCallerAllocatesNothing) {
    NetConnection* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_to_echo(&c));
    hub::RxBlock rx(4096);
    rx.bcb.callback = nullptr;
    std::vector<hub::TxBlock> requests;
    for (unsigned i = 0; i < 210; ++i) {
        requests.emplace_back(netkit::peer_pattern(100 + i, i));
        requests.back().bcb.callback = nullptr; // the test's recording would allocate
    }
    int good = 0;
    for (unsigned i = 0; i < requests.size(); ++i) {
        if (i == 10)
            orvltest::fail_allocation_after(0); // the first ten set everything up
        const std::vector<uint8_t>& want = requests[i].bytes;
        if (NetListen(c, &rx.bcb) != NET_OK || NetSend(c, &requests[i].bcb) != NET_OK ||
            NetWaitBlock(c, &rx.bcb, 60000) != NET_OK ||
            rx.bcb.completion_state != NET_BCB_COMPLETED ||
            rx.bcb.bytes_transferred != want.size() ||
            !std::equal(want.begin(), want.end(), rx.buffer.begin())) {
            ADD_FAILURE() << "trip " << i << ": state " << rx.bcb.completion_state << " status "
                          << rx.bcb.status << " bytes " << rx.bcb.bytes_transferred;
            break;
        }
        ++good;
    }
    const bool allocated = orvltest::stop_failing();
    EXPECT_FALSE(allocated);
    EXPECT_EQ(good, 210);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
    EXPECT_EQ(NetShutdown(), NET_OK);
    hub::stop_echo();
}

// The caller reads its reply itself; the first frame after a larger maximum
// payload makes it grow the read-ahead buffer. With that allocation (or any
// other of the wait) failing, the wait answers at once, and a wait after it
// gets the reply: the loop is not kept off the socket.
TEST_F(SocklineOutOfMemory, AWaitThatRunsOutOfMemoryLeavesTheReplyReadable) {
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(start_echo_service(&port, 65535));
    int failures = 0;
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000);
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr);
        hub::RxBlock rx(65535);
        rx.bcb.callback = nullptr;
        hub::TxBlock first(netkit::peer_pattern(100, 1));
        first.bcb.callback = nullptr;
        hub::TxBlock second(netkit::peer_pattern(20000, 2));
        second.bcb.callback = nullptr;
        // A trip whose reply the waiting caller read leaves the socket to it
        // (the loop may take a reply that comes before the wait, on a busy
        // machine most of them: enough trips that the caller reads one).
        for (int trip = 0; trip < 40; ++trip) {
            ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
            ASSERT_EQ(NetSend(c, &first.bcb), NET_OK);
            ASSERT_EQ(NetWaitBlock(c, &rx.bcb, 60000), NET_OK);
            ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED);
        }
        ASSERT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &second.bcb), NET_OK);

        orvltest::fail_allocation_after(n);
        const uint16_t rc = NetWaitBlock(c, &rx.bcb, 60000);
        const bool failed = orvltest::stop_failing();

        if (failed) {
            ++failures;
            EXPECT_TRUE(rc == NET_OK || rc == NETERR_OUT_OF_MEMORY) << "allocation " << n;
            // A few seconds are plenty for an echo on loopback; a reading
            // left half-given-up would hold the reply off for good.
            EXPECT_EQ(NetWaitBlock(c, &rx.bcb, 5000), NET_OK) << "allocation " << n;
        } else {
            EXPECT_EQ(rc, NET_OK);
        }
        EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << "allocation " << n;
        EXPECT_EQ(
            std::vector<uint8_t>(rx.buffer.begin(), rx.buffer.begin() + rx.bcb.bytes_transferred),
            second.bytes)
            << "allocation " << n;
        EXPECT_EQ(NetTerminateConnection(c), NET_OK);
        if (!failed)
            break;
    }
    EXPECT_GT(failures, 0) << "growing the read-ahead buffer allocates";
    EXPECT_EQ(NetShutdown(), NET_OK);
    hub::stop_echo();
}

} // namespace

namespace {

// A connect with each of its allocations failing in turn answers out of
// memory and leaves nothing behind (no descriptor, no connection the event
// loop could still report on), or connects as usual; the connections made
// serve a round trip and the transport stops cleanly.
TEST_F(SocklineOutOfMemory, AConnectThatRunsOutOfMemoryLeavesNothingBehind) {
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(start_echo_service(&port));
    uint8_t address[18] = {16, 0};
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    const size_t fds = open_descriptors();
    size_t made = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            const uint16_t rc = NetConnectToServiceByAddress(hub::on_connect, address);
            EXPECT_TRUE(rc == NET_OK || rc == NETERR_OUT_OF_MEMORY) << rc;
            if (rc == NET_OK)
                ++made;
        },
        [](long, bool) {});
    EXPECT_GT(runs, 0);
    ASSERT_GE(made, 1u);
    ASSERT_TRUE(wait_for([&] { return hub::connected_count() == made; }));
    NetConnection* c = hub::connected_at(made - 1);
    hub::RxBlock rx(4096);
    hub::TxBlock tx(netkit::peer_pattern(7, 3));
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
    ASSERT_TRUE(hub::wait([&] { return hub::completed(&rx.bcb); }, 60000));
    EXPECT_EQ(std::vector<uint8_t>(rx.buffer.begin(), rx.buffer.begin() + rx.bcb.bytes_transferred),
              tx.bytes);
    // With every connection ended, the descriptors are those of before: the
    // attempts given up left none (the service's ends go once it sees them
    // close, so the count must hold for a while).
    for (size_t i = 0; i < made; ++i)
        EXPECT_EQ(NetTerminateConnection(hub::connected_at(i)), NET_OK);
    EXPECT_TRUE(wait_for([&] {
        for (int k = 0; k < 20; ++k) {
            if (open_descriptors() != fds)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    })) << open_descriptors()
        << " open, " << fds << " before";
    EXPECT_EQ(NetShutdown(), NET_OK);
    hub::stop_echo();
}

} // namespace
