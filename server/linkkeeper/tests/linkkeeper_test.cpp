// Session manager over the real transport: a test sink plays the request
// engine (echoes frames, or keeps them), raw clients play the peers.
#include "linkkeeper/linkkeeper.h"
#include "rawkvln.h"

#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Frames whose first byte is one of these make the sink do something else
// than echo.
enum : uint8_t {
    kEcho = 0,
    // The request stays open in Sink::kept; whoever takes it out must reply to it or release it.
    kKeep = 1,
    kExempt = 2,
    kFiveSegments = 3,
    kNego = 4,
    kOwn = 5,
    kMaxLength = 6, // answers the largest payload the request's session may send
    kInline = 7,    // echoed by the sink itself, on the transport's thread
};

// put receives requests from the session manager and queues them; serve takes them off on the
// sink's own thread and handle answers them. The mutex guards the queue, the kept requests, quit
// and results, which test threads read too.
struct Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<SMRequest*> queue;
    std::deque<SMRequest*> kept;
    bool quit = false;
    std::thread thread;
    std::vector<uint16_t> results;

    void serve() {
        for (;;) {
            SMRequest* r;
            {
                std::unique_lock<std::mutex> lock(mu);
                cv.wait(lock, [&] { return quit || !queue.empty(); });
                // An empty queue here means quit was set. Requests still queued at that time are
                // handled before the thread ends.
                if (queue.empty())
                    return;
                r = queue.front();
                queue.pop_front();
            }
            // Called with mu released, because handle locks it again for kept requests and for
            // results, and std::mutex is not recursive.
            handle(r);
        }
    }
    void handle(SMRequest* r) {
        uint8_t* buf = nullptr;
        uint16_t len = 0;
        ASSERT_EQ(SMGetRequestBfr(r, &buf, &len), SMR_OK);
        const uint8_t what = len > 0 ? buf[0] : uint8_t(kEcho);
        std::vector<uint8_t> reply(buf, buf + len);
        if (what == kKeep) {
            std::lock_guard<std::mutex> lock(mu);
            kept.push_back(r);
            cv.notify_all();
            return;
        }
        // This case and kOwn change the session first and then fall through to the echo, so a
        // client that has its echo knows the change was made.
        if (what == kExempt)
            SMSetSessionWatchFlag(r, SM_STATE_EXEMPT);
        if (what == kOwn)
            SMSetOwnClient(r);
        if (what == kFiveSegments) {
            uint16_t codes[5];
            for (uint16_t& c : codes)
                c = SMAppendReply(r, reply.data(), 1);
            {
                // Stored before the reply is sent, so a client that has read the reply finds the
                // codes in place.
                std::lock_guard<std::mutex> lock(mu);
                results.assign(codes, codes + 5);
            }
            SMSendReply(r);
            return;
        }
        if (what == kMaxLength) {
            const uint16_t max = SMGetMaxPacketLen(r);
            // Lengths travel low byte first: 4096 goes out as 0x00, 0x10.
            reply = {kMaxLength, uint8_t(max), uint8_t(max >> 8)};
        }
        if (what == kNego) {
            uint16_t granted = 0;
            // The wanted length is in bytes 1 and 2, low byte first, so a frame of this kind must
            // have at least three bytes. 0x00, 0x80 asks for 32768.
            SMNegoPacketLen(r, uint16_t(buf[1] | (buf[2] << 8)), &granted);
            reply = {kNego, uint8_t(granted), uint8_t(granted >> 8)};
        }
        SMAppendReply(r, reply.data(), uint16_t(reply.size()));
        SMSendReply(r);
    }
    static bool put(SMRequest* r, void* ctx) {
        auto* s = static_cast<Sink*>(ctx);
        uint8_t* buf = nullptr;
        uint16_t len = 0;
        // Answered here without passing through the queue; other frames, empty ones included, go
        // to the sink's thread.
        if (SMGetRequestBfr(r, &buf, &len) == SMR_OK && len > 0 && buf[0] == kInline) {
            SMAppendReply(r, buf, len);
            SMSendReply(r);
            return true;
        }
        std::lock_guard<std::mutex> lock(s->mu);
        s->queue.push_back(r);
        s->cv.notify_all();
        return true;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mu);
            quit = true;
            cv.notify_all();
        }
        // After the join nothing adds to kept any more, so the loop below can release the requests
        // without the lock.
        if (thread.joinable())
            thread.join();
        for (SMRequest* r : kept)
            SMReleaseRequest(r);
        kept.clear();
    }
};

