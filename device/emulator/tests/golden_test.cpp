// Command blocks written out byte by byte from the command tables, sent raw,
// and the device's responses checked byte by byte.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

// Pins the wire format of the command set: literal blocks go in through `x`, and the status word,
// data and checksum that come back are compared as bytes. Tables cover commands that stand alone
// and blocks that must be refused, with a new device for each row; the other tests chain commands
// whose effects build up, such as queues, files, partitions and activities. In most replies with
// data the last byte brings the data, without the status word, to a sum of 0 modulo 256. A refusal
// is two bytes long, and its cause is fetched by `sense` on the same LUN.
class Golden : public ::testing::Test {
protected:
    // The table tests also call this directly to get a new device for a row. The folder stays the
    // same within a test, so anything a device has written there is found by the next one.
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }

    orvltest::TempDir dir_;
    std::unique_ptr<orvl::emulator::Device> dev_;
};

const Bytes kDone = bytes({0x06, 0x06});
const Bytes kFailed = bytes({0x02, 0x02});

Bytes zeros(std::size_t n) {
    return Bytes(n, 0);
}

TEST_F(Golden, SenseOfAFreshDeviceIsNoSense) {
    // The reply is the status word and 16 bytes. Key and code are zero, so 0x70 + 0x08 leaves 0x88
    // as the checksum.
    EXPECT_EQ(x(bytes({0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0x10, 0})),
              bytes({0x06, 0x06, 0x70, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x88}));
}

struct Case {
    const char* name;
    Bytes send;
    Bytes reply;
};

// Each row runs on a fresh device; replies are status word (low byte first)
// and data.
TEST_F(Golden, SingleCommands) {
    // Parameter checksums are worked out by hand. PrintFromHost(1, 2, 3, 0) sums to 6 and ends in
    // 0xFA; with d = 4 the sum is 10, the end byte is 0xF6, and byte 2 must carry variant 2. In
    // the memory reply 00 80 00 00 is 8 MiB, given twice, and 0x80 + 0x80 already wraps to 0, so
    // its checksum is 0x00.
    const Case cases[] = {
        {"ChangeReceiveMode(1)", bytes({0xE3, 0xA0, 0, 0x01, 0, 0, 0, 0, 0, 0}), kDone},
        {"GetActivityId", bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0}),
         bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF})},
        {"SwitchCmdSet(1)",
         cat(cat(bytes({0xEE, 0x00, 0, 0, 0, 0, 0, 0, 0x14, 0}), bytes({0x00, 0x01})),
             cat(zeros(17), bytes({0xFF}))),
         kDone},
        {"SetMemoryPartition(4, 1 MiB)",
         bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x04, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0xEC}),
         kDone},
        {"PrintFromHost(1, 2, 3, 0)", bytes({0xCD, 0x40, 0,    0,    0, 0, 0, 0, 0x0A, 0,
                                             0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0,    0xFA}),
         kDone},
        {"PrintFromHost(1, 2, 3, 4)", bytes({0xCD, 0x40, 0x02, 0,    0,    0, 0, 0, 0x0A, 0,
                                             0x01, 0x00, 0x02, 0x03, 0x04, 0, 0, 0, 0,    0xF6}),
         kDone},
        {"QueueOpen(0x44)", bytes({0xFC, 0x60, 0, 0x44, 0, 0, 0x01, 0, 0, 0}), kDone},
        {"DetailedScan(2)", bytes({0xDB, 0x20, 0x02, 0, 0, 0, 0, 0, 0, 0}), kDone},
        {"Stop(0x20)", bytes({0xEF, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}), kDone},
        {"GetPrinterStatus", bytes({0xF6, 0x40, 0, 0, 0, 0, 0, 0, 0x1A, 0}),
         cat(bytes({0x06, 0x06, 0x00, 0x01}),
             cat(zeros(16), bytes({0x00, 0, 0x03, 0, 0, 0, 0, 0xFC})))},
        {"GetScannerStatus (feeder empty)", bytes({0xF3, 0x20, 0, 0, 0, 0, 0, 0, 0x0C, 0}),
         bytes({0x06, 0x06, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})},
        {"GetPrintInfo", bytes({0xD9, 0x40, 0, 0, 0, 0, 0, 0, 0x06, 0}),
         bytes({0x06, 0x06, 0x01, 0x00, 0, 0, 0, 0xFF})},
        {"InquireMemoryCondition(0x60, area 0)",
         bytes({0xFD, 0x60, 0x01, 0x00, 0, 0, 0, 0, 0x14, 0}),
         cat(bytes({0x06, 0x06, 0x00, 0x80, 0, 0, 0x00, 0x80, 0, 0}),
             cat(zeros(11), bytes({0x00})))},
    };
    for (const auto& c : cases) {
        // Without a new device the rows would depend on each other; the activity id, for one, is
        // expected to be 1.
        SetUp();
        EXPECT_EQ(x(c.send), c.reply) << c.name;
    }
}

