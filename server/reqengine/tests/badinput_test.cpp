// Raw packets the client library never sends: short and foreign packets,
// length fields past the packet, unterminated names, another session's
// handles, many client words, floods and clients that leave mid-request.
#include "engine_fixture.h"

#include "reqengine/serverstate.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace enginetest {
namespace {

class BadInputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(a.connect(port));
        ASSERT_TRUE(b.connect(port));
    }
    // The session still answers a well-formed request.
    static bool alive(Raw& r) {
        uint16_t st = 0;
        const uint32_t h = r.open(1, 2, 0, 1, &st);
        return h != 0 && r.close(h) == 0;
    }
    Raw a, b;
};

int thread_count() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// The server's ends of TCP connections on the port that it has not closed
// yet (established, half-open or closed by the client only), as the
// kernel lists them.
int open_server_connections(uint16_t port) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    char want[8];
    std::snprintf(want, sizeof(want), "%04X", port);
    int open = 0;
    while (std::getline(f, line)) {
        std::istringstream w(line);
        std::string slot, local, remote, st;
        w >> slot >> local >> remote >> st;
        if (local.substr(local.find(':') + 1) == want && (st == "01" || st == "03" || st == "08"))
            ++open;
    }
    return open;
}

TEST_F(BadInputTest, ShortAndForeignPacketsGetNoReplyAndTheSessionLivesOn) {
    std::vector<uint8_t> p15 = packet(3, 16);
    p15.resize(15);
    ASSERT_TRUE(a.send_only(p15));
    EXPECT_TRUE(a.silent_for(300));
    std::vector<uint8_t> magic = packet(3, 28);
    put16(magic, 2, 0x4351);
    ASSERT_TRUE(a.send_only(magic));
    EXPECT_TRUE(a.silent_for(300));
    EXPECT_TRUE(alive(a));
}

TEST_F(BadInputTest, OpcodesOutsideTheTableAnswer8001) {
    for (uint16_t op : {0, 1, 2, 29, 43, 1000, 65535}) {
        Reply r = a.call(packet(op, 40));
        ASSERT_TRUE(r.ok) << op;
        EXPECT_EQ(r.status(), 0x8001) << op;
        EXPECT_EQ(r.bytes.size(), 16u);
        EXPECT_EQ(load_le16(r.bytes, 8), 7);   // the sequence is echoed
        EXPECT_EQ(load_le32(r.bytes, 10), 0u); // the client word is not
    }
}

TEST_F(BadInputTest, ARequestShorterThanItsOpcodeNeedsAnswers8008) {
    const std::pair<uint16_t, uint16_t> minimum[] = {
        {3, 28},  {4, 20},  {5, 32},  {6, 30},  {7, 28},  {12, 20},  {16, 32}, {17, 24},
        {18, 26}, {19, 20}, {21, 26}, {22, 26}, {24, 18}, {26, 144}, {27, 20}, {30, 80},
        {31, 20}, {42, 18}, {25, 40}, {33, 26}, {34, 28}, {36, 20},  {39, 32}};
    for (auto [op, min] : minimum) {
        Reply r = a.call(packet(op, min - 1));
        ASSERT_TRUE(r.ok) << op;
        EXPECT_EQ(r.status(), 0x8008) << op;
    }
    EXPECT_TRUE(alive(a));
}

TEST_F(BadInputTest, EveryLengthFieldLargerThanThePacketAnswers8008) {
    const uint32_t server = a.open(1, 2, 0, 3);
    ASSERT_NE(server, 0u);
    std::vector<std::vector<uint8_t>> cases;
    { // WriteAttribute: value length 100, 4 bytes sent
        auto p = packet(5, 36);
        p[16] = 1;
        p[17] = 3;
        put32(p, 18, server);
        put32(p, 22, 6100);
        put16(p, 30, 100);
        cases.push_back(p);
    }
    { // EventFunc register: 5 registrations, one sent
        auto p = packet(19, 30);
        put16(p, 16, 1);
        put16(p, 18, 5);
        cases.push_back(p);
    }
    { // EventFunc unregister: 10 handles, one sent
        auto p = packet(19, 24);
        put16(p, 16, 2);
        put16(p, 18, 10);
        cases.push_back(p);
    }
    { // WriteMultAttr: an item whose value runs past the end
        auto p = packet(21, 42);
        put16(p, 16, 2);
        put32(p, 18, server);
        put16(p, 24, 1);
        p[26] = 1;
        p[27] = 3;
        put16(p, 28, 200);
        put32(p, 30, 6100);
        cases.push_back(p);
    }
    { // WriteMultAttr: three items announced, one sent
        auto p = packet(21, 42);
        put16(p, 16, 2);
        put32(p, 18, server);
        put16(p, 24, 3);
        p[26] = 1;
        p[27] = 3;
        put16(p, 28, 4);
        put32(p, 30, 6100);
        cases.push_back(p);
    }
    { // ReadMultAttr: ten items announced, one sent
        auto p = packet(22, 38);
        put16(p, 16, 2);
        put32(p, 18, server);
        put16(p, 24, 10);
        cases.push_back(p);
    }
    { // EdmsRequest: a message of 500 bytes, 10 sent
        auto p = packet(27, 30);
        put16(p, 16, 500);
        put16(p, 18, 100);
        cases.push_back(p);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        Reply r = a.call(cases[i]);
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(r.status(), 0x8008) << i;
    }
    // Nothing was written, and the session goes on.
    Reply r = a.read(server, 6100, 0, 16);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0x8014);
    EXPECT_EQ(a.close(server), 0);
    EXPECT_TRUE(alive(a));
}