// Polls every 10 ms, so 20 seconds are 2000 tries and one last call. f is not called again once it
// has returned true, which lets a predicate take a request out of the sink as it succeeds.
template <class F> bool wait_for(F f, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

class LinkkeeperTest : public ::testing::Test {
protected:
    void start(uint16_t max_clients = 105, int alive = 300) {
        // The profile is written before SMInitialize. With port 0 configured, the port actually
        // served is asked for afterwards and used by the clients.
        WrtProfileInt("Orvella Network Services", "Port", 0);
        WrtProfileInt("Session", "Session Alive Interval", uint16_t(alive));
        sink.thread = std::thread([this] { sink.serve(); });
        ASSERT_EQ(SMInitialize(&Sink::put, &sink, max_clients, 1), SMR_OK);
        port = SMGetServicePort();
        ASSERT_NE(port, 0);
        started = true;
    }
    void TearDown() override {
        if (started) {
            // The sink stops first, so the requests it kept are released before the session
            // manager shuts down.
            sink.stop();
            EXPECT_EQ(SMShutdown(), SMR_OK);
        }
    }
    // Checks the length and the tag of the answer. With kExempt or kOwn as the tag, true also
    // means that the sink has already made its call on the session.
    static bool echo(rawkvln::Client& c, uint8_t tag) {
        std::vector<uint8_t> in;
        return c.send_frame({tag, 'x', 'y'}) && c.read_frame(&in) && in.size() == 3 && in[0] == tag;
    }

    // Declared before the sink, so it is built first and destroyed last.
    orvltest::ScopedInstance instance;
    Sink sink;
    uint16_t port = 0;
    bool started = false;
};

TEST_F(LinkkeeperTest, EveryFrameIsAnsweredAndItsBufferPostedAgain) {
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    // With Max Requests 1 the session has two buffers: more frames in a row
    // than that only work when each buffer is posted again after its reply.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(echo(c, kEcho)) << i;
    // Still one session: the ten echoes went over the same connection.
    EXPECT_EQ(SMGetSessionCount(), 1);
}

TEST_F(LinkkeeperTest, TheConnectionPastMaxClientsIsRefusedUntilOneEnds) {
    start(105);
    std::vector<rawkvln::Client> clients(105);
    for (auto& c : clients) {
        ASSERT_TRUE(c.connect_tcp(port));
        // A successful connect does not prove admission, as the extra client below shows; the echo
        // does.
        ASSERT_TRUE(echo(c, kEcho));
    }
    rawkvln::Client extra;
    ASSERT_TRUE(extra.connect_tcp(port));
    EXPECT_TRUE(extra.closed_by_peer());
    EXPECT_EQ(SMGetSessionCount(), 105);
    clients[0].close();
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 104; }));
    // The slot is given back once the session is destroyed.
    bool accepted = false;
    // The count can fall before the slot is free, so up to 50 tries are made 50 ms apart. Each
    // needs a new client, since a refused connection is closed.
    for (int i = 0; i < 50 && !accepted; ++i) {
        rawkvln::Client again;
        ASSERT_TRUE(again.connect_tcp(port));
        accepted = echo(again, kEcho);
        if (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(accepted);
}

// The server's own clients do not take the slots of workstations: with
// Max Clients 2 and two own sessions, two more clients are admitted, and
// the third is refused; an own session that ends gives no slot back.
TEST_F(LinkkeeperTest, OwnClientsDoNotCountAgainstMaxClients) {
    start(2);
    rawkvln::Client own1, own2, a, b, extra;
    for (rawkvln::Client* c : {&own1, &own2}) {
        ASSERT_TRUE(c->connect_tcp(port));
        // Waiting for the echo makes sure that both sessions are marked as own before the ordinary
        // clients connect.
        ASSERT_TRUE(echo(*c, kOwn));
    }
    for (rawkvln::Client* c : {&a, &b}) {
        ASSERT_TRUE(c->connect_tcp(port));
        ASSERT_TRUE(echo(*c, kEcho));
    }
    ASSERT_TRUE(extra.connect_tcp(port));
    EXPECT_TRUE(extra.closed_by_peer());
    // Two own sessions and two ordinary ones: own sessions are counted here, though not against
    // the limit.
    EXPECT_EQ(SMGetSessionCount(), 4);
    own1.close();
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 3; }));
    rawkvln::Client late;
    ASSERT_TRUE(late.connect_tcp(port));
    // Three sessions remain, but a and b still fill both slots, so the end of own1 admits nobody.
    EXPECT_TRUE(late.closed_by_peer());
    EXPECT_TRUE(echo(own2, kEcho));
}

