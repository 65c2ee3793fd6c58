// The nine model variants chosen by the device id, their memory, the memory
// partitions as the host lays them out, received-fax information and the
// queue conditions the host waits on; responses checked byte by byte.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

const Bytes kDone = bytes({0x06, 0x06});
const Bytes kFailed = bytes({0x02, 0x02});

class Model : public ::testing::Test {
protected:
    void open(const std::string& id) {
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        cfg.device_id = id;
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }

    orvltest::TempDir dir_;
    std::unique_ptr<orvl::emulator::Device> dev_;
};

struct Variant {
    const char* name;
    int code;
    std::uint32_t memory;
    int dpi;
    bool colour_scan, colour_fax, status_queues, print_queue;
};

const Variant kVariants[] = {
    {"XD-TA1", 11, 0x200000, 600, true, false, false, false},
    {"XD-TA3", 12, 0x200000, 600, true, false, false, false},
    {"XD-TA4", 13, 0x100000, 400, false, false, false, false},
    {"XD-RM", 14, 0x200000, 600, false, false, false, false},
    {"XD-SV1", 15, 0x800000, 600, true, true, true, true},
    {"XD-SV2", 16, 0x400000, 600, true, true, true, true},
    {"XD-HQ", 17, 0x400000, 600, false, false, true, false},
    {"XD-WE", 18, 0x800000, 600, true, true, true, true},
    {"XD-SVU", 19, 0x400000, 600, true, true, true, true},
};

Bytes be32(std::uint32_t v) {
    return bytes({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

TEST_F(Model, TheDefaultIdOfTheTa1) {
    open("XD-TA1");
    const std::string text = "MFG:Vantor;MDL:XD-TA1;CMD:RELIX,Orvella;CLS:PRINTER;DES:Vantor "
                             "XD-TA1 fax, print and scan;";
    EXPECT_EQ(dev_->device_id(), cat(bytes({0x00, 0x5C}), text_bytes(text)));
}

TEST_F(Model, EachVariantAnswersAsItsModel) {
    for (const auto& v : kVariants) {
        SCOPED_TRACE(v.name);
        open(v.name);
        // The id names the model; the inquiry (38 bytes) gives it as product.
        const Bytes raw = dev_->device_id();
        ASSERT_GT(raw.size(), 2u);
        const std::string id(raw.begin() + 2, raw.end());
        EXPECT_NE(id.find(std::string(";MDL:") + v.name + ";"), std::string::npos);
        Bytes r = x(bytes({0xFE, 0x00, 0, 0, 0, 0, 0, 0, 0x26, 0}));
        ASSERT_EQ(r.size(), 40u);
        std::string product(v.name);
        product.resize(16, ' ');
        EXPECT_EQ(std::string(r.begin() + 18, r.begin() + 34), product);
        // Extended inquiry (76 bytes): R52-55 memory, R56-57 scan dpi, R58
        // colour scan, R59 colour fax, R60-61 the model code.
        r = x(bytes({0xFE, 0x21, 0, 0, 0, 0, 0, 0, 0x4C, 0}));
        ASSERT_EQ(r.size(), 78u);
        EXPECT_EQ(sum(r, 2), 0u);
        EXPECT_EQ(Bytes(r.begin() + 54, r.begin() + 64),
                  cat(be32(v.memory),
                      bytes({v.dpi >> 8, v.dpi & 0xFF, v.colour_scan, v.colour_fax, 0, v.code})));
        // The settings-memory inquiry (LUN 0x60, area 0x80) of a fresh
        // device: total and free are the whole memory.
        Bytes mem = cat(be32(v.memory), be32(v.memory));
        Bytes want = cat(kDone, cat(mem, Bytes(11, 0)));
        want.push_back(static_cast<std::uint8_t>(-int(sum(mem))));
        EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x80, 0, 0, 0, 0, 0x14, 0})), want);
        // Queues: the status channel and system data only where the model
        // has them, the print queue only on the SV family and the WE.
        EXPECT_EQ(x(queue_op(0x41, 1)), v.status_queues ? kDone : kFailed);
        EXPECT_EQ(x(queue_op(0x46, 1)), v.status_queues ? kDone : kFailed);
        EXPECT_EQ(x(queue_op(0x44, 1)), v.print_queue ? kDone : kFailed);
        if (!v.print_queue) {
            EXPECT_EQ(sense(*dev_, 0x60).code, 0x2400u);
        }
        // A 600-dpi colour scanning window (P4-5 and P6-7 0x1258, P24 8).
        Bytes window =
            bytes({0xDE, 0x20, 0, 0, 0, 0, 0, 0, 0x2E, 0, 0, 0, 0, 0, 0x12, 0x58, 0x12, 0x58});
        window.resize(10 + 24, 0);
        window.push_back(8);
        window.resize(10 + 45, 0);
        window.push_back(0x24); // -(0x12 + 0x58 + 0x12 + 0x58 + 8) = -0xDC
        const bool scan_ok = v.colour_scan && v.dpi >= 600;
        EXPECT_EQ(x(window), scan_ok ? kDone : kFailed);
        if (!scan_ok) {
            auto s = sense(*dev_, 0x20);
            EXPECT_EQ(s.key, 5);
            EXPECT_EQ(s.code, 0x2600u);
        }
        // A colour fax page (data format word 0x501) for activity 1.
        ASSERT_EQ(x(bytes({0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0x06, 0})).size(), 8u);
        EXPECT_EQ(x(bytes({0xC3, 0xA0, 0x01, 0x00, 0x01, 0,    0,    0,    0x0E, 0, 0x05, 0x01,
                           0x00, 0x08, 0x00, 0x08, 0x00, 0x02, 0x04, 0x00, 0,    0, 0,    0xE4})),
                  v.colour_fax ? kDone : kFailed);
        if (!v.colour_fax) {
            EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2600u);
        }
    }
}