TEST_F(Golden, FaxInfoCarriesVendorProductAndRevision) {
    // The allocation length 0x26 is 38 data bytes, and the status word makes the reply 40.
    Bytes r = x(bytes({0xFE, 0x00, 0, 0, 0, 0, 0, 0, 0x26, 0}));
    ASSERT_EQ(r.size(), 40u);
    EXPECT_EQ(r[0], 0x06);
    // The texts have fixed widths of 8, 16 and 4 characters, padded with spaces. Offsets include
    // the two status bytes, so the vendor starts at data byte 8.
    EXPECT_EQ(std::string(r.begin() + 10, r.begin() + 18), "Vantor  ");
    EXPECT_EQ(std::string(r.begin() + 18, r.begin() + 34), "XD-SV1          ");
    EXPECT_EQ(std::string(r.begin() + 34, r.begin() + 38), "1.20");
    EXPECT_EQ(sum(r, 2), 0u);
    // With 0x21 in byte 1 the same opcode gives a longer block: 0x4C is 76 data bytes, 78 with the
    // status word.
    Bytes ex = x(bytes({0xFE, 0x21, 0, 0, 0, 0, 0, 0, 0x4C, 0}));
    ASSERT_EQ(ex.size(), 78u);
    EXPECT_EQ(sum(ex, 2), 0u);
    EXPECT_EQ(std::string(ex.begin() + 10, ex.begin() + 18), "Vantor  ");
}

TEST_F(Golden, DeviceIdHasItsLengthFirst) {
    Bytes id = dev_->device_id();
    ASSERT_GE(id.size(), 2u);
    EXPECT_EQ(std::size_t((id[0] << 8) | id[1]), id.size()); // the length counts itself
    std::string text(id.begin() + 2, id.end());
    EXPECT_EQ(text.rfind("MFG:Vantor;MDL:XD-SV1;", 0), 0u) << text;
}

TEST_F(Golden, ConfiguredDeviceIdReplacesTheModel) {
    orvl::emulator::Config cfg;
    cfg.device_id = "MFG:Vantor;MDL:Q22;";
    cfg.state_dir = dir_.file("s2");
    auto dev = orvl::emulator::create(cfg);
    // The text is 19 characters and the length field counts its own two bytes, which gives 21, or
    // 0x15.
    EXPECT_EQ(dev->device_id(),
              cat(bytes({0x00, 0x15}), Bytes(cfg.device_id.begin(), cfg.device_id.end())));
    Bytes r = transact(*dev, bytes({0xFE, 0x00, 0, 0, 0, 0, 0, 0, 0x26, 0}));
    ASSERT_EQ(r.size(), 40u);
    // The product name follows the MDL field of the configured text, so both ways of identifying
    // the device agree.
    EXPECT_EQ(std::string(r.begin() + 18, r.begin() + 21), "Q22");
}