TEST_F(LinkkeeperTest, AWatchedSessionSilentPastTheAliveIntervalIsDropped) {
    orvl::osglue::clock::ScopedScale fast(1000); // 300 s pass in 300 ms
    start(105, 300);
    rawkvln::Client watched, exempt;
    ASSERT_TRUE(watched.connect_tcp(port));
    ASSERT_TRUE(exempt.connect_tcp(port));
    ASSERT_TRUE(echo(watched, kEcho));
    ASSERT_TRUE(echo(exempt, kExempt));
    EXPECT_TRUE(watched.closed_by_peer());
    // Five times the alive interval of 300 s, so a session that was still watched would have been
    // dropped by now.
    EXPECT_TRUE(exempt.silent_for(1500)); // 1500 s of the scaled clock
    EXPECT_TRUE(echo(exempt, kEcho));
}

TEST_F(LinkkeeperTest, AliveIntervalZeroDropsNothing) {
    orvl::osglue::clock::ScopedScale fast(1000);
    start(105, 0);
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    ASSERT_TRUE(echo(c, kEcho));
    // With the clock 1000 times faster this is 1000 s of silence, well past the 300 s that the
    // other tests use as their interval.
    EXPECT_TRUE(c.silent_for(1000));
    EXPECT_TRUE(echo(c, kEcho));
}

// A frame stamped while the idle check runs is newer than the check's own
// time; it must count as fresh, not as 49 days old.
TEST_F(LinkkeeperTest, BusySessionsAreNeverTakenForIdle) {
    orvl::osglue::clock::ScopedScale fast(1000); // checks every 1 ms, 3 s alive
    start(105, 3000);
    std::vector<rawkvln::Client> clients(16);
    for (auto& c : clients)
        ASSERT_TRUE(c.connect_tcp(port));
    std::atomic<int> failures{0};
    std::vector<std::thread> talkers;
    // Each thread holds a reference to its own element of clients, so the vector must not grow
    // while they run. A talker stops at its first failure, so failures counts broken sessions, 16
    // at most, and not lost frames.
    for (auto& c : clients)
        talkers.emplace_back([&c, &failures] {
            for (int i = 0; i < 300; ++i)
                if (!echo(c, kEcho)) {
                    ++failures;
                    return;
                }
        });
    for (auto& t : talkers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SMGetSessionCount(), 16);
}

TEST_F(LinkkeeperTest, AFifthSegmentIsRefused) {
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    std::vector<uint8_t> in;
    ASSERT_TRUE(c.send_frame({kFiveSegments}));
    ASSERT_TRUE(c.read_frame(&in));
    EXPECT_EQ(in.size(), 4u); // the four accepted segments
    std::lock_guard<std::mutex> lock(sink.mu);
    // Each append carried one byte: four codes of success match the four bytes received, and the
    // fifth append left the reply usable.
    EXPECT_EQ(sink.results, (std::vector<uint16_t>{0, 0, 0, 0, SMR_TOO_MANY_SEGMENTS}));
}

