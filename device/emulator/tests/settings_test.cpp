// The settings the host writes as system data, over the queues (SV, HQ, WE)
// and over the data commands (TA, RM): stored, merged, read back through
// "SD", kept in settings.txt without the secrets.
#include "devkit.h"
#include "emulator/emulator.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace devkit;

namespace {

const Bytes kDone = bytes({0x06, 0x06});
const Bytes kFailed = bytes({0x02, 0x02});
const std::string kEnd = "\r\n\x0c\x04"; // what ends a final text

class Settings : public ::testing::Test {
protected:
    void open(const std::string& id) {
        dev_.reset();
        orvl::emulator::Config cfg;
        cfg.state_dir = dir_.file("state");
        cfg.device_id = id;
        dev_ = orvl::emulator::create(cfg);
        ASSERT_TRUE(dev_);
    }
    Bytes x(const Bytes& out) { return transact(*dev_, out); }
    // The host's queue session: 0x47 opened first, then 0x46.
    void open_queues() {
        ASSERT_EQ(x(queue_op(0x47, 1)), kDone);
        ASSERT_EQ(x(queue_op(0x46, 1)), kDone);
    }
    void send(const std::string& text) { ASSERT_EQ(x(queue_set(0x46, text_bytes(text))), kDone); }
    std::string get(const std::string& key) { return dev_->control("setting " + key); }
    std::string file_text() {
        std::ifstream in(dir_.file("state") + "/settings.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    orvltest::TempDir dir_;
    std::unique_ptr<orvl::emulator::Device> dev_;
};

TEST_F(Settings, StationIdThroughTheQueueByteByByte) {
    open("");
    open_queues();
    // "KN5" CR LF FF EOT: 7 bytes, B7-8 10, three zero bytes.
    EXPECT_EQ(x(bytes({0xFC, 0x60, 0,   0x46, 0x00, 0x07, 0x05, 0x00, 0x0A, 0,
                       'K',  'N',  '5', 0x0D, 0x0A, 0x0C, 0x04, 0,    0,    0})),
              kDone);
    EXPECT_EQ(get("KN"), "OK 5");
    // After a restart (KN kept), "SD" and the reply on 0x47: header R2-3
    // and R6-7 the length (0x11).
    open("");
    open_queues();
    ASSERT_EQ(dev_->control("event destination Spain"), "OK 0");
    send("SD" + kEnd);
    EXPECT_EQ(x(queue_get(0x47, 64)),
              cat(bytes({0x06, 0x06, 0x47, 0, 0x00, 0x11, 0, 0, 0x00, 0x11, 0, 0x97}),
                  text_bytes("ST15\r\nKT\r\nKN5\r\n\x0c\x04")));
}

TEST_F(Settings, CountryNumberFollowsTheDestination) {
    struct Case {
        const char* destination;
        const char* st;
    } cases[] = {{"Japan", "30"}, {"USA", "01"},   {"Canada", "01"},  {"Europe", "02"},
                 {"uk", "03"},    {"Spain", "15"}, {"Slovenia", "28"}};
    open("");
    open_queues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        ASSERT_EQ(dev_->control(std::string("event destination ") + c.destination), "OK 0");
        send("SD" + kEnd);
        EXPECT_EQ(queue_text(x(queue_get(0x47, 64))),
                  std::string("ST") + c.st + "\r\nKT\r\nKN\r\n\x0c\x04");
    }
}

TEST_F(Settings, UserSwitchesLevelsAndNumbersMergeByPosition) {
    open("");
    open_queues();
    std::string us(240, '*');
    us[0] = '1';
    us[3] = '1';
    send("US" + us + kEnd);
    us.assign(240, '*');
    us[3] = '0';
    us[7] = '1';
    send("US" + us + kEnd);
    EXPECT_EQ(get("US"), "OK 10000001" + std::string(232, '0'));
    // UM position 23 "FF" (a value of 0x1FF), 38 "01"; UN 37 "3412" (0x1234).
    std::string um(112, '*');
    um.replace(46, 2, "FF");
    um.replace(76, 2, "01");
    std::string un(400, '*');
    un.replace(148, 4, "3412");
    send("UM" + um + kEnd);
    send("UN" + un + kEnd);
    std::string want_um(112, '0');
    want_um.replace(46, 2, "FF");
    want_um.replace(76, 2, "01");
    EXPECT_EQ(get("UM"), "OK " + want_um);
    std::string want_un(400, '0');
    want_un.replace(148, 4, "3412");
    EXPECT_EQ(get("UN"), "OK " + want_un);
}

TEST_F(Settings, SpeedDialBatchesGroupsAndDistinctiveRings) {
    open("");
    open_queues();
    // A batch of six coded dials, one text.
    std::string batch;
    for (int i = 1; i <= 6; ++i) {
        if (i > 1)
            batch += "\r\n";
        batch += "DI0" + std::to_string(i) + "\r\nDT555010" + std::to_string(i) + "\r\nDNName" +
                 std::to_string(i);
    }
    send(batch + kEnd);
    EXPECT_EQ(get("DI01.DT"), "OK 5550101");
    EXPECT_EQ(get("DI06.DT"), "OK 5550106");
    EXPECT_EQ(get("DI06.DN"), "OK Name6");
    send("GI07\r\nGT01,02,*001\r\nGNTeam" + kEnd);
    EXPECT_EQ(get("GI07.GT"), "OK 01,02,*001");
    EXPECT_EQ(get("GI07.GN"), "OK Team");
    send("EI00\r\nET5551000\r\nENHome\r\nEM1\r\nEI01\r\nET\r\nEN\r\nEM0" + kEnd);
    EXPECT_EQ(get("EI00.ET"), "OK 5551000");
    EXPECT_EQ(get("EI00.EM"), "OK 1");
    EXPECT_EQ(get("EI01.EM"), "OK 0");
    // A field line without its entry, or after an entry number that is
    // none, is not stored.
    send("DTstray" + kEnd);
    EXPECT_EQ(get("DT"), "ERR not set");
    send("DIabc\r\nDTstray" + kEnd);
    EXPECT_EQ(get("DIabc"), "ERR not set");
    EXPECT_EQ(get("DIabc.DT"), "ERR not set");
}

TEST_F(Settings, SubaddressPasswordsStayInMemoryOnly) {
    open("XD-HQ");
    open_queues();
    const std::string da = std::string(14, ' ') + "123456";
    const std::string dp = std::string(14, ' ') + "s3cr3t";
    send("DI02\r\nDT555\r\nDNBob\r\nDE1\r\nDM3\r\nDA" + da + "\r\nDP" + dp + kEnd);
    EXPECT_EQ(get("DI02.DA"), "OK " + da);
    EXPECT_EQ(get("DI02.DP"), "OK set length=6");
    EXPECT_EQ(dev_->control("setting-match DI02.DP " + dp), "OK match");
    EXPECT_EQ(dev_->control("setting-match DI02.DP s3cr3t"), "OK differ");
    const std::string history = dev_->control("history");
    // Neither the history, nor the bytes taken, nor the file hold it.
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string h;
        for (unsigned char c : s) {
            h += d[c >> 4];
            h += d[c & 15];
        }
        return h;
    };
    EXPECT_EQ(history.find(hex("s3cr3t")), std::string::npos);
    EXPECT_NE(history.find(hex("DP**************")), std::string::npos) << history;
    const std::string taken = dev_->control("queue-take 0x46");
    EXPECT_EQ(taken.find(hex("s3cr3t")), std::string::npos);
    EXPECT_NE(taken.find(hex("123456")), std::string::npos);
    EXPECT_NE(file_text().find("DI02.DA=" + da), std::string::npos) << file_text();
    EXPECT_EQ(file_text().find("s3cr3t"), std::string::npos);
    // A new entry of the same number replaces the old one, password too.
    send("DI02\r\nDT\r\nDN" + kEnd);
    EXPECT_EQ(get("DI02.DP"), "ERR not set");
    EXPECT_EQ(get("DI02.DT"), "OK ");
}

TEST_F(Settings, DialingServiceCodesOverTheDataCommands) {
    open("XD-TA1");
    // WriteData(47), then "UK" with the access and id codes of country 16
    // (47 bytes, odd: the data and the checksum 0xB4).
    EXPECT_EQ(x(bytes({0xE4, 0x80, 0, 0, 0, 0, 0,    0,    0x10, 0, 0x01, 0, 0,
                       0,    0,    0, 0, 0, 0, 0x00, 0x2F, 0,    0, 0,    0, 0xD0})),
              kDone);
    const std::string uk =
        "UK" + std::string(14, ' ') + "12345P," + std::string(12, ' ') + "9876543P" + kEnd;
    ASSERT_EQ(uk.size(), 47u);
    Bytes cmd = bytes({0xE6, 0x80, 0, 0x00, 0x2F, 0, 0x10, 0x00, 0x30, 0});
    cmd = cat(cmd, text_bytes(uk));
    cmd.push_back(0xB4);
    EXPECT_EQ(x(cmd), kDone);
    EXPECT_EQ(get("UK"), "OK set access=5 id=7");
    EXPECT_EQ(dev_->control("setting-match UK " + uk.substr(2, 41)), "OK match");
    EXPECT_EQ(dev_->control("history 1").find("3132333435"), std::string::npos);
    EXPECT_EQ(file_text().find("UK"), std::string::npos);
    EXPECT_EQ(file_text().find("12345"), std::string::npos);
    // WriteData(20), then "UC05/03/07 09:05" (even: data, a zero, 0x8C).
    EXPECT_EQ(x(bytes({0xE4, 0x80, 0, 0, 0, 0, 0,    0,    0x10, 0, 0x01, 0, 0,
                       0,    0,    0, 0, 0, 0, 0x00, 0x14, 0,    0, 0,    0, 0xEB})),
              kDone);
    cmd = cat(bytes({0xE6, 0x80, 0, 0x00, 0x14, 0, 0x10, 0x00, 0x16, 0}),
              text_bytes("UC05/03/07 09:05" + kEnd));
    cmd.push_back(0x00);
    cmd.push_back(0x8C);
    EXPECT_EQ(x(cmd), kDone);
    EXPECT_EQ(get("UC"), "OK 05/03/07 09:05");
}

TEST_F(Settings, KeptAcrossARestartWithoutSecrets) {
    open("");
    open_queues();
    send("KT+49 30 1234" + kEnd);
    send("UP" + std::string(12, ' ') + "0123456P\r\nUK" + std::string(16, ' ') + "123," +
         std::string(20, ' ') + kEnd);
    EXPECT_EQ(get("UK"), "OK set access=3 id=0");
    open("");
    EXPECT_EQ(get("KT"), "OK +49 30 1234");
    EXPECT_EQ(get("UP"), "OK " + std::string(12, ' ') + "0123456P");
    EXPECT_EQ(get("UK"), "ERR not set");
    const std::string keys = get("");
    EXPECT_EQ(keys.find("UK"), std::string::npos);
}

TEST_F(Settings, AScriptedReplyToSdWithoutTheCountry) {
    open("");
    open_queues();
    ASSERT_EQ(dev_->control("sd-reply KT123\\r\\nKNx\\r\\n"), "OK");
    send("SD" + kEnd);
    EXPECT_EQ(queue_text(x(queue_get(0x47, 64))), "KT123\r\nKNx\r\n\x0c\x04");
    ASSERT_EQ(dev_->control("sd-reply default"), "OK");
    send("SD" + kEnd);
    EXPECT_EQ(queue_text(x(queue_get(0x47, 64))), "ST01\r\nKT\r\nKN\r\n\x0c\x04");
}

} // namespace
