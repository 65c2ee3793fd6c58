// Relay channel: packets from an independent peer, slots, framing, ticks,
// the slot table and the relay log.
#include "relaychannel/relaychannel.h"
#include "relaytest.h"

#include "childproc.h"
#include "instance/instance.h"
#include "keystore/keystore.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace rc = orvl::relaychannel;
using relaytest::json_text;

namespace {

// Each test runs in an instance of its own, made by the first member, and holds the redirector's
// lock. Without that lock FxDsEstablish answers null for a client, which RelayChannelAlone checks.
class RelayChannel : public ::testing::Test {
protected:
    orvltest::ScopedInstance instance;
    void SetUp() override { ASSERT_TRUE(rc::claim_redirector_lock()); }
    // Tick sources set by the tests may capture locals by reference, so none may outlive its test.
    void TearDown() override { rc::set_tick_source(nullptr); }

    // One peer job as JSON. `frames` is JSON already, its objects joined by commas; the home and
    // the slot are quoted here.
    std::string job(const std::string& frames, const std::string& slot = "relaydesk.mso") {
        return "{\"home\":" + json_text(instance.home()) + ",\"slot\":" + json_text(slot) +
               ",\"frames\":[" + frames + "]}";
    }
};

TEST_F(RelayChannel, EmptyChannelAnswersNoRequest) {
    IPC_OBJ* ch = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(rc::owns_slot(ch));
    // A read with nothing waiting still answers 1; that there is no packet shows in the verb and
    // in the refused fields.
    EXPECT_EQ(FxDsRead(ch), 1);
    EXPECT_EQ(FxGetActionVerb(ch), NO_REQUEST);
    EXPECT_EQ(FxIsImgNameAvailable(ch), 0);
    EXPECT_EQ(FxDocGetField(ch, 1, 1), nullptr);
    EXPECT_EQ(FxDocSetField(ch, 1, 1, "x"), 0);
    // The document count is 1 even with no packet held.
    EXPECT_EQ(FxNumImgDocs(ch), 1);
    EXPECT_EQ(FxDsShut(ch), 1);
    EXPECT_EQ(FxDsShut(nullptr), 1);
}

// Packets built by the peer, read through the accessors.
TEST_F(RelayChannel, PeerPacketsReadThroughTheAccessors) {
    IPC_OBJ* ch = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    ASSERT_TRUE(rc::owns_slot(ch));
    // What one frame must give back. The tag reads as upper-case hex without leading zeros:
    // 1715004 is 0x1A2B3C. `available` is 1 for verb 1 and 0 for the other verbs here, and an
    // error packet is 8 bytes long against the 724 of a request.
    struct Case {
        std::string frame;
        uint32_t verb;
        int available;
        const char* tag; // field 6, null when no full packet
        const char* length;
    } cases[] = {
        {"{\"error\":true,\"tick\":1}", NO_REQUEST, 0, nullptr, "8"},
        {"{\"packet\":{\"verb\":1,\"tag\":1715004},\"tick\":2}", 1, 1, "1A2B3C", "724"},
        {"{\"packet\":{\"verb\":3,\"tag\":0},\"tick\":3}", 3, 0, "0", "724"},
        {"{\"packet\":{\"verb\":1,\"tag\":4294967295},\"tick\":4}", 1, 1, "FFFFFFFF", "724"},
        {"{\"packet\":{\"verb\":0},\"tick\":5}", 0, 0, "0", "724"},
        {"{\"packet\":{\"verb\":99},\"tick\":6}", 99, 0, "0", "724"},
    };
    // The same channel takes the frames one after another, so each read must replace what the last
    // one left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        orvltest::RunResult r = relaytest::peer_send(job(c.frame));
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(ch) == 1; }));
        ASSERT_EQ(FxDsRead(ch), 1);
        EXPECT_EQ(FxGetActionVerb(ch), c.verb);
        EXPECT_EQ(FxIsImgNameAvailable(ch), c.available);
        EXPECT_STREQ(static_cast<const char*>(FxDataReadGetField(ch, 1, 2)), c.length);
        EXPECT_STREQ(static_cast<const char*>(FxDataReadGetField(ch, 1, 1)), "1");
        EXPECT_EQ(FxDataReadGetField(ch, 1, 4), nullptr);
        if (c.tag) {
            EXPECT_STREQ(FxDocGetField(ch, 1, 6), c.tag);
        } else {
            // An error packet holds no document: reads give null for the field numbers 0 to 9, and
            // a write is refused.
            for (int f = 0; f <= 9; ++f)
                EXPECT_EQ(FxDocGetField(ch, 1, f), nullptr) << f;
            EXPECT_EQ(FxDocSetField(ch, 1, 2, "x"), 0);
        }
    }
    FxDsShut(ch);
}