TEST_F(LinkkeeperTest, NegotiationGrantsAtMostTheCurrentMaximum) {
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    std::vector<uint8_t> in;
    ASSERT_TRUE(c.send_frame({kNego, 0x00, 0x80})); // 32768 wanted
    ASSERT_TRUE(c.read_frame(&in));
    ASSERT_EQ(in.size(), 3u);
    // The bytes 0x00, 0x10 make 4096: the wish for 32768 is cut to the maximum, while the 512
    // below is granted as asked.
    EXPECT_EQ(in[1] | (in[2] << 8), 4096);
    ASSERT_TRUE(c.send_frame({kNego, 0x00, 0x02})); // 512 wanted
    ASSERT_TRUE(c.read_frame(&in));
    EXPECT_EQ(in[1] | (in[2] << 8), 512);
}

TEST_F(LinkkeeperTest, TheLargestPayloadFollowsANegotiation) {
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    std::vector<uint8_t> in;
    // Gives -1 when the exchange fails, which no 16-bit length can equal.
    auto max_length = [&] {
        return c.send_frame({kMaxLength}) && c.read_frame(&in) && in.size() == 3
                   ? in[1] | (in[2] << 8)
                   : -1;
    };
    EXPECT_EQ(max_length(), 4096);
    ASSERT_TRUE(c.send_frame({kNego, 0x00, 0x02})); // 512 wanted
    ASSERT_TRUE(c.read_frame(&in));
    EXPECT_EQ(max_length(), 512);
    // A second negotiation on the same session replaces the 512 granted before.
    ASSERT_TRUE(c.send_frame({kNego, 0x20, 0x00})); // 32 wanted
    ASSERT_TRUE(c.read_frame(&in));
    EXPECT_EQ(max_length(), 32);
}

TEST_F(LinkkeeperTest, RepliesSentOnTheTransportThreadArriveWholeAndInOrder) {
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    // Nothing is read until every frame is sent: the sockets fill, and
    // later replies wait in the transport while their request buffers take
    // the next frames.
    constexpr int kFrames = 600;
    auto frame_of = [](int i) {
        std::vector<uint8_t> f(4000);
        f[0] = kInline;
        // The pattern depends on the frame and the position: byte 1 is 32 in frame 1 and 63 in
        // frame 2. Swapped neighbours or shifted bytes therefore do not compare equal. The pattern
        // repeats only after 256 frames.
        for (size_t k = 1; k < f.size(); ++k)
            f[k] = uint8_t(i * 31 + int(k));
        return f;
    };
    std::atomic<bool> written{false};
    // Sending needs its own thread, because it may block when the sockets are full. If a send
    // fails, written stays false and the wait below runs out.
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i)
            if (!c.send_frame(frame_of(i)))
                return;
        written = true;
    });
    // Not an ASSERT: returning here would destroy a thread that can still be joined, which ends
    // the program. Reading on also lets a blocked writer finish.
    EXPECT_TRUE(wait_for([&] { return written.load(); }));
    std::vector<uint8_t> in;
    int whole = 0;
    // Frame i must be the i-th to arrive, so a lost, torn or reordered reply lowers the count; a
    // failed read ends the loop.
    for (int i = 0; i < kFrames && c.read_frame(&in); ++i)
        whole += in == frame_of(i);
    writer.join();
    EXPECT_EQ(whole, kFrames);
    EXPECT_EQ(SMGetSessionCount(), 1);
}

TEST_F(LinkkeeperTest, ASessionDroppedWhileAWorkerHoldsItsRequestLivesUntilTheRelease) {
    start();
    {
        // The client lives only in this block, so its connection ends while the sink still keeps
        // the request.
        rawkvln::Client c;
        ASSERT_TRUE(c.connect_tcp(port));
        ASSERT_TRUE(c.send_frame({kKeep, 1, 2, 3}));
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> lock(sink.mu);
            return !sink.kept.empty();
        }));
    }
    // The session leaves the count although its request has not been released yet.
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    SMRequest* r;
    {
        std::lock_guard<std::mutex> lock(sink.mu);
        r = sink.kept.front();
        // Taken out of kept, or Sink::stop would release the request again after the send below
        // has used it up.
        sink.kept.pop_front();
    }
    // The buffer is still readable and the reply fails cleanly.
    uint8_t* buf = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(SMGetRequestBfr(r, &buf, &len), SMR_OK);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(buf[3], 3);
    EXPECT_NE(SMGetClientHandle(r), 0u);
    const uint8_t b = 0;
    // Appending still succeeds on the ended session; the lost connection shows only when the reply
    // is sent.
    EXPECT_EQ(SMAppendReply(r, &b, 1), SMR_OK);
    EXPECT_EQ(SMSendReply(r), SMR_TRANSPORT);
}

