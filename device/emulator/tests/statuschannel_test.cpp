// The status channel as the device plays it: the host enables it on queue
// 0x40, scripted panel and engine events become records on queue 0x41, and
// the phone line the handset job dials on.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace devkit;

namespace {

const Bytes kDone = bytes({0x06, 0x06});
const Bytes kFailed = bytes({0x02, 0x02});

class Channel : public ::testing::Test {
protected:
    void SetUp() override { open(""); }
    void open(const std::string& id) {
        dev_.reset();
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        cfg.device_id = id;
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }
    // As the host opens the channel: 0x41, then 0x40, then the commands.
    void enable() {
        ASSERT_EQ(x(queue_op(0x41, 1)), kDone);
        ASSERT_EQ(x(queue_op(0x40, 1)), kDone);
        ASSERT_EQ(x(queue_set(0x40, text_bytes("OprStatus=Enable;"))), kDone);
    }
    std::string records() { return queue_text(x(queue_get(0x41, 1024))); }

    orvltest::TempDir dir_;
    std::unique_ptr<orvl::emulator::Device> dev_;
};

TEST_F(Channel, EnableAndAQueryByteByByte) {
    ASSERT_EQ(x(queue_op(0x41, 1)), kDone);
    ASSERT_EQ(x(queue_op(0x40, 1)), kDone);
    // Before the host enables the channel, events make no record.
    EXPECT_EQ(dev_->control("event jam 1"), "OK 0");
    // "OprStatus=Enable;": 17 bytes, B7-8 20, three zero bytes.
    EXPECT_EQ(
        x(bytes({0xFC, 0x60, 0,   0x40, 0x00, 0x11, 0x05, 0x00, 0x14, 0,   'O', 'p', 'r', 'S', 't',
                 'a',  't',  'u', 's',  '=',  'E',  'n',  'a',  'b',  'l', 'e', ';', 0,   0,   0})),
        kDone);
    EXPECT_EQ(x(queue_set(0x40, text_bytes("TmoRelix=60;"))), kDone);
    EXPECT_EQ(x(queue_set(0x40, text_bytes("OprPrinterJam=?;"))), kDone);
    // QueueGet(0x41, 64): header 0x41, R2-3 and R6-7 18, checksum 0x9B.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x41, 0, 0, 0x04, 0x00, 0x4A, 0})),
              cat(bytes({0x06, 0x06, 0x41, 0, 0x00, 0x12, 0, 0, 0x00, 0x12, 0, 0x9B}),
                  text_bytes("OprPrinterJam=Jam;")));
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0, 0x41, 0, 0, 0x04, 0x00, 0x4A, 0})),
              bytes({0x06, 0x06, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0xBF}));
}