// Protocol faults and the sense the tables give for them.
TEST_F(Golden, MalformedBlocksGetTheirSense) {
    struct Bad {
        const char* name;
        Bytes send;
        int lun;
        unsigned code;
    };
    // Each row is meant to break one rule, so the other parts of the block must stay right. The
    // parameters 01 FF sum to 0 and leave the length as the fault; set number 2 comes with its
    // matching 0xFE, so the value is refused and not the checksum. If the checksum were wrong as
    // well, the expected code could be hidden by 0x2690.
    const Bad cases[] = {
        {"wrong parameter checksum",
         cat(bytes({0xEE, 0x00, 0, 0, 0, 0, 0, 0, 0x14, 0, 0x00, 0x01}), zeros(18)), 0x00, 0x2690},
        {"unknown opcode", bytes({0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}), 0x00, 0x2400},
        {"byte 9 not zero", bytes({0xE3, 0xA0, 0, 0x01, 0, 0, 0, 0, 0, 0x01}), 0xA0, 0x2400},
        {"LUN the command does not take", bytes({0xE3, 0x20, 0, 0x01, 0, 0, 0, 0, 0, 0}), 0x20,
         0x2500},
        {"variant the command does not take", bytes({0xE3, 0xA0, 0x01, 0x01, 0, 0, 0, 0, 0, 0}),
         0xA0, 0x2400},
        {"parameter length wrong", bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x01, 0xFF}), 0xA0,
         0x2680},
        {"allocation length wrong", bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x08, 0}), 0xA0, 0x2400},
        {"switch to a set other than 1",
         cat(bytes({0xEE, 0x00, 0, 0, 0, 0, 0, 0, 0x14, 0, 0x00, 0x02}),
             cat(zeros(17), bytes({0xFE}))),
         0x00, 0x2600},
        {"d without variant 2", bytes({0xCD, 0x40, 0,    0,    0,    0, 0, 0, 0x0A, 0,
                                       0x01, 0x00, 0x02, 0x03, 0x04, 0, 0, 0, 0,    0xF6}),
         0x40, 0x2600},
        {"odd image data", bytes({0xC5, 0x40, 0, 0, 0, 0, 0, 0, 0x03, 0, 1, 2, 3}), 0x40, 0x2680},
        {"hang up a released line", bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}), 0xA0, 0x2C81},
        {"queue not open", bytes({0xFC, 0x60, 0, 0x47, 0, 0, 0x04, 0, 0x1A, 0}), 0x60, 0x2C00},
        {"system data not announced", bytes({0xE6, 0x80, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0x41, 0xBF}),
         0x80, 0x2C00},
        {"image data with no page chosen", bytes({0xD4, 0x60, 0, 0, 0, 0, 0, 0, 0x14, 0}), 0x60,
         0x2C00},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(x(c.send), kFailed) << c.name;
        // The sense is asked on the LUN the failed block named, which is why the table carries it.
        auto s = sense(*dev_, c.lun);
        EXPECT_EQ(s.key, 5) << c.name;
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(sense(*dev_, c.lun).key, 0) << c.name << ": the sense is cleared once read";
    }
}

TEST_F(Golden, SenseReplyIsByteExact) {
    x(cat(bytes({0xEE, 0x00, 0, 0, 0, 0, 0, 0, 0x14, 0, 0x00, 0x01}), zeros(18)));
    // Key 5 is in data byte 2 and code 26 90 in data bytes 12 and 13. The sum 0x70 + 0x05 + 0x08 +
    // 0x26 + 0x90 is 0x133, and 0xCD brings it to 0x200.
    EXPECT_EQ(
        x(bytes({0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0x10, 0})),
        bytes({0x06, 0x06, 0x70, 0, 0x05, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0x26, 0x90, 0, 0xCD}));
}

TEST_F(Golden, QueueSetPadsToAnEvenLength) {
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x44, 0, 0, 0x01, 0, 0, 0})), kDone);
    // Five data bytes take three zeros, so the parameter length is 8; the four bytes of the next
    // block take two, which gives 6.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x44, 0x00, 0x05, 0x05, 0, 0x08, 0, 1, 2, 3, 4, 5, 0, 0, 0})),
              kDone);
    EXPECT_EQ(
        x(bytes({0xFC, 0x60, 0, 0x44, 0x00, 0x04, 0x05, 0, 0x06, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0})),
        kDone);
    // The padding is not stored, and the two writes come out joined in the order they were sent.
    EXPECT_EQ(dev_->control("queue-take 0x44"), "OK 01020304050a0b0c0d");
    // Four data bytes announced with seven following.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x44, 0x00, 0x04, 0x05, 0, 0x07, 0, 1, 2, 3, 4, 0, 0, 0})),
              kFailed);
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2680u);
    // The stream stays framed after the refused command.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x44, 0, 0, 0x02, 0, 0, 0})), kDone);
}

TEST_F(Golden, QueueGetHeaderAndData) {
    // The data can be put in from the device side before the host opens the queue.
    ASSERT_EQ(dev_->control("queue-put 0x41 aabbcc"), "OK");
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x41, 0, 0, 0x01, 0, 0, 0})), kDone);
    // The request allows 26 bytes (0x1A): the 10-byte header and up to 16 of data. The checksum
    // covers the header alone: 0x41 + 0x03 + 0x03 + 0xB9 is 0x100, with AA BB CC left out.
    EXPECT_EQ(
        x(bytes({0xFC, 0x60, 0, 0x41, 0, 0, 0x04, 0, 0x1A, 0})),
        bytes({0x06, 0x06, 0x41, 0, 0x00, 0x03, 0, 0, 0x00, 0x03, 0, 0xB9, 0xAA, 0xBB, 0xCC}));
    // Empty now: a header announcing nothing.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x41, 0, 0, 0x04, 0, 0x1A, 0})),
              bytes({0x06, 0x06, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0xBF}));
    // Queue status and free space through the memory inquiry.
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x41, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0, 0, 0x10, 0x00, 0, 0, 0x10, 0x00, 0}),
                  cat(zeros(10), bytes({0xE0}))));
}