// The texts arrive with no ending zero inside their widths, so the reader must end them itself: a
// 260-byte field gives 259 characters and a 64-byte field 63.
TEST_F(RelayChannel, FieldsAreReadAndWrittenWithinTheirWidths) {
    IPC_OBJ* ch = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    const std::string path(300, 'p'), name(70, 'n');
    // The peer cuts nothing here: raw bytes fill every text field completely.
    std::string payload;
    // Low byte first, whatever the host's order: 724 = 0x2D4 becomes D4 02 00 00.
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // Three numbers, two wide texts and three narrow ones: 12 + 520 + 192 = 724 bytes.
    payload = u32(724) + u32(0) + u32(1) + std::string(260, 'i') + std::string(260, 's') +
              std::string(64, 'n') + std::string(64, 'c') + std::string(64, 'o');
    // The frame starts with L, here D8 02 = 0x02D8 = 728: the 4 bytes of the id and the 724 of the
    // payload. L does not count its own two bytes, so the datagram is 730 long.
    std::string frame = std::string{char(0xD8), char(0x02)} + u32(7) + payload;
    std::string hex;
    for (unsigned char b : frame) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    ASSERT_EQ(relaytest::peer_send(job("{\"raw\":\"" + hex + "\"}")).exit_code, 0);
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(ch) == 1; }));
    ASSERT_EQ(FxDsRead(ch), 1);
    EXPECT_EQ(strlen(FxDocGetField(ch, 1, 1)), 259u);
    EXPECT_EQ(strlen(FxDocGetField(ch, 1, 2)), 63u);
    EXPECT_EQ(strlen(FxDocGetField(ch, 1, 3)), 63u);
    // Field numbers do not follow the packet's order: 3 is the last text and 4 the one before it.
    EXPECT_EQ(FxDocGetField(ch, 1, 3)[0], 'o');
    EXPECT_EQ(FxDocGetField(ch, 1, 4)[0], 'c');
    // Pointers are compared, not texts: 0 and 9 lead to the very buffer of field 5.
    EXPECT_EQ(FxDocGetField(ch, 1, 0), FxDocGetField(ch, 1, 5));
    EXPECT_EQ(FxDocGetField(ch, 1, 9), FxDocGetField(ch, 1, 5));
    // Writes are cut to the same widths: 64 characters leave 63, and 300 leave 259.
    ASSERT_EQ(FxDocSetField(ch, 1, 2, std::string(64, 'x').c_str()), 1);
    EXPECT_EQ(std::string(FxDocGetField(ch, 1, 2)), std::string(63, 'x'));
    ASSERT_EQ(FxDocSetField(ch, 1, 5, path.c_str()), 1);
    EXPECT_EQ(strlen(FxDocGetField(ch, 1, 5)), 259u);
    // Reading and writing differ: field 6, the tag, and field 0 can be read but not set.
    EXPECT_EQ(FxDocSetField(ch, 1, 6, "1"), 0);
    EXPECT_EQ(FxDocSetField(ch, 1, 0, "1"), 0);
    FxDsShut(ch);
}

