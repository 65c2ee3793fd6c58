// The control commands: armed faults, offline and drop, the history, and
// the state the host cannot reach through commands.
#include "devkit.h"
#include "emulator/emulator.h"
#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

// Arms conditions with text control lines and checks, through raw command blocks, what the device
// then answers. A test usually calls `c` to set something up, `x` to exchange a block, and `sense`
// to fetch the reason for a failure. Armed counts and device state carry over from one call to the
// next within a test, so the order of the exchanges is part of what is checked. Activity ids serve
// as a probe: an id that has moved on shows that an earlier command was carried out.
const Bytes kReceiveMode = bytes({0xE3, 0xA0, 0, 0x01, 0, 0, 0, 0, 0, 0});
const Bytes kActivityId = bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0});
const Bytes kDone = bytes({0x06, 0x06});

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }
    std::string c(const std::string& line) { return dev_->control(line); }

    // Declared before the device, so the device is destroyed first, while its folder object still
    // exists.
    orvltest::TempDir dir_;
    std::unique_ptr<orvl::emulator::Device> dev_;
};

TEST_F(Control, BusyAnswersBusyWithoutCarryingOut) {
    ASSERT_EQ(c("busy 2"), "OK");
    EXPECT_EQ(x(kActivityId), bytes({0x14, 0x14}));
    EXPECT_EQ(x(kActivityId), bytes({0x14, 0x14}));
    // The busy answers made no activity: the first one carried out gets id 1.
    EXPECT_EQ(x(kActivityId), bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF}));
}

TEST_F(Control, SenseFailsTheNextCommandAndIsReported) {
    // The three values are the sense key, code and info, and they come back unchanged through
    // `sense`.
    ASSERT_EQ(c("sense 3 0x3A00 7"), "OK");
    EXPECT_EQ(x(kReceiveMode), bytes({0x02, 0x02}));
    auto s = sense(*dev_, 0xA0);
    EXPECT_EQ(s.key, 3);
    EXPECT_EQ(s.code, 0x3A00u);
    EXPECT_EQ(s.info, 7u);
    EXPECT_EQ(x(kReceiveMode), kDone) << "only one command fails";
    EXPECT_EQ(c("state").find("receive-mode=1") != std::string::npos, true);
}

// An armed fault waits for a command other than the sense request: the first request still reports
// key 0, and the scanner status command after it takes the fault.
TEST_F(Control, SenseSparesTheSenseRequest) {
    ASSERT_EQ(c("sense 2 0x0403"), "OK");
    EXPECT_EQ(sense(*dev_, 0x20).key, 0);
    EXPECT_EQ(x(bytes({0xF3, 0x20, 0, 0, 0, 0, 0, 0, 0x0C, 0})), bytes({0x02, 0x02}));
    auto s = sense(*dev_, 0x20);
    EXPECT_EQ(s.key, 2);
    EXPECT_EQ(s.code, 0x0403u);
}

TEST_F(Control, SenseFailMakesTheSenseRequestFail) {
    ASSERT_EQ(c("sense 4 0"), "OK");
    EXPECT_EQ(x(kReceiveMode), bytes({0x02, 0x02}));
    ASSERT_EQ(c("sense-fail 1"), "OK");
    // Sent raw because the helper `sense` would turn the two-byte failure reply into key -1.
    EXPECT_EQ(x(bytes({0xFF, 0xA0, 0, 0, 0, 0, 0, 0, 0x10, 0})), bytes({0x02, 0x02}));
    EXPECT_EQ(sense(*dev_, 0xA0).key, 4) << "the sense survives the failed request";
}

TEST_F(Control, CorruptChecksumSpoilsTheNextCheckedReplies) {
    ASSERT_EQ(c("corrupt-checksum 2"), "OK");
    // A reply without checksum does not use up the count.
    EXPECT_EQ(x(kReceiveMode), kDone);
    // The right checksum for id 1 is 0xFF, since 0x01 + 0xFF is 0 modulo 256; the spoiled reply
    // carries 0x00.
    EXPECT_EQ(x(kActivityId), bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0x00}));
    Bytes r = x(bytes({0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0x0A, 0}));
    ASSERT_GE(r.size(), 8u);
    EXPECT_NE(sum(r, 2), 0u);
    // Two checked replies have used up the count, so id 2 comes with its right checksum, 0xFE.
    EXPECT_EQ(x(kActivityId), bytes({0x06, 0x06, 0x00, 0x02, 0, 0, 0, 0xFE}));
}

TEST_F(Control, ShortReplyCutsTheNextResponse) {
    ASSERT_EQ(c("short-reply 1"), "OK");
    EXPECT_EQ(x(kActivityId), bytes({0x06}));
    ASSERT_EQ(c("short-reply 5"), "OK");
    // Id 2 shows that the command whose reply was cut to one byte had still been carried out.
    EXPECT_EQ(x(kActivityId), bytes({0x06, 0x06, 0x00, 0x02, 0}));
    EXPECT_EQ(x(kActivityId).size(), 8u);
}