TEST_F(Golden, SystemDataRoundTrip) {
    // WriteData(5), then the text "KN5" CR LF (odd: data and checksum).
    EXPECT_EQ(x(cat(bytes({0xE4, 0x80, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x01}),
                    cat(zeros(8), bytes({0x00, 0x05, 0, 0, 0, 0, 0xFA})))),
              kDone);
    // Both words are 0x2800, or 10240 bytes; 0x28 twice is 0x50, so the checksum is 0xB0.
    EXPECT_EQ(x(bytes({0xFD, 0x80, 0x01, 0x00, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0, 0, 0x28, 0x00, 0, 0, 0x28, 0x00, 0}),
                  cat(zeros(10), bytes({0xB0}))));
    // Bytes 3 and 4 repeat the announced 5, while the parameter length of 6 also counts the
    // checksum. The text sums to 0xE5, so 0x1B completes it to 0x100.
    EXPECT_EQ(
        x(bytes({0xE6, 0x80, 0, 0x00, 0x05, 0, 0, 0, 0x06, 0, 0x4B, 0x4E, 0x35, 0x0D, 0x0A, 0x1B})),
        kDone);
    // WriteData(4), then "AB" CR LF (even: data, a zero, checksum).
    EXPECT_EQ(x(cat(bytes({0xE4, 0x80, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x01}),
                    cat(zeros(8), bytes({0x00, 0x04, 0, 0, 0, 0, 0xFB})))),
              kDone);
    EXPECT_EQ(x(bytes({0xE6, 0x80, 0, 0x00, 0x04, 0, 0x10, 0, 0x06, 0, 0x41, 0x42, 0x0D, 0x0A, 0x00,
                       0x66})),
              kDone);
    // ReadData("SD"), then RequestSystemData(64).
    Bytes rd = cat(bytes({0xE5, 0x80, 0, 0, 0, 0, 0, 0, 0x70, 0, 0x01, 'S', 'D'}), zeros(108));
    // The checksum goes last: 0x01 + 'S' (0x53) + 'D' (0x44) is 0x98, and 0x68 makes 0x100. That
    // fills the 112 bytes (0x70) announced.
    rd.push_back(0x68);
    EXPECT_EQ(x(rd), kDone);
    const std::string text = "ST01\r\nKT\r\nKN5\r\n\x0c\x04";
    // The request for 64 bytes has 0x46 as its length, 6 more for the header. The header's 0x11 is
    // the 17 characters of the text, which follows without a checksum. KN5 shows that the value
    // written above was stored.
    EXPECT_EQ(x(bytes({0xE7, 0x80, 0, 0, 0, 0, 0, 0, 0x46, 0})),
              cat(bytes({0x06, 0x06, 0x10, 0, 0, 0, 0x00, 0x11}), Bytes(text.begin(), text.end())));
}

TEST_F(Golden, SystemDataChecksumIsChecked) {
    x(cat(bytes({0xE4, 0x80, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x01}),
          cat(zeros(8), bytes({0x00, 0x05, 0, 0, 0, 0, 0xFA}))));
    // The same block as in the round trip, except that its last byte is 0x1C instead of 0x1B. The
    // announcement must come first, or the block would be refused with 0x2C00 for that reason.
    EXPECT_EQ(
        x(bytes({0xE6, 0x80, 0, 0x00, 0x05, 0, 0, 0, 0x06, 0, 0x4B, 0x4E, 0x35, 0x0D, 0x0A, 0x1C})),
        kFailed);
    EXPECT_EQ(sense(*dev_, 0x80).code, 0x2690u);
}

TEST_F(Golden, PartitionsAndMemory) {
    // The size is four bytes, high byte first: 00 10 00 00 is 1 MiB. With area 4 the sum is 0x14,
    // hence 0xEC.
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x04, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0xEC})),
        kDone);
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x04, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0}),
                  cat(zeros(11), bytes({0xE0}))));
    // Nine MiB do not fit the eight of the device.
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x04, 0, 0x00, 0x90, 0, 0, 0, 0, 0, 0x6C})),
        kFailed);
    auto s = sense(*dev_, 0x60);
    EXPECT_EQ(s.key, 11);
    EXPECT_EQ(s.code, 0x2100u);
}