// With a fixed tick the ids can be foretold: 0xABCD is 43981, the tag the peer decodes. A
// send-only channel has no reply slot, so its name is null.
TEST_F(RelayChannel, ChannelIdsComeFromTheTickAndNameTheReplySlot) {
    rc::set_tick_source([] { return 0x00ABCDu; });
    IPC_OBJ* a = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rc::reply_slot_name(a), nullptr);
    FxBlock block{};
    ASSERT_EQ(FxSetupDocToRasterize(a, "/home/u/mail/report.doc", &block), 1);
    ASSERT_EQ(block.size, 724u);
    orvltest::TempDir dir;
    std::string hex;
    for (uint32_t i = 0; i < block.size; ++i) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", block.data[i]);
        hex += two;
    }
    orvltest::write_file(dir.file("p.hex"), hex);
    // The peer decodes the block on its own, so a layout mistake shared by the library's writer
    // and reader would still show.
    orvltest::RunResult r =
        orvltest::run({orvltest::kPython, relaytest::peer_path(), "decode", dir.file("p.hex")});
    EXPECT_EQ(r.out, "{\"size\": 724, \"tag\": 43981, \"verb\": 3, \"image\": "
                     "\"/home/u/mail/report.doc\", \"source\": \"\", \"name\": \"\", "
                     "\"comment\": \"\", \"origin\": \"\", \"length\": 724}\n");
    // The same block is turned into an error packet and shrinks from 724 bytes to 8.
    FxSetupErrorPacket(a, &block);
    EXPECT_EQ(block.size, 8u);
    FxDsShut(a);

    rc::set_tick_source([] { return 0x1E240u; });
    // Both channels start from 0x1E240. The name of b's reply slot is taken by the time c is made,
    // so c's id is raised by one to 0x1E241.
    IPC_OBJ* b = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, "relaydesk.mso");
    IPC_OBJ* c = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, "relaydesk.mso");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(rc::reply_slot_name(b), "\\\\.\\mailslot\\1E240.SRV");
    EXPECT_STREQ(rc::server_slot_name(b), "\\\\.\\mailslot\\relaydesk.mso");
    EXPECT_EQ(rc::channel_id(b), 0x1E240u);
    // Ids stay unique in the instance, so two requesters never share a slot.
    EXPECT_STREQ(rc::reply_slot_name(c), "\\\\.\\mailslot\\1E241.SRV");
    // The answer to a tag reaches its slot: names compare without case.
    IPC_OBJ* answer = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "1e240.srv");
    // Seven characters and the ending zero fill the 8 bytes, and the zero must arrive as well.
    const char pkt[8] = "answer!";
    ASSERT_EQ(FxDsWrite(answer, 8, pkt), 1);
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(b) == 1; }));
    EXPECT_EQ(relaytest::read_all(b), std::vector<std::string>{std::string(pkt, 8)});
    EXPECT_EQ(FxIsDataToBeRead(c), 0);
    FxDsShut(answer);
    FxDsShut(b);
    FxDsShut(c);
}

// The peer owns "relaydesk.mso" and reports each datagram whole: a request
// made on tick 0x1E240 leaves as 730 bytes (L 728), an error packet as 14;
// the redirector's window hears 1369 with lParam = the bytes written.
TEST_F(RelayChannel, RequestsTravelAsOneDatagramAndTheWindowHearsTheirLength) {
    // QCoreApplication keeps references to argc and argv, so they are static like the application
    // itself.
    static int argc = 1;
    static char arg0[] = "relaychannel_test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    std::vector<std::pair<uint32_t, int64_t>> heard;
    // Collects each message with its lParam. The lambda holds `heard` by reference, so the window
    // is unregistered before the test ends.
    const orvl::msgbus::WindowHandle window =
        orvl::msgbus::register_window(rc::kRedirectorClass, rc::kRedirectorTitle, false,
                                      [&](uint32_t msg, uint64_t, int64_t lparam) {
                                          heard.emplace_back(msg, lparam);
                                          return int64_t(0);
                                      });
    ASSERT_NE(window, 0u);
    FxDsShut(FxDsEstablish(FXDS_SERVER, "probe.mso")); // the table exists
    orvltest::Child peer(
        {orvltest::kPython, relaytest::peer_path(), "recv", instance.home(), "relaydesk.mso"});
    // Waits for the peer's port line, so that the writes below come after its slot is set up.
    ASSERT_EQ(peer.line().rfind("PORT ", 0), 0u);

    rc::set_tick_source([] { return 0x1E240u; });
    IPC_OBJ* ch = FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, "relaydesk.mso");
    ASSERT_NE(ch, nullptr);
    EXPECT_STREQ(rc::reply_slot_name(ch), "\\\\.\\mailslot\\1E240.SRV");
    FxBlock b{};
    ASSERT_EQ(FxSetupDocToRasterize(ch, "/home/u/mail/report.txt", &b), 1);
    ASSERT_EQ(FxDsWrite(ch, b.size, b.data), 1);
    // Datagram size, L, id, verb, tag and image path: 730 = 2 + 728, and 728 = 4 + 724.
    EXPECT_EQ(peer.line(), "RECV 730 728 1E240 3 1E240 /home/u/mail/report.txt");
    FxSetupErrorPacket(ch, &b);
    ASSERT_EQ(FxDsWrite(ch, b.size, b.data), 1);
    // 8 bytes of payload give L = 12 and a datagram of 14; the id is still the channel's.
    EXPECT_EQ(peer.line(), "RECV 14 12 1E240 0 0 ");
    // The lParam equals L: it includes the id's 4 bytes but not the two of the length itself.
    EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, int64_t>>{{rc::kNotifyMsg, 728},
                                                                {rc::kNotifyMsg, 12}}));
    // Without the notify flag the window hears nothing.
    IPC_OBJ* quiet = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    ASSERT_EQ(FxDsWrite(quiet, b.size, b.data), 1);
    EXPECT_EQ(peer.line().rfind("RECV 14 12 ", 0), 0u);
    EXPECT_EQ(heard.size(), 2u);
    FxDsShut(quiet);
    FxDsShut(ch);
    EXPECT_EQ(peer.stop(60000), 0);
    // The peer's entry went with it: no slot of that name is left.
    IPC_OBJ* after = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    // The block still holds the error packet that was sent before, so the 0 comes from the missing
    // slot.
    EXPECT_EQ(FxDsWrite(after, b.size, b.data), 0);
    FxDsShut(after);
    orvl::msgbus::unregister_window(window);
}