TEST_F(BadInputTest, NamesWithoutTerminatorsAreReadWithinTheirFields) {
    auto attr = packet(26, 144);
    std::fill(attr.begin() + 16, attr.end(), 'A');
    Reply r = a.call(attr);
    ASSERT_TRUE(r.ok);
    auto first = packet(30, 80);
    std::fill(first.begin() + 16, first.end(), 'B');
    r = a.call(first);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0); // the server name is not used in mode 1
    ASSERT_EQ(r.bytes.size(), 92u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes.data() + 28)), "Orvella");
    EXPECT_TRUE(alive(a));
}

TEST_F(BadInputTest, AnotherSessionsHandlesAnswer8007) {
    const uint32_t server = a.open(1, 2, 0, 3);
    ASSERT_NE(server, 0u);
    // a's enumeration and user enumeration
    auto begin = packet(16, 32);
    put32(begin, 16, server);
    begin[20] = 2;
    Reply r = a.call(begin);
    ASSERT_EQ(r.status(), 0);
    const uint32_t e = load_le32(r.bytes, 16);
    r = a.call(packet(30, 80));
    ASSERT_EQ(r.status(), 0);
    const uint32_t users = load_le32(r.bytes, 20);
    // a's registration
    auto reg = packet(19, 30);
    put16(reg, 16, 1);
    put16(reg, 18, 1);
    put16(reg, 20, 1);
    put32(reg, 22, 0x02000000);
    r = a.call(reg);
    ASSERT_EQ(r.status(), 0);
    const uint32_t registration = load_le32(r.bytes, 18);

    const uint32_t own = b.open(1, 2, 0, 3);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(b.read(server, 1031, 0, 16).status(), 0x8007);
    EXPECT_EQ(b.write32(server, 6100, 0, 1), 0x8007);
    auto getid = packet(12, 20);
    put32(getid, 16, server);
    EXPECT_EQ(b.call(getid).status(), 0x8007);
    auto read_enum = packet(18, 26);
    put32(read_enum, 16, own);
    put32(read_enum, 20, e);
    put16(read_enum, 24, 100);
    EXPECT_EQ(b.call(read_enum).status(), 0x8007);
    auto next = packet(31, 20);
    put32(next, 16, users);
    EXPECT_EQ(b.call(next).status(), 0x8007);
    auto unreg = packet(19, 24);
    put16(unreg, 16, 2);
    put16(unreg, 18, 1);
    put32(unreg, 20, registration);
    EXPECT_EQ(b.call(unreg).status(), 0x8007);
    EXPECT_EQ(b.close(server), 0x8007);
    // Everything is still a's.
    put32(read_enum, 16, server);
    EXPECT_EQ(a.call(read_enum).status(), 0);
    EXPECT_EQ(a.call(unreg).status(), 0);
    EXPECT_EQ(a.close(server), 0);
    EXPECT_EQ(b.close(own), 0);
}

// Client words are the client's choice: one connection that sends 10,000
// different ones is answered every time, and keeps records of its last few
// words only; when it ends, its records go.
TEST_F(BadInputTest, TenThousandClientWordsAreAllAnsweredAndKeepFewRecords) {
    const uint32_t server = a.open(1, 2, 0, 3);
    ASSERT_NE(server, 0u);
    const size_t before = orvl::reqengine::WorkstationCount();
    for (uint32_t i = 1; i <= 10000; ++i) {
        auto p = packet(6, 30, 0x0A000000u + i);
        put32(p, 16, server);
        put32(p, 20, 1031);
        put16(p, 28, 16);
        Reply r = a.call(p);
        ASSERT_TRUE(r.ok) << i;
        ASSERT_EQ(r.status(), 0) << i;
    }
    EXPECT_LE(orvl::reqengine::WorkstationCount(), before + 4);
    uint32_t time = 0;
    uint16_t flag = 0;
    EXPECT_TRUE(orvl::reqengine::ReadWorkstation(0x0A000000u + 10000, &time, &flag));
    EXPECT_FALSE(orvl::reqengine::ReadWorkstation(0x0A000000u + 1, &time, &flag));
    EXPECT_TRUE(alive(b));
    a.socket().close();
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = orvl::reqengine::WorkstationCount() == before;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << orvl::reqengine::WorkstationCount() << " records, " << before << " before";
}

