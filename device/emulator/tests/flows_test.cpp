// Sequences of golden command blocks that build on each other's state: a fax
// send, a poll, a print job, scanner and upload settings, queue brackets.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

// Plays multi-step jobs against one device and checks both the replies and the state that earlier
// steps leave behind. `x` sends a raw block and returns the status word with the data; after a
// failed status, `sense` fetches the cause for the same LUN. Steps cannot be reordered: activity
// ids count up from 1, image data needs an open job, and a queue must be open before it can be
// closed. Parameter blocks and the status replies end in a byte that brings their sum to 0 modulo
// 256, so a changed value needs a new last byte.
const Bytes kDone = bytes({0x06, 0x06});
const Bytes kFailed = bytes({0x02, 0x02});

class Flows : public ::testing::Test {
protected:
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

TEST_F(Flows, FaxSendAndPoll) {
    // Without pacing the data goes out at once, so the send information below already shows the
    // outcome rather than a call in progress.
    ASSERT_EQ(dev_->control("fax pacing off"), "OK");
    EXPECT_EQ(x(bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})),
              bytes({0x06, 0x06, 0x00, 0x01, 0, 0, 0, 0xFF}));
    // DesignateDocType(1, 3).
    EXPECT_EQ(x(bytes({0xE2, 0xA0, 0, 0x00, 0x01, 0, 0x03, 0, 0, 0})), kDone);
    // SendFromHost form 1: record byte 0 '1', n 2, b 1, c 0.
    Bytes send = bytes({0xC7, 0xA0, 0x01, 0, 0, 0, 0, 0x00, 0xEC, 0, 0x31});
    send.resize(10 + 226, 0);
    // The record is 236 bytes (0xEC): 0x31, 225 zeros, then these ten. 0x31 + 0x02 + 0x01 is 0x34,
    // and 0xCC brings the sum to 0x100.
    send = cat(send, bytes({0x00, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0, 0xCC}));
    ASSERT_EQ(send.size(), 10u + 236);
    EXPECT_EQ(x(send), kDone);
    // DesignatePageAttr(0xA0, 1, 2, 3, 2, 1100, activity 1).
    EXPECT_EQ(x(bytes({0xC3, 0xA0, 0x01, 0x00, 0x01, 0,    0,    0,    0x0E, 0, 0x00, 0x01,
                       0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0x04, 0x4C, 0,    0, 0,    0xA8})),
              kDone);
    // TransferImageData(0xA0, end of page and job (0x1C), 4 bytes, activity 1):
    // taken, but the bytes are no page of the device's coding, so the call
    // fails once they are on the line (device error 2).
    EXPECT_EQ(x(bytes({0xC5, 0xA0, 0x01, 0x00, 0x01, 0, 0x1C, 0, 0x04, 0, 0xAA, 0xBB, 0xCC, 0xDD})),
              kDone);
    // GetSendInfo(1): failed (0x101), no page sent.
    EXPECT_EQ(x(bytes({0xF4, 0xA0, 0, 0x00, 0x01, 0, 0, 0, 0x06, 0})),
              bytes({0x06, 0x06, 0x01, 0x01, 0x00, 0x00, 0, 0xFE}));
    // GetActivityInfo(1, max 1): one 416-byte record.
    Bytes info = x(bytes({0xF9, 0x80, 0, 0x00, 0x01, 0, 0, 0x01, 0xA6, 0}));
    // Status word, 4-byte header, one record and two closing bytes. Without the status word that
    // is 422, the 0x01A6 asked for.
    ASSERT_EQ(info.size(), 2u + 4 + 416 + 2);
    // The header's length 0x01A2 is 418: the record and the two bytes that close the reply.
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 6), bytes({0x06, 0x06, 0x01, 0, 0x01, 0xA2}));
    // Record offsets below are counted from behind the status word and the header.
    const std::size_t r = 6;
    EXPECT_EQ(info[r + 0], 0) << "no number was dialled";
    EXPECT_EQ(Bytes(info.begin() + r + 228, info.begin() + r + 234),
              bytes({0x01, 0x04, 0x00, 0x01, 0x00, 0x00}))
        << "kind, state, id, pages";
    EXPECT_EQ(Bytes(info.begin() + r + 250, info.begin() + r + 253), bytes({0x01, 0x00, 0x02}))
        << "error present, device error 2";
    EXPECT_EQ(sum(info, 2), 0u);
    // GetPollInfo(1).
    EXPECT_EQ(x(bytes({0xF5, 0xA0, 0, 0x00, 0x01, 0, 0, 0, 0x0A, 0})),
              bytes({0x06, 0x06, 0x00, 0x04, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0xFA}));
    // Poll form 0: b 5, n 7, c 0 -> activity 2, queued.
    Bytes poll = bytes({0xCA, 0xA0, 0, 0, 0, 0, 0, 0x00, 0xEE, 0});
    poll.resize(10 + 225, 0);
    // One command byte 0 and 224 zeros come before these 13 bytes, which gives the 238 (0xEE)
    // announced; 5 + 7 + 0xF4 is 0x100.
    poll = cat(poll, bytes({0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0xF4}));
    ASSERT_EQ(poll.size(), 10u + 238);
    EXPECT_EQ(x(poll), kDone);
    // The poll received id 2 without a separate id request, and its b of 5 comes back as the word
    // 00 05.
    EXPECT_EQ(x(bytes({0xF5, 0xA0, 0, 0x00, 0x02, 0, 0, 0, 0x0A, 0})),
              bytes({0x06, 0x06, 0x00, 0x01, 0x03, 0x00, 0x00, 0x05, 0, 0, 0, 0xF7}));
    // Stop on an unknown activity.
    EXPECT_EQ(x(bytes({0xEF, 0xA0, 0, 0x00, 0x09, 0, 0, 0, 0, 0})), kFailed);
    auto s = sense(*dev_, 0xA0);
    EXPECT_EQ(s.key, 11);
    EXPECT_EQ(s.code, 0x1480u);
    // The same command succeeds for activity 2, so the failure above was due to the unknown id
    // alone.
    EXPECT_EQ(x(bytes({0xEF, 0xA0, 0, 0x00, 0x02, 0x01, 0, 0, 0, 0})), kDone);
}