// A process that dies holding the table's mutex leaves the table usable:
// the next user takes the lock over and slots are made and reached.
TEST_F(RelayChannel, AHolderOfTheTableThatDiesLeavesItUsable) {
    // Registered before the other process dies, to show further down that older entries survive
    // it.
    IPC_OBJ* first = FxDsEstablish(FXDS_SERVER, "first.mso");
    ASSERT_TRUE(rc::owns_slot(first));
    {
        orvltest::Child holder(
            {orvltest::kPython, relaytest::peer_path(), "holdlock", instance.home()});
        // Once this line is out the peer holds the lock, so stop(0) ends it inside.
        ASSERT_EQ(holder.line(), "LOCKED");
        holder.stop(0); // killed while it holds the lock
    }
    // The first use of the table after the death: pthread_mutex_lock gives EOWNERDEAD, and
    // with_table marks the mutex consistent. Without that mark the unlock would leave it unusable
    // for good.
    IPC_OBJ* second = FxDsEstablish(FXDS_SERVER, "second.mso");
    EXPECT_TRUE(rc::owns_slot(second));
    IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "first.mso");
    EXPECT_EQ(FxDsWrite(w, 8, "12345678"), 1);
    EXPECT_EQ(relaytest::read_all(first).size(), 1u);
    for (IPC_OBJ* c : {first, second, w})
        FxDsShut(c);
}

TEST_F(RelayChannel, SeventhSlotIsRefusedUntilOneIsShut) {
    std::vector<IPC_OBJ*> chans;
    for (int i = 0; i < 6; ++i) {
        chans.push_back(FxDsEstablish(FXDS_SERVER, ("s" + std::to_string(i)).c_str()));
        EXPECT_TRUE(rc::owns_slot(chans.back()));
    }
    IPC_OBJ* seventh = FxDsEstablish(FXDS_SERVER, "s6");
    ASSERT_NE(seventh, nullptr);
    EXPECT_FALSE(rc::owns_slot(seventh));
    // A write needs an entry of its own too.
    IPC_OBJ* writer = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "s0");
    // Slot s0 exists; the write fails for want of a free table entry.
    EXPECT_EQ(FxDsWrite(writer, 8, "12345678"), 0);
    FxDsShut(seventh);
    // The seventh channel held no entry, so shutting s5 is what frees one.
    FxDsShut(chans[5]);
    EXPECT_EQ(FxDsWrite(writer, 8, "12345678"), 1);
    // s0 to s4 and s6 now fill the table again although the writer is still open: it no longer
    // holds the entry it needed for its write.
    seventh = FxDsEstablish(FXDS_SERVER, "s6");
    EXPECT_TRUE(rc::owns_slot(seventh));
    FxDsShut(seventh);
    FxDsShut(writer);
    for (int i = 0; i < 5; ++i)
        FxDsShut(chans[i]);
}

// The table is one for all processes: a slot the peer owns counts among
// the six, and its entry is free again once the peer has ended.
TEST_F(RelayChannel, SlotsOfAnotherProcessCountAmongTheSix) {
    FxDsShut(FxDsEstablish(FXDS_SERVER, "probe.mso")); // the table exists
    orvltest::Child peer(
        {orvltest::kPython, relaytest::peer_path(), "recv", instance.home(), "peer.mso"});
    ASSERT_EQ(peer.line().rfind("PORT ", 0), 0u);
    std::vector<IPC_OBJ*> chans;
    // Five slots here and the peer's one make six.
    for (int i = 0; i < 5; ++i) {
        chans.push_back(FxDsEstablish(FXDS_SERVER, ("s" + std::to_string(i)).c_str()));
        EXPECT_TRUE(rc::owns_slot(chans.back()));
    }
    IPC_OBJ* sixth = FxDsEstablish(FXDS_SERVER, "s5");
    EXPECT_FALSE(rc::owns_slot(sixth));
    FxDsShut(sixth);
    EXPECT_EQ(peer.stop(60000), 0);
    // Works whether the peer removed its entry or left it behind, as put first reclaims the
    // entries of ended owners.
    sixth = FxDsEstablish(FXDS_SERVER, "s5");
    EXPECT_TRUE(rc::owns_slot(sixth));
    FxDsShut(sixth);
    for (IPC_OBJ* c : chans)
        FxDsShut(c);
}