TEST_F(Golden, ActivityList) {
    x(bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0}));
    x(bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0}));
    // The length 14 holds the 4-byte header, two entries of 4 bytes and two closing bytes. The
    // header's own 0x0A counts the entries and the closing two: 8 + 2.
    EXPECT_EQ(x(bytes({0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0x0E, 0})),
              bytes({0x06, 0x06, 0x02, 0, 0x00, 0x0A, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x01,
                     0x00, 0, 0xEF}));
    // Room for one entry only.
    EXPECT_EQ(x(bytes({0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0x0A, 0})),
              bytes({0x06, 0x06, 0x01, 0, 0x00, 0x06, 0x00, 0x01, 0x01, 0x00, 0, 0xF7}));
    // Unknown activity for the send information.
    EXPECT_EQ(x(bytes({0xF4, 0xA0, 0, 0x00, 0x09, 0, 0, 0, 0x06, 0})), kFailed);
    auto s = sense(*dev_, 0xA0);
    EXPECT_EQ(s.key, 11);
    EXPECT_EQ(s.code, 0x1480u);
    // The info field names the activity that was not found.
    EXPECT_EQ(s.info, 9u);
}

TEST_F(Golden, FilesPagesAndUpload) {
    // File 7 gets three pages of 6 bytes, the numbers that the replies below repeat.
    ASSERT_EQ(dev_->control("file-add 7 1 3 6"), "OK");
    EXPECT_EQ(x(bytes({0xF1, 0x60, 0x01, 0x00, 0x07, 0, 0, 0, 0x10, 0})),
              bytes({0x06, 0x06, 0x01, 0, 0, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x01, 0, 0,
                     0, 0, 0xF6}));
    EXPECT_EQ(x(bytes({0xF1, 0x60, 0x00, 0x00, 0x07, 0, 0, 0, 0x0A, 0})),
              bytes({0x06, 0x06, 0x01, 0, 0, 0x01, 0x00, 0x03, 0x00, 0x01, 0, 0xFA}));
    // The 16 bytes belong to variant 1; variant 0 takes 10, so the lengths of the two forms are
    // not interchangeable.
    EXPECT_EQ(x(bytes({0xF1, 0x60, 0x00, 0x00, 0x07, 0, 0, 0, 0x10, 0})), kFailed);
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2400u);
    // Page 2: 6 bytes 02 03 04 05 06 07.
    EXPECT_EQ(x(bytes({0xF2, 0x60, 0, 0x00, 0x07, 0x00, 0x02, 0, 0x12, 0})),
              bytes({0x06, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x06, 0xC0,
                     0,    0,    0,    0,    0,    0x06, 0,    0,    0,    0x31}));
    // UploadPage(0x60, file 7, page 2, b 0, n 0), then two image-data reads of 4 bytes.
    EXPECT_EQ(x(bytes({0xC2, 0x60, 0, 0, 0, 0, 0, 0, 0x0E, 0, 0x00, 0x07,
                       0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,    0, 0,    0xF7})),
              kDone);
    // An allocation of 8 leaves 4 for data after the 4-byte header, so the 6-byte page needs two
    // reads: 4 bytes, then the remaining 2 with the end flags.
    EXPECT_EQ(x(bytes({0xD4, 0x60, 0, 0, 0, 0, 0, 0, 0x08, 0})),
              bytes({0x06, 0x06, 0x00, 0, 0x00, 0x04, 0x02, 0x03, 0x04, 0x05}));
    EXPECT_EQ(x(bytes({0xD4, 0x60, 0, 0, 0, 0, 0, 0, 0x08, 0})),
              bytes({0x06, 0x06, 0x09, 0, 0x00, 0x02, 0x06, 0x07}))
        << "end of page: 0x01 and the fax upload's 0x08";
    // Delete page 2, then page 9 (out of range), then the file, then again.
    EXPECT_EQ(x(bytes({0xE1, 0x60, 0, 0x00, 0x07, 0x00, 0x02, 0, 0, 0})), kDone);
    EXPECT_EQ(x(bytes({0xE1, 0x60, 0, 0x00, 0x07, 0x00, 0x09, 0, 0, 0})), kFailed);
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2180u);
    // One file is left in the list, and its last byte 0x02 is the page count after the deletion.
    EXPECT_EQ(x(bytes({0xF0, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0})),
              bytes({0x06, 0x06, 0x01, 0, 0x00, 0x06, 0x00, 0x07, 0x01, 0x02, 0, 0xEF}));
    EXPECT_EQ(x(bytes({0xE0, 0x60, 0, 0x00, 0x07, 0, 0, 0, 0, 0})), kDone);
    // The second deletion finds no file and fails, so deleting is not repeatable without an error.
    EXPECT_EQ(x(bytes({0xE0, 0x60, 0, 0x00, 0x07, 0, 0, 0, 0, 0})), kFailed);
    auto s = sense(*dev_, 0x60);
    EXPECT_EQ(s.key, 11);
    EXPECT_EQ(s.code, 0x1400u);
}