TEST_F(BadInputTest, AFloodOfExtendedFunctionsIsAnsweredWithoutAThreadEach) {
    const int threads = thread_count();
    const int n = 2000;
    std::thread reader([&] {
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> in;
            ASSERT_TRUE(a.socket().read_frame(&in)) << i;
            ASSERT_EQ(load_le16(in, 14), 0x8008) << i;
        }
    });
    int most = 0;
    for (int i = 0; i < n; ++i) {
        auto p = packet(20, 22);
        p[16] = 1; // "answer from a thread of its own"
        ASSERT_TRUE(a.send_only(p));
        if (i % 100 == 0)
            most = std::max(most, thread_count());
    }
    reader.join();
    EXPECT_LE(most, threads + 4);
    EXPECT_TRUE(alive(a));
}

TEST_F(BadInputTest, ClientsThatLeaveMidRequestLeaveTheServerWhole) {
    for (int round = 0; round < 20; ++round) {
        Raw half, gone, burst;
        ASSERT_TRUE(half.connect(port));
        ASSERT_TRUE(gone.connect(port));
        ASSERT_TRUE(burst.connect(port));
        // Half a frame.
        const uint8_t head[] = {'K', 'V', 'L', 'N', 28, 0, 28, 0, 0x50};
        half.socket().write_all(head, sizeof(head));
        // A request whose reply nobody reads, and a burst of them.
        gone.send_only(packet(30, 80));
        for (int i = 0; i < 20; ++i) {
            auto p = packet(3, 28);
            p[16] = 1;
            p[17] = 2;
            p[26] = 1;
            burst.send_only(p);
        }
    }
    EXPECT_TRUE(alive(b));
    // Every connection of those clients is closed by the server, and their
    // sessions end. The kernel's table is the judge: a connection the
    // server has not taken up yet is not among its sessions but is still
    // open there, so a session count alone can read 2 too early. A minute
    // at most: sanitised builds on a loaded machine are slow.
    bool closed = false;
    for (int i = 0; i < 6000 && !closed; ++i) {
        closed = open_server_connections(port) == 2 && SMGetSessionCount() == 2;
        if (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed) << open_server_connections(port) << " connections open, "
                        << SMGetSessionCount() << " sessions";
    EXPECT_EQ(SMGetSessionCount(), 2);
}

TEST_F(BadInputTest, AStatusOnlyReplyCarriesTheEventsPendingBit) {
    auto reg = packet(19, 30);
    put16(reg, 16, 1);
    put16(reg, 18, 1);
    put16(reg, 20, 1);
    put32(reg, 22, 0x02000000);
    Reply r = a.call(reg);
    ASSERT_EQ(r.status(), 0);
    EXPECT_FALSE(r.events());
    const uint32_t server = b.open(1, 2, 0, 3);
    ASSERT_EQ(b.write(server, 6001, 0, 4, {'x', 0}), 0);
    r = a.call(packet(4, 20)); // CloseObject of handle 0: 16 bytes, 0x8007
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes.size(), 16u);
    EXPECT_EQ(r.status(), 0x8007);
    EXPECT_TRUE(r.events());
    // Fetching fewer than waiting keeps the bit; fetching all clears it.
    auto query = packet(19, 20);
    put16(query, 16, 3);
    put16(query, 18, 0);
    r = a.call(query);
    EXPECT_EQ(load_le16(r.bytes, 16), 0);
    EXPECT_TRUE(r.events());
    put16(query, 18, 8);
    r = a.call(query);
    EXPECT_EQ(load_le16(r.bytes, 16), 1);
    EXPECT_FALSE(r.events());
    EXPECT_EQ(b.close(server), 0);
}

TEST_F(BadInputTest, TheServiceListensOnLoopbackOnly) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    int listeners = 0;
    char want[8];
    std::snprintf(want, sizeof(want), "%04X", port);
    while (std::getline(f, line)) {
        std::istringstream w(line);
        std::string slot, local, remote, st;
        w >> slot >> local >> remote >> st;
        if (st != "0A" || local.substr(local.find(':') + 1) != want)
            continue;
        ++listeners;
        EXPECT_EQ(local.substr(0, 8), "0100007F"); // 127.0.0.1
    }
    EXPECT_EQ(listeners, 1);
}

} // namespace
} // namespace enginetest