TEST_F(RelayChannel, SendOnlyChannelTimesOutEvery180Seconds) {
    std::atomic<uint32_t> now{5000};
    rc::set_tick_source([&] { return now.load(); });
    IPC_OBJ* ch = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    EXPECT_EQ(FxIsDataToBeRead(ch), 0);
    // Time counts from the tick at which the channel was made: 184999 is still within the limit,
    // and 185000 is the first tick to reach 180000 ms.
    now = 5000 + 179999;
    EXPECT_EQ(FxIsDataToBeRead(ch), 0);
    now = 5000 + 180000;
    EXPECT_EQ(FxIsDataToBeRead(ch), -1);
    // The -1 is given once and the count starts anew from there, so the same tick now answers 0.
    EXPECT_EQ(FxIsDataToBeRead(ch), 0);
    FxDsShut(ch);

    // The same on the scaled process clock.
    rc::set_tick_source(nullptr);
    // With no tick source, detail::tick falls back on GetTime. A scale of 1000 lets the 180
    // seconds pass in about 0.18.
    orvl::osglue::clock::ScopedScale fast(1000);
    ch = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    EXPECT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(ch) == -1; }));
    FxDsShut(ch);
}

TEST_F(RelayChannel, WritersOnOneTickBothArriveButARepeatIsDropped) {
    // Both writers stamp the id 77, so the server has to tell them apart by the port they send
    // from. Dropping by id alone would lose the second message.
    rc::set_tick_source([] { return 77u; });
    IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    IPC_OBJ* w1 = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    IPC_OBJ* w2 = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "RELAYDESK.MSO");
    ASSERT_EQ(FxDsWrite(w1, 8, "first..."), 1);
    ASSERT_EQ(FxDsWrite(w2, 8, "second.."), 1);
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(server) == 1; }));
    EXPECT_EQ(relaytest::read_all(server), (std::vector<std::string>{"first...", "second.."}));

    // Two peer processes on one tick both arrive; one sender repeating a
    // MessageID from the same port is a duplicate.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(relaytest::peer_send(job("{\"error\":true,\"tick\":9}")).exit_code, 0);
    // The fixed from_port gives both frames the same port as well as the same id, 10.
    ASSERT_EQ(relaytest::peer_send("{\"home\":" + json_text(instance.home()) +
                                   ",\"slot\":\"relaydesk.mso\",\"from_port\":44001,"
                                   "\"frames\":[{\"error\":true,\"tick\":10},"
                                   "{\"error\":true,\"tick\":10}]}")
                  .exit_code,
              0);
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(server) == 1; }));
    // Two from the separate peers and one of the repeated pair.
    EXPECT_EQ(relaytest::read_all(server).size(), 3u);
    FxDsShut(w1);
    FxDsShut(w2);
    FxDsShut(server);
}

// L is stored low byte first: d902 reads as 0x02D9 = 729, one above the 728 of a full request, and
// 0300 is 3, less than the 4 bytes of the id alone. The fifth frame says 12 though just 8 bytes
// follow its length.
TEST_F(RelayChannel, MalformedFramesAreDroppedAndGoodOnesKept) {
    IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    // L of 0, 3, 729 and 65535; L disagreeing with the datagram; one byte;
    // then a good error packet.
    const std::string frames = "{\"raw\":\"0000\"},"
                               "{\"raw\":\"03000100000000\"},"
                               "{\"raw\":\"d9020200000000\"},"
                               "{\"raw\":\"ffff0300000000\"},"
                               "{\"raw\":\"0c000400000001020304\"},"
                               "{\"raw\":\"01\"},"
                               "{\"error\":true,\"tick\":5}";
    orvltest::RunResult r = relaytest::peer_send(job(frames));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(server) == 1; }));
    // All seven datagrams were sent before the peer ended.
    std::vector<std::string> got = relaytest::read_all(server);
    // Exactly one is left, which shows that the bad frames are dropped and also that they do not
    // end the reading.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 8u);
    FxDsShut(server);
}