TEST_F(LinkkeeperTest, AttachedValuesAreHandedBackWhenTheSessionEnds) {
    // Static because the callback is a plain function that gets only the value, and a local struct
    // cannot reach the ordinary variables of the test.
    static std::mutex mu;
    static std::vector<uint32_t> dropped;
    struct Attacher {
        static void on_drop(uint32_t v) {
            std::lock_guard<std::mutex> lock(mu);
            dropped.push_back(v);
        }
    };
    start();
    rawkvln::Client c;
    ASSERT_TRUE(c.connect_tcp(port));
    ASSERT_TRUE(c.send_frame({kKeep}));
    SMRequest* r = nullptr;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(sink.mu);
        if (sink.kept.empty())
            return false;
        r = sink.kept.front();
        // Taking the request out makes this test responsible for releasing it, which it does
        // before closing the client.
        sink.kept.pop_front();
        return true;
    }));
    EXPECT_EQ(SMAttachHandle(r, 7, &Attacher::on_drop), SMR_OK);
    EXPECT_EQ(SMAttachHandle(r, 8, &Attacher::on_drop), SMR_OK);
    EXPECT_EQ(SMRemoveHandle(r, 8), SMR_OK);
    // The first removal took the value off the session, so a second one does not find it.
    EXPECT_EQ(SMRemoveHandle(r, 8), SMR_BAD_FIRST);
    SMReleaseRequest(r);
    c.close();
    // The callback does not run on this thread, so the test has to wait for it.
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> lock(mu);
        return !dropped.empty();
    }));
    std::lock_guard<std::mutex> lock(mu);
    // Only 7 comes back: 8 was removed before the session ended and gets no callback.
    EXPECT_EQ(dropped, std::vector<uint32_t>{7});
}

// Dropped sessions are ended on a fixed set of threads, not on a new
// thread each: 40 drops run their callbacks on at most four threads.
TEST_F(LinkkeeperTest, DropsAreEndedOnAFixedSetOfThreads) {
    static std::mutex mu;
    static std::set<pid_t> threads;
    static int calls = 0;
    struct Attacher {
        static void on_drop(uint32_t) {
            std::lock_guard<std::mutex> lock(mu);
            // The kernel's thread id; the set keeps each id once, however many drops that thread
            // handles.
            threads.insert(pid_t(syscall(SYS_gettid)));
            ++calls;
        }
    };
    start();
    constexpr int kSessions = 40;
    for (int i = 0; i < kSessions; ++i) {
        rawkvln::Client c;
        ASSERT_TRUE(c.connect_tcp(port));
        ASSERT_TRUE(c.send_frame({kKeep}));
        SMRequest* r = nullptr;
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> lock(sink.mu);
            if (sink.kept.empty())
                return false;
            r = sink.kept.front();
            sink.kept.pop_front();
            return true;
        }));
        // One value for each session, so each drop makes exactly one callback and calls can be
        // compared with i + 1.
        EXPECT_EQ(SMAttachHandle(r, uint32_t(i), &Attacher::on_drop), SMR_OK);
        SMReleaseRequest(r);
        c.close();
        // One at a time: each drop's thread has ended before the next.
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> lock(mu);
            return calls == i + 1;
        }));
    }
    std::lock_guard<std::mutex> lock(mu);
    // A new thread for each drop could leave up to 40 ids here.
    EXPECT_LE(threads.size(), 4u);
}

} // namespace