TEST_F(Flows, PrintJob) {
    // The data block is well formed; what fails is its place in the sequence, hence the sequence
    // code 0x2C00 and not a length or parameter code.
    EXPECT_EQ(x(bytes({0xC5, 0x40, 0, 0, 0, 0, 0x08, 0, 0x02, 0, 0x11, 0x22})), kFailed);
    EXPECT_EQ(sense(*dev_, 0x40).code, 0x2C00u) << "image data before the job";
    EXPECT_EQ(x(bytes({0xCD, 0x40, 0,    0,    0, 0, 0, 0, 0x0A, 0,
                       0x01, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0,    0xFA})),
              kDone);
    EXPECT_EQ(x(bytes({0xC3, 0x40, 0,    0,    0,    0,    0,    0,    0x0E, 0, 0x00, 0x01,
                       0x02, 0x58, 0x02, 0x58, 0x00, 0x02, 0x1B, 0x58, 0,    0, 0,    0xD6})),
              kDone);
    // Flag byte 0x00 leaves page and job open, which the status query after it relies on.
    EXPECT_EQ(x(bytes({0xC5, 0x40, 0, 0, 0, 0, 0x00, 0, 0x02, 0, 0x11, 0x22})), kDone);
    // Printing: the print status word is 2.
    EXPECT_EQ(x(bytes({0xD9, 0x40, 0, 0, 0, 0, 0, 0, 0x06, 0})),
              bytes({0x06, 0x06, 0x00, 0x02, 0, 0, 0, 0xFE}));
    // The job ends on a page whose data is no raster: the print failed (257)
    // and the extended information carries the printer's sense.
    EXPECT_EQ(x(bytes({0xC5, 0x40, 0, 0, 0, 0, 0x18, 0, 0x02, 0, 0x33, 0x44})), kFailed);
    // Variant 1 asks for the 14-byte form. Its first word 0x0101 is the 257 of a failed print, and
    // 0x01 + 0x01 + 0x03 + 0x31 + 0xCA is 0x100.
    EXPECT_EQ(x(bytes({0xD9, 0x40, 0x01, 0, 0, 0, 0, 0, 0x0E, 0})),
              bytes({0x06, 0x06, 0x01, 0x01, 0, 0x03, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0,
                     0xCA}));
    // A failed print closes the job too: further data gets the same answer as data sent before the
    // job.
    EXPECT_EQ(x(bytes({0xC5, 0x40, 0, 0, 0, 0, 0x08, 0, 0x02, 0, 0x11, 0x22})), kFailed);
    EXPECT_EQ(sense(*dev_, 0x40).code, 0x2C00u) << "image data after the job";
}

TEST_F(Flows, ScannerAndUploadSettings) {
    EXPECT_EQ(x(bytes({0xDD, 0x20, 0,    0,    0,    0, 0, 0, 0x0A, 0,
                       0x01, 0x02, 0x03, 0x01, 0x00, 0, 0, 0, 0,    0xF9})),
              kDone);
    // The 46 parameter bytes (0x2E) are 0x10, 44 zeros and the checksum 0xF0.
    Bytes window = bytes({0xDE, 0x20, 0, 0, 0, 0, 0, 0, 0x2E, 0, 0x10});
    window.resize(10 + 45, 0);
    window.push_back(0xF0);
    EXPECT_EQ(x(window), kDone);
    EXPECT_EQ(x(bytes({0xDB, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0})), kDone);
    // On a fresh device the fifth data byte is 0; it is 1 after the settings above.
    EXPECT_EQ(x(bytes({0xF3, 0x20, 0, 0, 0, 0, 0, 0, 0x0C, 0})),
              bytes({0x06, 0x06, 0, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xFE}));
    EXPECT_EQ(x(bytes({0xC4, 0x60, 0,    0,    0,    0,    0,    0, 0x0C, 0, 0x00,
                       0x01, 0x00, 0x02, 0x00, 0x03, 0x06, 0xC0, 0, 0,    0, 0x34})),
              kDone);
    EXPECT_NE(dev_->control("state").find("scan-mode=1"), std::string::npos);
}

TEST_F(Flows, QueueBracketsAndReceiveInfo) {
    // Operation 0x01 opens the queue and 0x02 closes it, so they have to stand first and last.
    for (int op : {0x01, 0x06, 0x07, 0x03, 0x02})
        EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x40, 0, 0, op, 0, 0, 0})), kDone) << op;
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x40, 0, 0, 0x02, 0, 0, 0})), kFailed) << "closed already";
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2C00u);
    // An unknown operation gets 0x2400 although the queue is closed, so the operation is judged
    // before the queue's state.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x40, 0, 0, 0x08, 0, 0, 0})), kFailed)
        << "no queue operation 8";
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2400u);
    ASSERT_EQ(dev_->control("file-add 5 2 1"), "OK");
    // File 5 shows as 00 05 and its single page as 00 01; 5 + 1 + 1 + 0xF9 is 0x100.
    EXPECT_EQ(x(bytes({0xD7, 0xA0, 0, 0, 0, 0, 0, 0, 0x0C, 0})),
              bytes({0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x01, 0, 0, 0, 0xF9}));
}

} // namespace
