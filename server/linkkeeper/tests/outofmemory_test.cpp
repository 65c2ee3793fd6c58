// Out of memory at each C++ allocation of the session manager's calls: the
// start answers SMR_NO_MEMORY (or the failure of the layer below) and leaves
// nothing running, so the next start works; the calls on a request of one
// local connection throw nothing, answer SMR_NO_MEMORY or success, leak
// nothing (the ASan build checks leaks) and the session serves on afterwards.
#include "linkkeeper/linkkeeper.h"
#include "rawkvln.h"

#include "failalloc.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Keeps every request it is handed for the test thread.
struct Keeper {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<SMRequest*> kept;

    static bool put(SMRequest* r, void* ctx) {
        auto* k = static_cast<Keeper*>(ctx);
        std::lock_guard<std::mutex> lock(k->mu);
        k->kept.push_back(r);
        k->cv.notify_all();
        return true;
    }
    SMRequest* take() {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return !kept.empty(); }))
            return nullptr;
        SMRequest* r = kept.front();
        kept.pop_front();
        return r;
    }
    void release_all() {
        std::lock_guard<std::mutex> lock(mu);
        for (SMRequest* r : kept)
            SMReleaseRequest(r);
        kept.clear();
    }
};

bool allowed_start(uint16_t r) {
    return r == SMR_OK || r == SMR_NO_MEMORY || r == SMR_SYNC_FAILED || r == SMR_TRANSPORT;
}

// Handles handed back by ended sessions (on the drop threads).
std::atomic<int> g_dropped{0};
void on_drop(uint32_t) {
    ++g_dropped;
}

template <class F> bool wait_for(F f) {
    for (int i = 0; i < 6000 && !f(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

class LinkkeeperOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { WrtProfileInt("Orvella Network Services", "Port", 0); }
    void TearDown() override {
        keeper.release_all();
        if (started) {
            EXPECT_EQ(SMShutdown(), SMR_OK);
        }
    }
    void start() {
        ASSERT_EQ(SMInitialize(&Keeper::put, &keeper, 8, 1), SMR_OK);
        started = true;
        port = SMGetServicePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.connect_tcp(port));
    }
    // A request of the connection, held by the test.
    SMRequest* request(uint8_t tag = 7) {
        EXPECT_TRUE(client.send_frame({tag, 'm'}));
        return keeper.take();
    }
    // The session answers a frame once memory is there again.
    void expect_serving() {
        SMRequest* r = request(9);
        ASSERT_NE(r, nullptr);
        const uint8_t reply[2] = {9, 'r'};
        ASSERT_EQ(SMAppendReply(r, reply, 2), SMR_OK);
        ASSERT_EQ(SMSendReply(r), SMR_OK);
        std::vector<uint8_t> in;
        ASSERT_TRUE(client.read_frame(&in));
        EXPECT_EQ(in, std::vector<uint8_t>({9, 'r'}));
        EXPECT_EQ(SMGetSessionCount(), 1);
    }

    orvltest::ScopedInstance instance;
    Keeper keeper;
    rawkvln::Client client;
    uint16_t port = 0;
    bool started = false;
};

TEST_F(LinkkeeperOutOfMemory, StartAndStop) {
    uint16_t r = SMR_OK;
    const int runs = orvltest::fail_each_allocation(
        [&] { r = SMInitialize(&Keeper::put, &keeper, 8, 1); },
        [&](long n, bool failed) {
            if (failed)
                EXPECT_TRUE(allowed_start(r)) << "allocation " << n << ": " << r;
            else
                EXPECT_EQ(r, SMR_OK);
            // A start that failed left nothing running: no port is served.
            if (r != SMR_OK) {
                EXPECT_EQ(SMGetServicePort(), 0) << "allocation " << n;
            }
            EXPECT_EQ(SMShutdown(), SMR_OK);
        });
    EXPECT_GT(runs, 0);
    // Started and stopped after every failure: it serves as usual.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(expect_serving());
}

TEST_F(LinkkeeperOutOfMemory, CallsOnARequest) {
    ASSERT_NO_FATAL_FAILURE(start());
    SMRequest* r = request();
    ASSERT_NE(r, nullptr);
    uint16_t rc = SMR_OK;
    // Attaching a handle: attached, or not attached and told so.
    uint32_t value = 100;
    g_dropped = 0;
    std::vector<uint32_t> attached;
    attached.reserve(10000); // the test's own bookkeeping allocates nothing
    orvltest::fail_each_allocation(
        [&] {
            ++value;
            rc = SMAttachHandle(r, value, on_drop);
            if (rc == SMR_OK)
                attached.push_back(value);
        },
        [&](long n, bool failed) {
            if (failed)
                EXPECT_TRUE(rc == SMR_OK || rc == SMR_NO_MEMORY)
                    << "allocation " << n << ": " << rc;
            else
                EXPECT_EQ(rc, SMR_OK);
        });
    ASSERT_FALSE(attached.empty());
    EXPECT_EQ(SMRemoveHandle(r, attached.front()), SMR_OK);

    uint8_t* buf = nullptr;
    uint16_t len = 0;
    SMPeerInfo peer;
    uint16_t granted = 0;
    orvltest::fail_each_allocation(
        [&] {
            rc = SMGetRequestBfr(r, &buf, &len);
            if (rc == SMR_OK)
                rc = SMGetPeerInfo(r, &peer);
            if (rc == SMR_OK)
                rc = SMNegoPacketLen(r, 512, &granted);
            if (rc == SMR_OK)
                rc = SMSetSessionWatchFlag(r, SM_STATE_WATCHED);
        },
        [&](long n, bool) { EXPECT_EQ(rc, SMR_OK) << "allocation " << n; });
    ASSERT_EQ(len, 2);
    EXPECT_EQ(buf[0], 7);
    EXPECT_NE(SMGetClientHandle(r), 0u);
    EXPECT_EQ(SMReleaseRequest(r), SMR_OK);

    // Sending a reply: sent, or not sent and the request handed back all
    // the same; the session answers the next frame either way.
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 10000);
        r = request(8);
        ASSERT_NE(r, nullptr);
        const uint8_t reply[3] = {8, 'o', 'k'};
        orvltest::fail_allocation_after(n);
        rc = SMAppendReply(r, reply, 3);
        if (rc == SMR_OK)
            rc = SMSendReply(r);
        else
            SMReleaseRequest(r);
        const bool failed = orvltest::stop_failing();
        if (failed)
            ASSERT_TRUE(rc == SMR_OK || rc == SMR_NO_MEMORY) << "allocation " << n << ": " << rc;
        else
            ASSERT_EQ(rc, SMR_OK);
        if (rc == SMR_OK) {
            std::vector<uint8_t> in;
            ASSERT_TRUE(client.read_frame(&in)) << "allocation " << n;
            EXPECT_EQ(in, std::vector<uint8_t>({8, 'o', 'k'}));
        }
        ASSERT_NO_FATAL_FAILURE(expect_serving()) << "allocation " << n;
        if (!failed)
            break;
    }

    // The handles still attached go to their callback when the session ends.
    client.close();
    EXPECT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    EXPECT_EQ(SMShutdown(), SMR_OK);
    started = false;
    EXPECT_EQ(size_t(g_dropped.load()), attached.size() - 1);
}

} // namespace