TEST_F(Control, OfflineRefusesTrafficUntilBackOnline) {
    ASSERT_EQ(c("offline 1"), "OK");
    EXPECT_EQ(dev_->write(kReceiveMode), -1);
    Bytes in(8);
    // An absent device gives -1 here, whereas a read that merely finds nothing pending returns 0.
    EXPECT_EQ(dev_->read(in, 0), -1);
    EXPECT_TRUE(dev_->device_id().empty());
    ASSERT_EQ(c("offline 0"), "OK");
    EXPECT_EQ(x(kReceiveMode), kDone);
    EXPECT_FALSE(dev_->device_id().empty());
}

TEST_F(Control, OfflineWakesAWaitingReader) {
    std::thread t([&] {
        orvl::osglue::clock::sleep_ms(50);
        dev_->control("offline 1");
    });
    Bytes in(8);
    // The timeout is far longer than the 50 ms before the other thread's control line, so -1 must
    // come from going offline. Should that line run first, the read still returns -1.
    EXPECT_EQ(dev_->read(in, 600000), -1);
    t.join();
}

TEST_F(Control, DropTakesTheCommandThenVanishesUntilReset) {
    ASSERT_EQ(c("drop"), "OK");
    // The write reports the full ten bytes as taken; the loss first shows in the read that
    // follows.
    EXPECT_EQ(dev_->write(kActivityId), int(kActivityId.size()));
    Bytes in(8);
    EXPECT_EQ(dev_->read(in, 0), -1);
    EXPECT_EQ(dev_->write(kActivityId), -1);
    EXPECT_TRUE(dev_->device_id().empty());
    dev_->reset();
    // The dropped command never ran: the first activity id is still 1.
    EXPECT_EQ(x(kActivityId), bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF}));
    // With `now` the device is gone before another command arrives, and `offline 0` brings it back
    // as `reset` did above.
    ASSERT_EQ(c("drop now"), "OK");
    EXPECT_EQ(dev_->write(kActivityId), -1);
    ASSERT_EQ(c("offline 0"), "OK");
    EXPECT_EQ(x(kReceiveMode), kDone);
}

TEST_F(Control, AttentionSetsTheTopBits) {
    ASSERT_EQ(c("attention 1"), "OK");
    // Attention adds 0x80 to both status bytes: done 0x06 becomes 0x86, and busy 0x14 becomes 0x94
    // below.
    EXPECT_EQ(x(kReceiveMode), bytes({0x86, 0x86}));
    ASSERT_EQ(c("busy 1"), "OK");
    EXPECT_EQ(x(kReceiveMode), bytes({0x94, 0x94}));
    ASSERT_EQ(c("attention 0"), "OK");
    EXPECT_EQ(x(kReceiveMode), kDone);
}

TEST_F(Control, HistoryShowsWhatReachedTheDevice) {
    EXPECT_EQ(c("history"), "OK 0");
    x(kReceiveMode);
    x(bytes({0xCD, 0x40, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0, 0xFA}));
    ASSERT_EQ(c("busy 1"), "OK");
    x(kActivityId); // busy answers are logged too
    // An entry is the ten command bytes in hex, followed by a colon and the parameters when the
    // command has them.
    EXPECT_EQ(
        c("history"),
        "OK 3 e3a00001000000000000 cd400000000000000a00:010002030000000000fa d6a00000000000000600");
    EXPECT_EQ(c("history 1"), "OK 1 d6a00000000000000600");
    EXPECT_EQ(c("history clear"), "OK");
    EXPECT_EQ(c("history"), "OK 0");
    for (int i = 0; i < 70; ++i)
        x(kReceiveMode);
    // After 70 commands the log holds 64 entries.
    EXPECT_EQ(c("history").substr(0, 6), "OK 64 ");
}

TEST_F(Control, PrinterAndScannerStatus) {
    ASSERT_EQ(c("printer 0x05 2 9"), "OK");
    Bytes r = x(bytes({0xF6, 0x40, 0, 0, 0, 0, 0, 0, 0x1A, 0}));
    ASSERT_EQ(r.size(), 28u);
    // Indexes into the reply count the two status bytes, so r[3] is the second data byte.
    EXPECT_EQ(r[3], 0x05);
    EXPECT_EQ(r[20], 2);
    EXPECT_EQ(r[22], 9);
    EXPECT_EQ(sum(r, 2), 0u);
    ASSERT_EQ(c("scanner 0x11 2"), "OK");
    r = x(bytes({0xF3, 0x20, 0, 0, 0, 0, 0, 0, 0x0C, 0}));
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(r[3], 0x11);
    EXPECT_EQ(r[5], 2);
    EXPECT_EQ(sum(r, 2), 0u);
}

