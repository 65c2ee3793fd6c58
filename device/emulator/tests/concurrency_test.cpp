// Reads and writes from different threads: a reader waiting on the device
// while a writer sends commands, with control and device-id calls between.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace devkit;

namespace {

TEST(EmulatorThreads, WriterAndReaderOnTwoThreads) {
    orvltest::TempDir dir;
    orvl::emulator::Config cfg;
    cfg.state_dir = dir.file("state");
    auto dev = orvl::emulator::create(cfg);
    ASSERT_TRUE(dev);
    constexpr int kRounds = 300;
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};

    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            Bytes in(16);
            int n = dev->read(in, 60000);
            // Reply to GetActivityId: status, id i + 1, checksum.
            const int id = i + 1;
            if (n != 8 || in[0] != 6 || in[1] != 6 || in[2] != (id >> 8) || in[3] != (id & 0xFF) ||
                sum(Bytes(in.begin() + 2, in.begin() + 8)) != 0) {
                failed = true;
                return;
            }
            answered = i + 1;
        }
    });
    std::thread noise([&] {
        while (answered < kRounds && !failed) {
            EXPECT_FALSE(dev->device_id().empty());
            EXPECT_EQ(dev->control("state").rfind("OK", 0), 0u);
            dev->control("history 2");
        }
    });
    const Bytes cmd = bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0});
    for (int i = 0; i < kRounds && !failed; ++i) {
        // Half of the blocks come in two pieces.
        if (i % 2) {
            ASSERT_EQ(dev->write(Bytes(cmd.begin(), cmd.begin() + 4)), 4);
            ASSERT_EQ(dev->write(Bytes(cmd.begin() + 4, cmd.end())), 6);
        } else {
            ASSERT_EQ(dev->write(cmd), 10);
        }
        // One exchange at a time, as the transport runs them.
        for (int w = 0; w < 600000 && answered <= i && !failed; ++w)
            std::this_thread::yield();
    }
    reader.join();
    noise.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(answered, kRounds);
}

TEST(EmulatorThreads, ResetAndOfflineWhileAReaderWaits) {
    orvltest::TempDir dir;
    orvl::emulator::Config cfg;
    cfg.state_dir = dir.file("state");
    auto dev = orvl::emulator::create(cfg);
    std::atomic<int> result{1};
    std::thread reader([&] {
        Bytes in(8);
        result = dev->read(in, 600000);
    });
    dev->reset();
    dev->control("offline 1");
    reader.join();
    EXPECT_EQ(result, -1);
}

// Panel events on one thread while the host drains the status channel on
// another: every record arrives whole and in order.
TEST(EmulatorThreads, EventsWhileTheHostReadsTheStatusChannel) {
    orvltest::TempDir dir;
    orvl::emulator::Config cfg;
    cfg.state_dir = dir.file("state");
    auto dev = orvl::emulator::create(cfg);
    ASSERT_TRUE(dev);
    ASSERT_EQ(transact(*dev, queue_op(0x41, 1)), bytes({6, 6}));
    ASSERT_EQ(transact(*dev, queue_op(0x40, 1)), bytes({6, 6}));
    ASSERT_EQ(transact(*dev, queue_set(0x40, text_bytes("OprStatus=Enable;"))), bytes({6, 6}));
    constexpr int kEvents = 200;
    std::atomic<bool> done{false};
    std::thread panel([&] {
        for (int i = 1; i <= kEvents; ++i)
            while (dev->control("event cassette " + std::to_string(i % 5 + 1) + " A4 S" +
                                std::to_string(i)) != "OK 1")
                std::this_thread::yield(); // the queue is full: wait for the host
        done = true;
    });
    std::string got;
    for (int round = 0; round < 100000; ++round) {
        const std::string t = queue_text(transact(*dev, queue_get(0x41, 512)));
        ASSERT_NE(t, "<bad response>");
        got += t;
        if (done && t.empty())
            break;
    }
    panel.join();
    got += queue_text(transact(*dev, queue_get(0x41, 4096)));
    std::string want;
    for (int i = 1; i <= kEvents; ++i)
        want += "OprCassette=" + std::to_string(i % 5 + 1) + ",A4,S" + std::to_string(i) + ";";
    EXPECT_EQ(got, want);
}

} // namespace