TEST_F(RelayChannel, WritesThatCanNotBeDeliveredAnswerZero) {
    IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    EXPECT_EQ(FxDsWrite(server, 8, "12345678"), 0); // not a client
    EXPECT_EQ(FxDsWrite(nullptr, 8, "12345678"), 0);
    IPC_OBJ* none = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "nobody.mso");
    EXPECT_EQ(FxDsWrite(none, 8, "12345678"), 0); // no such slot
    IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
    // One byte above the 724 that a packet may hold; an empty write is refused too.
    EXPECT_EQ(FxDsWrite(w, 725, std::string(725, 'x').data()), 0);
    EXPECT_EQ(FxDsWrite(w, 0, "x"), 0);
    // 50 requests at once, written faster than one slot holds: the writer
    // waits for room while the reader drains, and all arrive in order.
    const std::string packet(724, 'r');
    std::atomic<int> ok{0};
    std::thread writer([&] {
        IPC_OBJ* ww = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso");
        for (int i = 0; i < 50; ++i) {
            std::string p = packet;
            // Byte 20 carries the packet's number, so that the order can be checked after arrival.
            p[20] = static_cast<char>(i);
            ok += FxDsWrite(ww, 724, p.data());
        }
        FxDsShut(ww);
    });
    std::vector<std::string> got;
    // Drains on each poll and adds up the results: the writer may be waiting for room, so no
    // single read need find all 50.
    ASSERT_TRUE(relaytest::eventually([&] {
        for (const std::string& m : relaytest::read_all(server))
            got.push_back(m);
        return got.size() >= 50;
    }));
    // Joined before `ok` is read, as the result of the last write may be added after its packet
    // has arrived.
    writer.join();
    EXPECT_EQ(ok.load(), 50);
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[i][20], static_cast<char>(i));
    // A full slot nobody reads refuses further writes instead of losing them.
    orvl::osglue::clock::ScopedScale fast(100);
    // The scale of 100 shortens the writer's wait for room, which ends in a 0 when nobody reads.
    // The limit of 1000 ends the loop should no write be refused.
    int sent = 0;
    while (sent < 1000 && FxDsWrite(w, 724, packet.data()) == 1)
        ++sent;
    EXPECT_GE(sent, 6);
    EXPECT_LT(sent, 1000);
    // Each accepted write must still be there to read: a 1 means that the packet is queued.
    EXPECT_EQ(relaytest::read_all(server).size(), static_cast<size_t>(sent));
    FxDsShut(w);
    FxDsShut(none);
    FxDsShut(server);
}

TEST_F(RelayChannel, SlotNamesAreTextsNotPaths) {
    // Used as a path, this name would step out of the run folder. It is compared as text without
    // case, so ../A/B.MSO is the same slot.
    IPC_OBJ* odd = FxDsEstablish(FXDS_SERVER, "../a/b.mso");
    EXPECT_TRUE(rc::owns_slot(odd));
    IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "../a/b.mso");
    EXPECT_EQ(FxDsWrite(w, 8, "12345678"), 1);
    EXPECT_EQ(relaytest::read_all(odd).size(), 1u);
    IPC_OBJ* twice = FxDsEstablish(FXDS_SERVER, "../A/B.MSO");
    EXPECT_FALSE(rc::owns_slot(twice)); // one owner per name
    // 300 bytes do not fit the table's 256-byte name field, so no entry is made.
    IPC_OBJ* longname = FxDsEstablish(FXDS_SERVER, std::string(300, 'n').c_str());
    EXPECT_FALSE(rc::owns_slot(longname));
    for (IPC_OBJ* c : {odd, w, twice, longname})
        FxDsShut(c);
}