TEST_F(Model, ModelFromAFullIdTextIgnoresCaseAndUnknownNamesAnswerAsTheDefault) {
    open("MFG:Vantor;MDL:xd-hq;CMD:RELIX;");
    EXPECT_EQ(dev_->control("model"), "OK XD-HQ 17");
    EXPECT_EQ(x(queue_op(0x44, 1)), kFailed);
    open("MFG:Vantor;MDL:Q22;");
    EXPECT_EQ(dev_->control("model"), "OK XD-SV1 15");
    open("Q22"); // no id text and no model name: taken as the id text
    EXPECT_EQ(dev_->device_id(), bytes({0x00, 0x05, 'Q', '2', '2'}));
}

TEST_F(Model, PartitionsAsTheHostLaysThemOut) {
    open("");
    // Release 1 and 5, then ask the memory class 5: a partition not given
    // out answers the memory the partitions share.
    EXPECT_EQ(x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})),
              kDone);
    EXPECT_EQ(x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB})),
              kDone);
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x05, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0x00, 0x80, 0, 0, 0x00, 0x80, 0, 0}), Bytes(12, 0)));
    // 1 := 0x40000, 4 := 0x800000 - 0x30000 - 0x40000, 5 := 0x20000.
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x01, 0, 0x00, 0x04, 0, 0, 0, 0, 0, 0xFB})),
        kDone);
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x04, 0, 0x00, 0x79, 0, 0, 0, 0, 0, 0x83})),
        kDone);
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x05, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0xF9})),
        kDone);
    // Now area 5 is the partition itself.
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x05, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0x00, 0x02, 0, 0, 0x00, 0x02, 0, 0}),
                  cat(Bytes(11, 0), bytes({0xFC}))));
    // The class 2 of the TA family: 0x10000 left of the memory.
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x02, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0x00, 0x80, 0, 0, 0x00, 0x01, 0, 0}),
                  cat(Bytes(11, 0), bytes({0x7F}))));
    // 0x20000 more for partition 2 does not fit.
    EXPECT_EQ(
        x(bytes({0xCF, 0x60, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0x02, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0xFC})),
        kFailed);
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2100u);
}

TEST_F(Model, ReceivedFilesLeaveLessSystemMemory) {
    open("XD-SV1");
    // 100 pages of 65535 bytes: 0x63FF9C of 0x800000, 0x1C0064 free, less
    // than the settings exchange of this model waits for.
    ASSERT_EQ(dev_->control("file-add 9 1 100 65535"), "OK");
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x80, 0, 0, 0, 0, 0x14, 0})),
              cat(bytes({0x06, 0x06, 0x00, 0x80, 0, 0, 0x00, 0x1C, 0x00, 0x64}), Bytes(12, 0)));
}