TEST_F(Golden, DialAndHangUp) {
    // One byte, 132 zeros and the checksum are the 134 (0x86) parameter bytes announced.
    Bytes dial = cat(bytes({0xCB, 0xA0, 0, 0, 0, 0, 0, 0x00, 0x86, 0, 0x01}), zeros(132));
    dial.push_back(0xFF);
    EXPECT_EQ(x(dial), kDone);
    // The first dial still holds the line. The block itself is unchanged, so the refusal comes
    // from the line's state, and hanging up then succeeds.
    EXPECT_EQ(x(dial), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
    EXPECT_EQ(x(bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})), kDone);
}

TEST_F(Golden, BlockSplitOverSeveralWrites) {
    Bytes cmd =
        bytes({0xCD, 0x40, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0, 0xFA});
    // The 20 bytes go out as six writes of 3 and one of 2. The fourth write spans the end of the
    // ten-byte command and the start of the parameters, so neither boundary may be tied to a
    // write.
    for (std::size_t i = 0; i < cmd.size(); i += 3) {
        Bytes part(cmd.begin() + i, cmd.begin() + std::min(cmd.size(), i + 3));
        ASSERT_EQ(dev_->write(part), int(part.size()));
    }
    Bytes in(16);
    // Two bytes in total show that the pieces gave one answer between them.
    ASSERT_EQ(dev_->read(in, 5000), 2);
    EXPECT_EQ(in[0], 0x06);
    EXPECT_EQ(in[1], 0x06);
}

TEST_F(Golden, ScannerWithoutDocumentReportsEmptyFeeder) {
    // The length 0x44 is the 4-byte header plus 64 bytes of data, sized for the window set below.
    EXPECT_EQ(x(bytes({0xD4, 0x20, 0, 0, 0, 0, 0, 0, 0x44, 0})), kFailed);
    auto s = sense(*dev_, 0x20);
    EXPECT_EQ(s.key, 3);
    EXPECT_EQ(s.code, 0x3A00u);
    ASSERT_EQ(dev_->control("scanner 0 1"), "OK");
    // A grey window of 32 x 2 pixels at 300 dpi: 64 raw bytes.
    Bytes window = bytes({0xDE, 0x20, 0, 0, 0, 0, 0, 0, 0x2E, 0});
    Bytes p(46, 0);
    p[4] = 0x11, p[5] = 0x2C, p[6] = 0x11, p[7] = 0x2C;
    // Width 32 times height 2 at 8 bits a pixel gives the 64 bytes.
    p[19] = 32, p[23] = 2, p[24] = 4, p[25] = 8, p[35] = 0x81, p[36] = 0x00;
    // This local hides the `sum` helper for the rest of the test.
    unsigned sum = 0;
    for (int i = 0; i < 45; ++i)
        sum += p[i];
    // Negating the sum gives the checksum: the 45 bytes add up to 297, and -297 modulo 256 is 215
    // (0xD7).
    p[45] = uint8_t(-sum);
    EXPECT_EQ(x(cat(window, p)), kDone);
    // The read that failed before now succeeds, since the control line has changed the scanner's
    // status.
    Bytes r = x(bytes({0xD4, 0x20, 0, 0, 0, 0, 0, 0, 0x44, 0}));
    ASSERT_EQ(r.size(), 2u + 4 + 64);
    EXPECT_EQ(r[0], 0x06);
    EXPECT_EQ(r[2], 0x20) << "end of page";
    // The two length bytes 00 40 are the 64 bytes that follow the header.
    EXPECT_EQ(r[4], 0x00);
    EXPECT_EQ(r[5], 0x40);
    // The eject: no data, page ejected and the feeder empty.
    EXPECT_EQ(x(bytes({0xD4, 0x20, 0, 0, 0, 0, 0, 0, 0x44, 0})),
              bytes({0x06, 0x06, 0x18, 0, 0, 0}));
}

} // namespace