TEST_F(Channel, EventsMakeTheirRecords) {
    enable();
    struct Case {
        const char* control;
        const char* answer;
        const char* records;
    } cases[] = {
        {"event cassette 2 B5H NoPaper", "OK 1", "OprCassette=2,B5H,NoPaper;"},
        {"event adf B4", "OK 1", "OprAdf=B4;"},
        {"event cover 1", "OK 1", "OprCover=Printer,Open;"},
        {"event cover 0", "OK 1", "OprCover=Printer,Closed;"},
        {"event cartridge Color Color2", "OK 1", "OprCartridge=Color,Color2;"},
        {"event ink Black NoInk", "OK 1", "OprInkStatus=Black,NoInk;"},
        {"event online 0", "OK 1", "OprPrinterOnline=Offline;"},
        {"event jam 1", "OK 1", "OprPrinterJam=Jam;"},
        {"event prt-cassette 1 Error", "OK 1", "OprPrtCassette=1,Error;"},
        {"event language German", "OK 1", "DispLanguage=German;"},
        {"event language", "OK 1", "DispLanguage=;"},
        {"event destination Spain", "OK 1", "Destination=Spain;"},
        {"event memory", "OK 3", "MemBlockSize=1024;MemBlockCount=8192;PrtMemSize=2097152;"},
        {"event memory 512 100 65536", "OK 3",
         "MemBlockSize=512;MemBlockCount=100;PrtMemSize=65536;"},
        {"event scan-button", "OK 1", "LocRequest=Scan;"},
        {"event net-user alice", "OK 1", "NetFirstUserName=alice;"},
        {"event copy 2 3", "OK 3", "InfCopyPage=1,3,1;InfCopyPage=2,3,0;InfCopyPage=0,3,0;"},
        {"event print report 1", "OK 4",
         "InfPrintPhase=report,0;InfPrintPhase=report,1;InfPrintPhase=report,0;InfPrintPhase="
         "idle;"},
        {"event raw InfFaxPhase=Tx,dia", "OK 1", "InfFaxPhase=Tx,dia"},
        {"event cassette 0 A4 Ready", "ERR usage: event cassette N SIZE STATE", ""},
        {"event bogus", "ERR unknown event bogus", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(dev_->control(c.control), c.answer);
        EXPECT_EQ(records(), c.records);
    }
}

TEST_F(Channel, QueriesAnswerThePresentState) {
    enable();
    ASSERT_EQ(dev_->control("event cassette 2 B5H NoPaper"), "OK 1");
    ASSERT_EQ(dev_->control("event cartridge Color Color2"), "OK 1");
    records();
    // A query split over two sets is taken once it ends.
    ASSERT_EQ(x(queue_set(0x40, text_bytes("OprCass"))), kDone);
    ASSERT_EQ(x(queue_set(0x40, text_bytes("ette=?;OprInkStatus=Color2,?,?;"))), kDone);
    EXPECT_EQ(records(), "OprCassette=1,A4,Ready;OprCassette=2,B5H,NoPaper;"
                         "OprInkStatus=Color2,Ok;");
    // A command longer than the device keeps is dropped up to its ";".
    ASSERT_EQ(x(queue_set(0x40, text_bytes(std::string(1100, 'A') + ";OprPrinterJam=?;"))), kDone);
    EXPECT_EQ(records(), "OprPrinterJam=NoJam;");
    // Closing the record queue ends the channel until it is enabled again.
    ASSERT_EQ(x(queue_op(0x41, 2)), kDone);
    ASSERT_EQ(x(queue_op(0x41, 1)), kDone);
    EXPECT_EQ(dev_->control("event jam 1"), "OK 0");
    ASSERT_EQ(x(queue_set(0x40, text_bytes("OprStatus=Enable;"))), kDone);
    EXPECT_EQ(dev_->control("event jam 0"), "OK 1");
}

TEST_F(Channel, PanelFaxSendAndReceive) {
    enable();
    ASSERT_EQ(dev_->control("event fax-send 2 5550199 Bob"), "OK 7");
    EXPECT_EQ(records(), "InfFaxPhase=Tx,dialing,1,5550199,Bob,0;"
                         "InfFaxPhase=Tx,waitconnect,1,5550199,Bob,0;"
                         "InfFaxPhase=Tx,negotiation,1,5550199,Bob,0;"
                         "InfFaxPhase=Tx,transmit,1,5550199,Bob,1;"
                         "InfFaxPhase=Tx,transmit,1,5550199,Bob,2;"
                         "InfFaxPhase=Tx,termination,1,5550199,Bob,2;"
                         "InfFaxPhase=Tx,idle,1,5550199,Bob,0;");
    // Activity 1: a send (1), done (3).
    EXPECT_EQ(x(bytes({0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0x0E, 0})),
              bytes({0x06, 0x06, 0x01, 0, 0x00, 0x06, 0x00, 0x01, 0x01, 0x03, 0, 0xF4}));
    // Receive mode "Print&Memory": the fax is kept and printed.
    ASSERT_EQ(x(bytes({0xE3, 0xA0, 0, 0x02, 0, 0, 0, 0, 0, 0})), kDone);
    ASSERT_EQ(dev_->control("event fax-receive 1 5550100"), "OK 9");
    EXPECT_EQ(records(), "InfFaxPhase=Rx,receive,2,5550100,Unknown,0;"
                         "InfFaxPhase=Rx,negotiation,2,5550100,Unknown,1;"
                         "InfFaxPhase=Rx,receive,2,5550100,Unknown,1;"
                         "InfFaxPhase=Rx,termination,2,5550100,Unknown,1;"
                         "InfFaxPhase=Rx,idle,2,5550100,Unknown,0;"
                         "InfPrintPhase=rx,0;InfPrintPhase=rx,1;InfPrintPhase=rx,0;"
                         "InfPrintPhase=idle;");
    EXPECT_EQ(x(bytes({0xD7, 0xA0, 0, 0, 0, 0, 0, 0, 0x0C, 0})),
              bytes({0x06, 0x06, 0x00, 0x02, 0x02, 0x00, 0x01, 0x01, 0x00, 0x01, 0, 0, 0, 0xF9}));
}

TEST_F(Channel, NoChannelOnTheTaFamily) {
    open("XD-TA1");
    EXPECT_EQ(dev_->control("event jam 1"), "OK 0");
    EXPECT_EQ(dev_->control("event fax-send 1"), "OK 0");
    EXPECT_EQ(dev_->control("line"), "OK free");
}

TEST_F(Channel, AFullRecordQueueSetsTheOverflowByte) {
    enable();
    const std::string big(1000, 'A');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(dev_->control("event raw " + big), "OK 1");
    EXPECT_EQ(dev_->control("event raw " + big), "OK 0");
    Bytes r = x(queue_get(0x41, 16));
    ASSERT_EQ(r.size(), 2u + 10 + 16);
    EXPECT_EQ(r[10], 1) << "R8, the overflow byte";
    EXPECT_EQ(sum(Bytes(r.begin() + 2, r.begin() + 12)), 0u);
}

// The handset job's line: a host dial holds it until hang-up; a fax at work
// or a call the host did not make answers "line in use" to both.
TEST_F(Channel, TheLineForTheHandset) {
    // DesignateDial: P0 1, P1-2 0, P3 on "5551234" zero-padded, P133
    // checksum -(1 + 0x169) = 0x96.
    Bytes dial = bytes({0xCB, 0xA0, 0, 0, 0, 0, 0, 0x00, 0x86, 0, 0x01, 0, 0});
    dial = cat(dial, text_bytes("5551234"));
    dial.resize(10 + 133, 0);
    dial.push_back(0x96);
    const Bytes hangup = bytes({0xCC, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(x(dial), kDone);
    EXPECT_EQ(dev_->control("line"), "OK dialled 5551234");
    EXPECT_EQ(dev_->control("event fax-send 1"), "ERR line in use");
    EXPECT_EQ(x(dial), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
    EXPECT_EQ(x(hangup), kDone);
    EXPECT_EQ(x(hangup), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C81u);
    // A fax dialled at the panel holds the line until its idle phase.
    enable();
    ASSERT_EQ(dev_->control("event fax-phase dialing 0 5550100"), "OK 1");
    EXPECT_EQ(dev_->control("line"), "OK busy");
    EXPECT_EQ(x(hangup), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
    EXPECT_EQ(x(dial), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
    ASSERT_EQ(dev_->control("event fax-phase transmit 1"), "OK 1");
    ASSERT_EQ(dev_->control("event fax-phase idle"), "OK 1");
    EXPECT_EQ(records(), "InfFaxPhase=Tx,dialing,1,5550100,Unknown,0;"
                         "InfFaxPhase=Tx,transmit,1,5550100,Unknown,1;"
                         "InfFaxPhase=Tx,idle,1,5550100,Unknown,0;");
    EXPECT_EQ(dev_->control("line"), "OK free");
    // A call coming in.
    ASSERT_EQ(dev_->control("line busy"), "OK");
    EXPECT_EQ(x(hangup), kFailed);
    EXPECT_EQ(sense(*dev_, 0xA0).code, 0x2C80u);
    ASSERT_EQ(dev_->control("line free"), "OK");
    EXPECT_EQ(x(dial), kDone);
    // Stop on the fax unit without an activity ends the host's call.
    EXPECT_EQ(x(bytes({0xEF, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0})), kDone);
    EXPECT_EQ(dev_->control("line"), "OK free");
}

} // namespace