TEST_F(Model, ReceivedFaxInformation) {
    open("");
    const Bytes info = bytes({0xD7, 0xA0, 0, 0, 0, 0, 0, 0, 0x0C, 0});
    EXPECT_EQ(x(info), cat(kDone, Bytes(12, 0)));
    ASSERT_EQ(dev_->control("file-add 7 1 2"), "OK");
    EXPECT_EQ(x(info), bytes({0x06, 0x06, 0, 0, 0, 0x00, 0x07, 0x01, 0x00, 0x02, 0, 0, 0, 0xF6}));
    // Receive mode "Memory", then a fax arrives at the panel: file 8 of
    // activity 1; the oldest (7) is named and two wait.
    ASSERT_EQ(x(bytes({0xE3, 0xA0, 0, 0x01, 0, 0, 0, 0, 0, 0})), kDone);
    ASSERT_EQ(dev_->control("event fax-receive 3 5550100"), "OK 0");
    EXPECT_EQ(x(info),
              bytes({0x06, 0x06, 0x00, 0x00, 0x01, 0x00, 0x07, 0x02, 0x00, 0x05, 0, 0, 0, 0xF1}));
    ASSERT_EQ(x(bytes({0xE0, 0x60, 0, 0x00, 0x07, 0, 0, 0, 0, 0})), kDone);
    EXPECT_EQ(x(info),
              bytes({0x06, 0x06, 0x00, 0x01, 0x01, 0x00, 0x08, 0x01, 0x00, 0x03, 0, 0, 0, 0xF2}));
    // Its pages are there to upload: GetFileInfo(8) says 3 available.
    Bytes fi = x(bytes({0xF1, 0x60, 0, 0x00, 0x08, 0, 0, 0, 0x0A, 0}));
    ASSERT_EQ(fi.size(), 12u);
    EXPECT_EQ(fi[6], 0x00);
    EXPECT_EQ(fi[7], 0x03);
}

TEST_F(Model, ReceiveModePrintKeepsNoFile) {
    open("");
    ASSERT_EQ(dev_->control("event fax-receive 2"), "OK 0");
    EXPECT_EQ(x(bytes({0xD7, 0xA0, 0, 0, 0, 0, 0, 0, 0x0C, 0})), cat(kDone, Bytes(12, 0)));
}

TEST_F(Model, QueueFreeSpaceAndStatusAsTheHostWaitsOnThem) {
    open("");
    ASSERT_EQ(x(queue_op(0x46, 1)), kDone);
    const Bytes ask = bytes({0xFD, 0x60, 0x01, 0x46, 0, 0, 0, 0, 0x14, 0});
    const Bytes total = bytes({0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(x(ask), cat(kDone, cat(total, cat(total, cat(Bytes(11, 0), bytes({0xE0}))))));
    // The device takes 60 bytes now: 100 do not fit, 60 do, then none.
    ASSERT_EQ(dev_->control("queue-hold 0x46 60"), "OK");
    EXPECT_EQ(x(ask), cat(kDone, cat(total, cat(bytes({0, 0, 0, 0x3C}),
                                                cat(Bytes(11, 0), bytes({0xB4}))))));
    EXPECT_EQ(x(queue_set(0x46, Bytes(100, 'A'))), kFailed);
    auto s = sense(*dev_, 0x60);
    EXPECT_EQ(s.key, 11);
    EXPECT_EQ(s.code, 0x2100u);
    EXPECT_EQ(x(queue_set(0x46, Bytes(60, 'A'))), kDone);
    EXPECT_EQ(x(ask), cat(kDone, cat(total, cat(Bytes(4, 0), cat(Bytes(11, 0), bytes({0xF0}))))));
    // Busy twice, then an unexpected 7, then idle again.
    ASSERT_EQ(dev_->control("queue-hold 0x46 off"), "OK");
    ASSERT_EQ(dev_->control("queue-status 0x46 1 2"), "OK");
    ASSERT_EQ(dev_->control("queue-status 0x46 7"), "OK");
    const Bytes busy =
        cat(kDone, cat(total, cat(total, cat(bytes({1}), cat(Bytes(10, 0), bytes({0xDF}))))));
    EXPECT_EQ(x(ask), busy);
    EXPECT_EQ(x(ask), busy);
    EXPECT_EQ(
        x(ask),
        cat(kDone, cat(total, cat(total, cat(bytes({7}), cat(Bytes(10, 0), bytes({0xD9})))))));
    EXPECT_EQ(x(ask), cat(kDone, cat(total, cat(total, cat(Bytes(11, 0), bytes({0xE0}))))));
}

TEST_F(Model, NoQueuesOnTheTaFamily) {
    open("XD-TA3");
    EXPECT_EQ(x(bytes({0xFD, 0x60, 0x01, 0x46, 0, 0, 0, 0, 0x14, 0})), kFailed);
    EXPECT_EQ(sense(*dev_, 0x60).code, 0x2400u);
    EXPECT_EQ(x(queue_set(0x40, text_bytes("OprStatus=Enable;"))), kFailed);
}

TEST_F(Model, ABogusIdLength) {
    open("MFG:Vantor;MDL:XD-RM;");
    ASSERT_EQ(dev_->control("id-length 3"), "OK");
    EXPECT_EQ(dev_->device_id(), cat(bytes({0x00, 0x03}), text_bytes("MFG:Vantor;MDL:XD-RM;")));
    ASSERT_EQ(dev_->control("id-length off"), "OK");
    EXPECT_EQ(dev_->device_id()[1], 0x17);
}

} // namespace