TEST_F(RelayChannel, EntriesOfKilledOwnersAreFreed) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Made after the fork, so the entry carries the child's pid and not the parent's.
        IPC_OBJ* ch = FxDsEstablish(FXDS_SERVER, "dead.mso");
        char c = rc::owns_slot(ch) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // Stays alive without shutting the channel until SIGKILL comes, so that its entry is left
        // behind.
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has reported on its slot; before that the name could still be free.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    IPC_OBJ* taken = FxDsEstablish(FXDS_SERVER, "dead.mso");
    EXPECT_FALSE(rc::owns_slot(taken));
    kill(child, SIGKILL);
    // Needed before the checks: a child not yet waited for still answers signal 0, so alive()
    // would take the dead owner for a live one.
    waitpid(child, nullptr, 0);
    IPC_OBJ* w = FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "dead.mso");
    EXPECT_EQ(FxDsWrite(w, 8, "12345678"), 0); // the owner is gone
    // find_server skips a dead owner without freeing its entry, so there is still one to free.
    EXPECT_EQ(rc::free_dead_slots(), 1);
    IPC_OBJ* again = FxDsEstablish(FXDS_SERVER, "dead.mso");
    EXPECT_TRUE(rc::owns_slot(again));
    for (IPC_OBJ* ch : {taken, w, again})
        FxDsShut(ch);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(RelayChannel, AnotherAccountCanNotWrite) {
    if (getuid() != 0 || !orvltest::have_program("setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another account";
    IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, "relaydesk.mso");
    orvltest::RunResult r =
        orvltest::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       orvltest::kPython, relaytest::peer_path(), "send"},
                      job("{\"error\":true,\"tick\":3}"));
    // Here the file permissions already stop the other account, before anything is sent.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out.find("SENT"), std::string::npos) << r.out;
    EXPECT_EQ(FxDsRead(server), 1);
    EXPECT_EQ(rc::held_payload(server, nullptr), nullptr);

    // With the folder and the slot's socket opened to everyone, the datagram
    // arrives, and the reader drops it for its sender's account.
    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    // Takes the file permissions out of the way: the folders can be entered, the table read and
    // the sockets written to, as sending to a Unix socket needs write permission. What is left is
    // the reader's own check.
    ASSERT_EQ(chmod(instance.home().c_str(), 0755), 0);
    ASSERT_EQ(chmod(run.c_str(), 0755), 0);
    ASSERT_EQ(chmod((run + "/relayslots.tbl").c_str(), 0644), 0);
    for (const auto& e : std::filesystem::directory_iterator(run))
        if (e.path().extension() == ".dgram")
            ASSERT_EQ(chmod(e.path().c_str(), 0777), 0);
    r = orvltest::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       orvltest::kPython, relaytest::peer_path(), "send"},
                      job("{\"error\":true,\"tick\":4}"));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SENT 14"), std::string::npos) << r.out;
    // The datagram counts as waiting until it is read; the sender is checked at the read, which
    // answers 1 and holds no payload.
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(server) == 1; }));
    EXPECT_EQ(FxDsRead(server), 1);
    EXPECT_EQ(rc::held_payload(server, nullptr), nullptr);
    // The same datagram from this account is taken.
    ASSERT_EQ(relaytest::peer_send(job("{\"error\":true,\"tick\":5}")).exit_code, 0);
    ASSERT_TRUE(relaytest::eventually([&] { return FxIsDataToBeRead(server) == 1; }));
    // The one message kept shows that the account made the difference, not the kind of frame.
    EXPECT_EQ(relaytest::read_all(server).size(), 1u);
    FxDsShut(server);
}

TEST(RelayChannelAlone, ClientWithoutRedirectorIsRefusedThroughThePrompt) {
    // The fixture is not used here, so no redirector lock is claimed and a client is refused.
    orvltest::ScopedInstance instance;
    std::string shown;
    rc::set_prompt_hook([&](const std::string& text) { shown = text; });
    EXPECT_EQ(FxDsEstablish(FXDS_CLIENT | FXDS_SEND_ONLY, "relaydesk.mso"), nullptr);
    // The hook refers to the local `shown`, and the next call has to run without one.
    rc::set_prompt_hook(nullptr);
    EXPECT_NE(shown.find("Orvella Status Monitor is not open"), std::string::npos);
    // Without a prompt (no GUI) the text is a log line.
    setenv("ORVL_DEBUG_OUTPUT", "1", 1);
    ::testing::internal::CaptureStderr();
    // No log is open, so LogLine's text goes to NetDebugOutput alone, which writes to stderr with
    // the variable above set.
    EXPECT_EQ(FxDsEstablish(FXDS_CLIENT | FXDS_NOTIFY, "relaydesk.mso"), nullptr);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    unsetenv("ORVL_DEBUG_OUTPUT");
    EXPECT_NE(lines.find("Orvella Status Monitor is not open"), std::string::npos) << lines;
}

TEST(RelayLog, OpensOnlyWhenAskedAndWritesTextsAsTyped) {
    orvltest::ScopedInstance instance;
    // The log itself is enabled first, so that the 0 from the first FxDbgOpen is due to LogFxInfo
    // and not to these settings.
    ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), SYS_OK);
    ASSERT_EQ(WrtProfileString("Debug Log/relaydesk", "Log File", "relaydesk.log"), SYS_OK);
    namespace ks = orvl::keystore;
    ASSERT_EQ(ks::set_value(ks::Part::Machine, "SOFTWARE\\Vantor", "LogFxInfo", ks::Value::num(1)),
              ks::Status::Ok);
    EXPECT_EQ(FxDbgOpen("relaydesk"), 0);
    EXPECT_EQ(FxDbgClose(), 0);
    ASSERT_EQ(ks::set_value(ks::Part::Machine, "SOFTWARE\\Vantor", "LogFxInfo", ks::Value::num(0)),
              ks::Status::Ok);
    EXPECT_NE(FxDbgOpen("relaydesk"), 0);
    // The percent signs must reach the file as typed: FxDbgOutputStg passes the text as the
    // argument of "%s".
    FxDbgOutputStg("%d%% %s done");
    FxSimRDbgPrint("page %d of %d", 2, 3);
    EXPECT_EQ(FxDbgClose(), 0);
    const std::string text =
        orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/relaydesk.log");
    EXPECT_NE(text.find("%d%% %s done"), std::string::npos) << text;
    EXPECT_NE(text.find("page 2 of 3"), std::string::npos) << text;
}

} // namespace