TEST_F(Control, QueuesFromTheDeviceSide) {
    EXPECT_EQ(c("queue-put 0x47 0102"), "OK");
    EXPECT_EQ(c("queue-take 0x46"), "OK ");
    EXPECT_EQ(c("queue-put 0x47 zz"), "ERR bad hex");
    EXPECT_EQ(c("queue-put 0x30 00").rfind("ERR", 0), 0u);
}

TEST_F(Control, SystemDataOverTheQueueAnswersTheReadCommand) {
    x(bytes({0xFC, 0x60, 0, 0x46, 0, 0, 0x01, 0, 0, 0}));
    x(bytes({0xFC, 0x60, 0, 0x47, 0, 0, 0x01, 0, 0, 0}));
    // "SD" CR LF written to the system-data queue.
    EXPECT_EQ(
        x(bytes({0xFC, 0x60, 0, 0x46, 0x00, 0x04, 0x05, 0, 0x06, 0, 'S', 'D', 0x0D, 0x0A, 0, 0})),
        kDone);
    // The size field 0x4A is 74: room for 64 data bytes plus the 10-byte header.
    Bytes r = x(bytes({0xFC, 0x60, 0, 0x47, 0, 0, 0x04, 0, 0x4A, 0}));
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(sum(Bytes(r.begin() + 2, r.begin() + 12)), 0u);
    std::string text(r.begin() + 12, r.end());
    EXPECT_EQ(text, "ST01\r\nKT\r\nKN\r\n\x0c\x04");
    EXPECT_EQ(r[4] * 256 + r[5], int(text.size()));
    EXPECT_EQ(r[8] * 256 + r[9], int(text.size()))
        << "R6-7 equals the length: the reply is complete";
}

TEST_F(Control, SettingsSurviveInTheStateFolder) {
    x(bytes({0xFC, 0x60, 0, 0x46, 0, 0, 0x01, 0, 0, 0}));
    // "KT12" CR LF "UK9999" CR LF: the fax number is kept, the access code is not written to disk.
    Bytes text = bytes({'K', 'T', '1', '2', 0x0D, 0x0A, 'U', 'K', '9', '9', '9', '9', 0x0D, 0x0A});
    // The text is 14 bytes (0x0E); two zero bytes of padding make the parameter length 16 (0x10).
    Bytes cmd = bytes({0xFC, 0x60, 0, 0x46, 0x00, 0x0E, 0x05, 0, 0x10, 0});
    cmd = cat(cat(cmd, text), bytes({0, 0}));
    EXPECT_EQ(x(cmd), kDone);
    std::string file = orvltest::read_file(dir_.file("state/settings.txt"));
    EXPECT_NE(file.find("KT=12"), std::string::npos);
    EXPECT_EQ(file.find("9999"), std::string::npos);
    orvl::emulator::Config cfg;
    cfg.state_dir = dir_.file("state");
    // A second device on the same folder has to load what the first one wrote there.
    auto again = orvl::emulator::create(cfg);
    EXPECT_EQ(again->control("state").find("sysdata-keys=1") != std::string::npos, true);
}

// `rfind` at position 0 can match only at the start, so it tests for a prefix. The lines lack an
// argument, have one too many, or give a value the command does not take, such as file number 0.
TEST_F(Control, BadControlLinesAreRefused) {
    for (const char* line :
         {"", "nonsense", "busy", "busy x", "sense 3", "sense 16 0", "offline 2", "short-reply -1",
          "drop later", "history 1 2", "printer 1 2", "file-add 0 1 1", "queue-take"})
        EXPECT_EQ(c(line).rfind("ERR", 0), 0u) << line;
    EXPECT_EQ(c("help").rfind("OK", 0), 0u);
}

TEST_F(Control, ReadTimesOutWithNothingPending) {
    // With the clock scaled by 1000, the 2000 ms timeout passes in about 2 ms of real time.
    orvl::osglue::clock::ScopedScale fast(1000);
    Bytes in(8);
    EXPECT_EQ(dev_->read(in, 2000), 0);
    EXPECT_EQ(dev_->read(in, 0), 0);
}

TEST_F(Control, ResetDropsHalfABlockAndAnUnreadReply) {
    // Four bytes of a ten-byte block are left waiting. If the reset kept them, the first six bytes
    // of the next command would complete the old block and the framing would be lost.
    ASSERT_EQ(dev_->write(bytes({0xD6, 0xA0, 0, 0})), 4);
    dev_->reset();
    EXPECT_EQ(x(kReceiveMode), kDone);
    ASSERT_EQ(dev_->write(kActivityId), int(kActivityId.size()));
    dev_->reset();
    Bytes in(8);
    EXPECT_EQ(dev_->read(in, 0), 0);
}

} // namespace
