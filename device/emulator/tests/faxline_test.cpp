// The emulated fax line: send memory drains at the line rate on the process
// clock, pacing can be switched off, the fax control commands.
#include "devkit.h"

#include "osglue/sysclock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

// A command with inline parameters: the checksum is made the last byte.
Bytes with_params(Bytes cdb, Bytes params) {
    cdb[7] = std::uint8_t(params.size() >> 8);
    cdb[8] = std::uint8_t(params.size());
    unsigned s = 0;
    for (std::size_t i = 0; i + 1 < params.size(); ++i)
        s += params[i];
    params.back() = std::uint8_t(0x100 - (s & 0xFF));
    return cat(cdb, params);
}

class FaxLine : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }
    const Bytes kDone = bytes({0x06, 0x06});

    void partition5(std::uint32_t size) {
        Bytes p(10, 0);
        p[0] = 5;
        p[2] = std::uint8_t(size >> 24);
        p[3] = std::uint8_t(size >> 16);
        p[4] = std::uint8_t(size >> 8);
        p[5] = std::uint8_t(size);
        ASSERT_EQ(x(with_params(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0, 0}), p)), kDone);
    }
    void call(const std::string& number) {
        Bytes p(236, 0);
        p[0] = 1;
        for (std::size_t i = 0; i < number.size(); ++i)
            p[3 + i] = std::uint8_t(number[i]);
        ASSERT_EQ(x(with_params(bytes({0xC7, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}), p)), kDone);
    }
    void page(std::uint16_t lines) {
        Bytes p = bytes(
            {0x10, 0x00, 0x20, 0x08, 0x40, 0x02, 0x00, 0x02, lines >> 8, lines & 0xFF, 0, 0, 0, 0});
        ASSERT_EQ(x(with_params(bytes({0xC3, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}), p)), kDone);
    }
    Bytes data(std::size_t n, int flags) {
        Bytes b = bytes({0xC5, 0xA0, 0, 0, 0, 0, flags, int(n >> 8), int(n & 0xFF), 0});
        b.resize(10 + n, 0x55);
        return x(b);
    }
    std::uint32_t send_free() {
        Bytes r = x(bytes({0xFD, 0x60, 0x01, 0x05, 0, 0, 0, 0, 0x14, 0}));
        EXPECT_EQ(r.size(), 22u);
        if (r.size() != 22)
            return 0;
        return (std::uint32_t{r[6]} << 24) | (r[7] << 16) | (r[8] << 8) | r[9];
    }

    orvltest::TempDir dir_;
    orvl::osglue::clock::ScopedScale fast{50};
    std::unique_ptr<orvl::emulator::Device> dev_;
};

TEST_F(FaxLine, SendMemoryDrainsAtTheLineRate) {
    ASSERT_EQ(dev_->control("fax rate 1000"), "OK");
    partition5(0x20000);
    call("5550100");
    page(100);
    ASSERT_EQ(data(20000, 0), kDone);
    // Most of the data is still held right after the write (the line has
    // had only the few real milliseconds the test took to ask).
    const std::uint32_t start = send_free();
    EXPECT_LE(start, 0x20000u - 10000);
    // Ten seconds of the process clock carry about 10000 bytes.
    orvl::osglue::clock::sleep_ms(10000);
    const std::uint32_t later = send_free();
    EXPECT_GE(later, start + 9000);
    EXPECT_LE(later, start + 20000);
    // Everything goes in time; the line does not run ahead of the data.
    orvl::osglue::clock::sleep_ms(15000);
    EXPECT_EQ(send_free(), 0x20000u);
    EXPECT_NE(dev_->control("fax last").find("status=4"), std::string::npos)
        << "the page has not ended: still sending";
}

TEST_F(FaxLine, WithoutPacingTheMemoryIsFreeAtOnce) {
    ASSERT_EQ(dev_->control("fax pacing off"), "OK");
    partition5(0x20000);
    call("5550100");
    page(100);
    ASSERT_EQ(data(20000, 0), kDone);
    EXPECT_EQ(send_free(), 0x20000u);
    EXPECT_NE(dev_->control("fax").find("pacing=off"), std::string::npos);
}

TEST_F(FaxLine, DataBeyondTheSendMemoryIsRefused) {
    ASSERT_EQ(dev_->control("fax rate 1"), "OK");
    partition5(0x4000);
    call("5550100");
    page(100);
    ASSERT_EQ(data(0x4000, 0), kDone);
    EXPECT_EQ(data(2, 0), bytes({0x02, 0x02}));
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2100u);
    // A second call while the line holds the first.
    Bytes p(236, 0);
    p[0] = 1;
    EXPECT_EQ(x(with_params(bytes({0xC7, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0}), p)), bytes({0x02, 0x02}));
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
}

TEST_F(FaxLine, ControlCommands) {
    EXPECT_EQ(dev_->control("fax last"), "ERR no call");
    EXPECT_EQ(dev_->control("fax fault bogus").rfind("ERR usage", 0), 0u);
    EXPECT_EQ(dev_->control("fax fault code 0").rfind("ERR usage", 0), 0u);
    EXPECT_EQ(dev_->control("fax rate 0").rfind("ERR usage", 0), 0u);
    EXPECT_EQ(dev_->control("fax fault jam 2"), "OK");
    EXPECT_EQ(dev_->control("fax fault off"), "OK");
    EXPECT_EQ(dev_->control("fax send-free 0x100"), "OK");
    EXPECT_EQ(dev_->control("fax inbox"), "OK 0");
}

} // namespace