TEST(RelayInstanceNote, NamesTheInstanceUntilWithdrawn) {
    orvltest::TempDir runtime, home, other;
    EXPECT_EQ(rc::published_instance(runtime.path()), "");
    ASSERT_TRUE(rc::publish_instance(runtime.path(), home.path()));
    const std::string note = runtime.path() + "/" + rc::kInstancePointer;
    struct stat st {};
    // lstat looks at the note itself and not at what a link in its place would lead to.
    ASSERT_EQ(lstat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(rc::published_instance(runtime.path()), home.path());
    // Another redirector's folder is left alone; a later one replaces it.
    rc::withdraw_instance(runtime.path(), other.path());
    EXPECT_EQ(rc::published_instance(runtime.path()), home.path());
    ASSERT_TRUE(rc::publish_instance(runtime.path(), other.path()));
    EXPECT_EQ(rc::published_instance(runtime.path()), other.path());
    // The note now names this folder, so the withdrawal takes effect and the file is gone.
    rc::withdraw_instance(runtime.path(), other.path());
    EXPECT_EQ(rc::published_instance(runtime.path()), "");
    EXPECT_NE(lstat(note.c_str(), &st), 0);
    // Two refusals: a home that is not absolute, and a runtime folder that does not exist.
    EXPECT_FALSE(rc::publish_instance(runtime.path(), "relative/home"));
    EXPECT_FALSE(rc::publish_instance(runtime.path() + "/missing", home.path()));
}

TEST(RelayInstanceNote, OnlyTheCallersOwnNoteAndFolderCount) {
    orvltest::TempDir runtime, home;
    const std::string note = runtime.path() + "/" + rc::kInstancePointer;
    // Writes a note by hand, past publish_instance. The remove takes away an old note, or a link
    // itself and not its target; chmod then sets the mode whatever the umask is.
    auto put = [&](const std::string& text, mode_t mode) {
        std::filesystem::remove(note);
        orvltest::write_file(note, text);
        chmod(note.c_str(), mode);
    };
    // A well-made note comes first; the later ones each differ from it in one point, which must
    // then be the cause of the refusal.
    put(home.path() + "\n", 0600);
    EXPECT_EQ(rc::published_instance(runtime.path()), home.path());
    // 0622 adds write permission for the group and for others; the text is the one just accepted.
    put(home.path() + "\n", 0622);
    EXPECT_EQ(rc::published_instance(runtime.path()), "") << "writable by others";
    put(runtime.path() + "/no-such-folder\n", 0600);
    EXPECT_EQ(rc::published_instance(runtime.path()), "");
    put("relative\n", 0600);
    EXPECT_EQ(rc::published_instance(runtime.path()), "");
    put(home.path() + "\n" + home.path() + "\n", 0600);
    EXPECT_EQ(rc::published_instance(runtime.path()), "") << "one path only";
    // A link is not followed.
    std::filesystem::remove(note);
    // The target would be accepted as a note in its own right, so the link alone explains the
    // refusal.
    orvltest::write_file(runtime.file("real"), home.path() + "\n");
    chmod(runtime.file("real").c_str(), 0600);
    std::filesystem::create_symlink(runtime.file("real"), note);
    EXPECT_EQ(rc::published_instance(runtime.path()), "");
    // Giving files to another account takes root, so this part is left out otherwise.
    if (geteuid() == 0) {
        // Files or folders of another account are not the caller's.
        std::filesystem::remove(note);
        put(home.path() + "\n", 0600);
        ASSERT_EQ(chown(note.c_str(), 65534, 65534), 0);
        EXPECT_EQ(rc::published_instance(runtime.path()), "");
        // The note goes back to the caller before the folder is given away, so that each check
        // sees just one wrong owner.
        ASSERT_EQ(chown(note.c_str(), 0, 0), 0);
        ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(rc::published_instance(runtime.path()), "");
        ASSERT_EQ(chown(home.path().c_str(), 0, 0), 0);
    }
}
