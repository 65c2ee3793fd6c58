// The settings exchange against the emulator: the texts each command sends,
// the blocks per country, speed-dial batches, the country read-back, a
// device that stops answering, and secrets kept out of the log.
#include "sysdata_support.h"

#include "unitrelix/sysdata.h"

using namespace unitrelix_test;

namespace {

// Each expected text below ends with this; queue_texts() cuts the queue bytes after its last two,
// and its CR LF closes the final line of a block.
const std::string kEnd = "\r\n\x0C\x04";

// Declared without a body, so a fixture for a model with no specialization fails to compile
// instead of opening the emulator under a wrong name.
template <uint16_t Model> struct ModelName;
template <> struct ModelName<RELIX_MODEL_XD_TA1> { static constexpr const char* v = "XD-TA1"; };
template <> struct ModelName<RELIX_MODEL_XD_SV1> { static constexpr const char* v = "XD-SV1"; };
template <> struct ModelName<RELIX_MODEL_XD_HQ> { static constexpr const char* v = "XD-HQ"; };

template <uint16_t Model> class Exchange : public LinkedDevice {
protected:
    Exchange() : LinkedDevice(Model, ModelName<Model>::v) {}
    // The base goes first because PcPgmInitialize needs the device record and its open link.
    // Clearing the history keeps commands from the start-up out of the first sent() on a
    // data-command model.
    void SetUp() override {
        LinkedDevice::SetUp();
        ASSERT_EQ(PcPgmInitialize(d(), MarkDeviceOffline, &ctx), PCPGM_OK);
        control("history clear");
    }
    void TearDown() override {
        // The context is released while the device record and link still exist, since the base
        // tears both down. It is null when SetUp stopped before creating it.
        if (ctx)
            PcPgmShutdown(ctx);
        LinkedDevice::TearDown();
    }
    // What reached the device since the last call.
    std::vector<std::string> sent() {
        // XD-TA1 (11) takes the first path and reads texts out of the command history, which must
        // be cleared by hand. XD-SV1 (15) and XD-HQ (17) read the queue, where taking the bytes
        // also removes them.
        if (Model <= RELIX_MODEL_XD_RM) {
            auto t = data_command_texts();
            control("history clear");
            return t;
        }
        return queue_texts();
    }
    void set_country(uint32_t c) {
        // The country is held in the context and in the attribute; both are set so that they
        // cannot disagree during a test.
        ctx->country = c;
        dev->set(OVAID_DEV_COUNTRY_CODE, c);
    }
    // A speed-dial entry as management parameter 513 carries it: kind 0
    // one-touch, 1 coded.
    static std::vector<uint8_t> individual(uint8_t n, const std::string& name,
                                           const std::string& number, bool one_touch = false,
                                           const std::string& sub = "",
                                           const std::string& pw = "") {
        // The zero fill ends each field. Nothing checks lengths, so name must stay under 48 bytes
        // (3 to 50), number under 36 (51 to 86) and sub under 21 (87 to 107), or a copy runs into
        // the next field.
        std::vector<uint8_t> e(SPEED_DIAL_ENTRY_BYTES, 0);
        e[0] = one_touch ? 0 : 1;
        e[1] = n;
        e[2] = 1;
        std::memcpy(&e[3], name.data(), name.size());
        std::memcpy(&e[51], number.data(), number.size());
        std::memcpy(&e[87], sub.data(), sub.size());
        std::memcpy(&e[108], pw.data(), pw.size());
        return e;
    }
    PcPgmContext* ctx = nullptr;
};

using TaExchange = Exchange<RELIX_MODEL_XD_TA1>;
using SvExchange = Exchange<RELIX_MODEL_XD_SV1>;
using HqExchange = Exchange<RELIX_MODEL_XD_HQ>;

} // namespace

TEST_F(TaExchange, DateTimeTextThroughTheDataCommands) {
    OvDatetime when{2005, 3, 7, 9, 5, 0, 0, 0};
    ASSERT_EQ(PcPgmSetDateTime(ctx, &when), PCPGM_OK);
    // The year keeps its last two digits and the other parts are padded to two, so 2005, 3, 7, 9,
    // 5 becomes 05/03/07 09:05.
    EXPECT_EQ(sent(), std::vector<std::string>{"UC05/03/07 09:05" + kEnd});
    EXPECT_EQ(setting("UC"), "05/03/07 09:05");
    // One value each for a year that is too early, a month of zero and a day of zero.
    for (OvDatetime bad :
         {OvDatetime{1899, 1, 1, 0, 0, 0, 0, 0}, OvDatetime{2005, 0, 1, 0, 0, 0, 0, 0},
          OvDatetime{2005, 1, 0, 0, 0, 0, 0, 0}})
        EXPECT_EQ(PcPgmSetDateTime(ctx, &bad), PCPGM_BAD_VALUE);
    // The sent() above already emptied the history, so this shows that the refused values were
    // turned down before any traffic.
    EXPECT_TRUE(sent().empty());
}

TEST_F(SvExchange, DateTimeTextThroughTheQueue) {
    OvDatetime when{2026, 12, 31, 23, 59, 0, 0, 0};
    ASSERT_EQ(PcPgmSetDateTime(ctx, &when), PCPGM_OK);
    EXPECT_EQ(sent(), std::vector<std::string>{"UC26/12/31 23:59" + kEnd});
}

TEST_F(TaExchange, CommittedSettingsTexts) {
    set_country(1);
    set_text(11003, "+1 (555) 010-99");
    set_text(11004, "Front Desk");
    MfdSetSettingU32(d(), 11019, 0x1234); // UN 37
    MfdSetSettingU32(d(), 11007, 0);      // US 49 "1", UN 38 "0000"
    MfdSetSettingU32(d(), 11143, 1);      // US 0
    MfdSetSettingU32(d(), 11104, 9);      // UM 38 by F: 0
    MfdSetSettingU32(d(), 11018, 5);      // UM 36 by E: 9
    MfdSetSettingU32(d(), 11100, 2);      // UM 43 (volume in UM)
    MfdSetSettingU32(d(), 11117, 2);
    set_text(11118, "Teen line");
    set_text(11119, "555-0199");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    const auto t = sent();
    ASSERT_EQ(t.size(), 6u); // KT, KN, US, UM, UN, distinctive rings (no dialing number: USA)
    // Only digits, plus and space survive: the brackets and the hyphen of "+1 (555) 010-99" are
    // dropped.
    EXPECT_EQ(t[0], "KT+1 555 01099" + kEnd);
    EXPECT_EQ(t[1], "KNFront Desk" + kEnd);
    // US holds one character per position, so the index is the position once the two-letter name
    // is skipped. An asterisk marks a position that this update leaves alone.
    const std::string us = t[2].substr(2, 240);
    ASSERT_EQ(t[2].size(), 2 + 240 + kEnd.size());
    EXPECT_EQ(us[0], '1');
    EXPECT_EQ(us[49], '1');
    EXPECT_EQ(us[4], '*'); // untouched
    EXPECT_EQ(us[2], '*'); // SV-only position
    EXPECT_EQ(us[102], '0');
    // UM holds 56 positions of two hex digits, 112 characters, so position 38 starts at character
    // 76.
    const std::string um = t[3].substr(2, 112);
    // Setting 11104 is translated rather than copied: 9 goes out as 00 here, while the install
    // profile test sends 2 as 02.
    EXPECT_EQ(um.substr(38 * 2, 2), "00");
    EXPECT_EQ(um.substr(36 * 2, 2), "09");
    EXPECT_EQ(um.substr(43 * 2, 2), "02");
    EXPECT_EQ(um.substr(0, 2), "**");
    EXPECT_EQ(um.substr(22 * 2, 2), "**"); // country 1
    // UN holds 100 positions of four hex digits with the low byte first, so 0x1234 reads 3412.
    const std::string un = t[4].substr(2, 400);
    EXPECT_EQ(un.substr(37 * 4, 4), "3412");
    EXPECT_EQ(un.substr(38 * 4, 4), "0000");
    EXPECT_EQ(un.substr(33 * 4, 4), "****"); // volume goes into UM on this model
    EXPECT_EQ(un.substr(0, 4), "****");
    // All five ring groups go out even though only the first is set; the others carry an empty
    // number and name and a 0. The hyphen of "555-0199" is dropped here too.
    EXPECT_EQ(t[5], "EI00\r\nET5550199\r\nENTeen line\r\nEM2\r\n"
                    "EI01\r\nET\r\nEN\r\nEM0\r\nEI02\r\nET\r\nEN\r\nEM0\r\n"
                    "EI03\r\nET\r\nEN\r\nEM0\r\nEI04\r\nET\r\nEN\r\nEM0" +
                        kEnd);
    // The device merged what it was sent; the values went back to "Device".
    EXPECT_EQ(setting("KT"), "+1 555 01099");
    // Lines that follow an EI line are stored under that group, hence the key EI00.EN.
    EXPECT_EQ(setting("EI00.EN"), "Teen line");
    char fax[64] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    // The attribute receives the number as it was entered, brackets and hyphen included, not the
    // filtered form sent in KT.
    ASSERT_EQ(ASReadAttribute(d()->attr, 11003, 0, sizeof fax, &type, &len, fax), AS_OK);
    EXPECT_STREQ(fax, "+1 (555) 010-99");
}

TEST_F(HqExchange, ModelPositionsAndLowBytes) {
    set_country(3);
    MfdSetSettingU32(d(), 11163, 0x1FF); // UM 53: low byte
    MfdSetSettingU32(d(), 11100, 3);     // UN 33 (volume in UN)
    MfdSetSettingU32(d(), 11033, 1);     // US 173 (XD-HQ only)
    set_text(11140, "258");              // UN 58
    set_text(11151, "9.1");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    const auto t = sent();
    ASSERT_EQ(t.size(), 7u);
    // The 2 skips the text's name, so the rest of the index is the position itself. The same
    // offset is used in the checks below.
    EXPECT_EQ(t[2][2 + 173], '1');
    EXPECT_EQ(t[2][2 + 94], '*'); // not on XD-HQ
    // 0x1FF does not fit the two digits of a UM position, so just its low byte FF is sent.
    EXPECT_EQ(t[3].substr(2 + 53 * 2, 2), "FF");
    EXPECT_EQ(t[3].substr(2 + 43 * 2, 2), "**");
    EXPECT_EQ(t[4].substr(2 + 33 * 4, 4), "0300");
    // The setting is the decimal text "258"; it is sent as the number 0x0102, low byte first.
    EXPECT_EQ(t[4].substr(2 + 58 * 4, 4), "0201");
    // Dialing number, "." as 0xA5, right-aligned in 19; no UK line for country 3.
    EXPECT_EQ(t[6], "UP" + std::string(16, ' ') +
                        "9\xA5"
                        "1P" +
                        kEnd);
}

TEST_F(SvExchange, BlocksPerCountry) {
    set_text(11151, "0");
    set_text(11149, "1234567");
    set_text(11150, "55");
    // Country 0 gets the five fixed texts, 1 adds the ring block, and 3, 16 and 4 add the dialing
    // number as well. UK adds no text of its own because it is a line inside the dialing number's
    // text.
    struct Case {
        uint32_t country;
        size_t texts; // KT KN US UM UN + blocks
        bool uk;
    } cases[] = {{0, 5, false}, {1, 6, false}, {3, 7, false}, {16, 7, true}, {4, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.country);
        set_country(c.country);
        ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
        const auto t = sent();
        ASSERT_EQ(t.size(), c.texts);
        if (c.texts >= 6) {
            EXPECT_EQ(t[5].compare(0, 6, "EI00\r\n"), 0);
        }
        if (c.texts == 7) {
            // The 22 characters are the name, 18 spaces and "0P": the number is right-aligned in
            // 19 and P follows it.
            EXPECT_EQ(t[6].compare(0, 22, "UP" + std::string(18, ' ') + "0P"), 0);
        }
        EXPECT_EQ(t.back().find("\r\nUK") != std::string::npos, c.uk);
    }
    // The UK values as the device stored them (the queue shows them masked).
    EXPECT_TRUE(setting_is("UK", std::string(16, ' ') + "1234," + std::string(18, ' ') + "55"));
    // The loop ended on country 4, whose carrier was cut to "1234" and padded to 20. Country 16
    // keeps all seven digits and adds a P to both values, still 20 wide: 12 + 8 and 17 + 3.
    set_country(16);
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    EXPECT_TRUE(
        setting_is("UK", std::string(12, ' ') + "1234567P," + std::string(17, ' ') + "55P"));
}

TEST_F(SvExchange, CarrierWithoutIdCodeSendsSpaces) {
    set_country(4);
    set_text(11150, "777");
    // Without a setting the carrier "132" takes no id code; "131P" does.
    set_text(11149, "132");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    EXPECT_TRUE(setting_is("UK", std::string(17, ' ') + "132," + std::string(20, ' ')));
    set_text(11149, "131P");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    EXPECT_TRUE(setting_is("UK", std::string(16, ' ') + "131P," + std::string(17, ' ') + "777"));
    // The profile entry replaces the built-in "132" instead of adding to it: 131 now loses the id
    // code and 132 gets it. The context is not reopened, so the next update already follows the
    // entry.
    WrtProfileString("Common", "Carrier Without Id Code", "131");
    set_text(11149, "131");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    EXPECT_TRUE(setting_is("UK", std::string(17, ' ') + "131," + std::string(20, ' ')));
    set_text(11149, "132");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    EXPECT_TRUE(setting_is("UK", std::string(17, ' ') + "132," + std::string(17, ' ') + "777"));
}

TEST_F(SvExchange, InstallProfileSendsOnlyAnswerMode) {
    // The profile is taken from the attributes of "Device", not from the settings record, and with
    // no number there the call is refused before anything is sent.
    EXPECT_EQ(PcPgmSetInstallProfile(ctx), PCPGM_BAD_VALUE); // nothing in "Device"
    EXPECT_TRUE(sent().empty());
    // The 9 counts the closing NUL. The hyphen and the x are filtered out, leaving "1234 5".
    ASSERT_EQ(ASWriteAttribute(d()->attr, 11003, 0, 4, 9, "12-34 5x"), AS_OK);
    dev->set(11104, 2);
    ASSERT_EQ(PcPgmSetInstallProfile(ctx), PCPGM_OK);
    const auto t = sent();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], "KT1234 5" + kEnd);
    EXPECT_EQ(t[1], "KN" + kEnd);
    // 76 asterisks cover positions 0 to 37, 02 is position 38, and 34 more fill the 112
    // characters. KN goes out empty because no name was set.
    EXPECT_EQ(t[2], "UM" + std::string(76, '*') + "02" + std::string(34, '*') + kEnd);
}

TEST_F(SvExchange, SpeedDialsGoInBatchesOfSix) {
    // Entries are accepted only between Begin and End, and End itself needs an open batch.
    EXPECT_EQ(PcPgmSetSpeedDial(ctx, individual(1, "A", "1").data()), PCPGM_WRONG_STATE);
    EXPECT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_WRONG_STATE);
    ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
    for (uint8_t n = 1; n <= 5; ++n) {
        ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(n, "Name" + std::to_string(n), "555").data()),
                  PCPGM_OK);
        EXPECT_TRUE(sent().empty()) << int(n);
    }
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(6, "Name6", "555").data()), PCPGM_OK);
    auto t = sent();
    ASSERT_EQ(t.size(), 1u);
    // Six entries share one text; the last has no CR LF of its own since kEnd brings it.
    std::string want;
    for (int n = 1; n <= 6; ++n)
        want += "DI0" + std::to_string(n) + "\r\nDT555\r\nDNName" + std::to_string(n) +
                (n < 6 ? "\r\n" : "");
    EXPECT_EQ(t[0], want + kEnd);
    // A group goes at once with what waits; members: coded (bit 7) two
    // digits, one-touch "*" and three.
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(7, "Seven", "777").data()), PCPGM_OK);
    // A group has the same first bytes as a single dial, with 2 as its type, but from 51 it holds
    // a two-byte count, low byte first, and then one byte per member.
    std::vector<uint8_t> g(SPEED_DIAL_ENTRY_BYTES, 0);
    g[0] = 1;
    g[1] = 8;
    g[2] = 2;
    std::memcpy(&g[3], "Team", 4);
    g[51] = 3;
    g[53] = 0x80 | 7;
    g[54] = 12;
    g[55] = 0x80 | 1;
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, g.data()), PCPGM_OK);
    t = sent();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "DI07\r\nDT777\r\nDNSeven\r\nGI08\r\nGT07,*012,01\r\nGNTeam" + kEnd);
    // End sends the entries still waiting, a cleared entry among them.
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(9, "Nine", "999", true).data()), PCPGM_OK);
    // Type byte 0 clears the entry: it is still sent, with empty DT and DN. Number 10 does not
    // trigger a send, so it waits beside number 9.
    std::vector<uint8_t> cleared(SPEED_DIAL_ENTRY_BYTES, 0);
    cleared[0] = 1;
    cleared[1] = 10;
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, cleared.data()), PCPGM_OK);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK);
    t = sent();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "DI*009\r\nDT999\r\nDNNine\r\nDI10\r\nDT\r\nDN" + kEnd);
    EXPECT_EQ(setting("DI*009.DN"), "Nine");
    EXPECT_EQ(setting("GI08.GT"), "07,*012,01");
    EXPECT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_WRONG_STATE);
}

// A group record holds up to 128 member bytes; a larger count is cut there.
// A one-touch group (kind 0) is numbered as one.
TEST_F(SvExchange, GroupsKeepAtMost128Members) {
    struct Case {
        uint16_t count;
        size_t want;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{128, 128}, Case{200, 128}}) {
        ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
        std::vector<uint8_t> g(SPEED_DIAL_ENTRY_BYTES, 0);
        g[0] = 0;
        g[1] = 4;
        g[2] = 2;
        std::memcpy(&g[3], "All", 3);
        g[51] = uint8_t(c.count);
        g[52] = uint8_t(c.count >> 8);
        // Even members are one-touch and odd ones coded. The last, 127, is coded and prints as
        // three digits because two is only the minimum width.
        for (size_t i = 0; i < 128; ++i)
            g[53 + i] = uint8_t(i % 2 ? (0x80 | (i & 0x7F)) : (i & 0x7F));
        ASSERT_EQ(PcPgmSetSpeedDial(ctx, g.data()), PCPGM_OK);
        ASSERT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK);
        const std::string gt = setting("GI*004.GT");
        std::vector<std::string> members;
        // An empty value gives no members. The min() turns a missing comma into the end of the
        // text, so the last member is taken and the loop stops.
        for (size_t at = 0; at < gt.size();) {
            const size_t comma = std::min(gt.find(',', at), gt.size());
            members.push_back(gt.substr(at, comma - at));
            at = comma + 1;
        }
        ASSERT_EQ(members.size(), c.want) << c.count;
        if (c.want >= 2) {
            EXPECT_EQ(members[0], "*000");
            EXPECT_EQ(members[1], "01");
            EXPECT_EQ(members[c.want - 1], c.want == 128 ? "127" : "01");
        }
        EXPECT_EQ(setting("GI*004.GN"), "All");
        sent();
    }
}

TEST_F(SvExchange, TheLastCodedDialSendsItsBatch) {
    ASSERT_EQ(ctx->max_coded_dial, 50u);
    ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
    std::vector<size_t> sends;
    for (uint8_t n = 0; n < 50; ++n) {
        ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(n, "N", "1").data()), PCPGM_OK);
        if (!sent().empty())
            sends.push_back(n);
    }
    // The entry number triggers a send, not the count of waiting entries: multiples of 6 do, so 0
    // goes alone and 6 takes 1 to 6 with it. 49 is sent because it is the last below
    // max_coded_dial.
    EXPECT_EQ(sends, (std::vector<size_t>{0, 6, 12, 18, 24, 30, 36, 42, 48, 49}));
    ASSERT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SvExchange, MaxCodedDialComesFromTheSettings) {
    // The context from SetUp was made before the profile entry existed, so it is replaced. It must
    // be shut down first because the new one overwrites ctx; TearDown then releases the new one.
    PcPgmShutdown(ctx);
    WrtProfileString("Common", "Max Coded Dial", "20");
    ASSERT_EQ(PcPgmInitialize(d(), MarkDeviceOffline, &ctx), PCPGM_OK);
    ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(19, "N", "1").data()), PCPGM_OK);
    // 19 is no multiple of 6; it goes at once because it is the last number below 20.
    EXPECT_EQ(sent().size(), 1u);
    ASSERT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK);
}

TEST_F(HqExchange, SubaddressLinesAndNoSecretsInTheLog) {
    LogFile log;
    set_country(16);
    set_text(11151, "8");
    set_text(11149, "AC9182");
    set_text(11150, "ID7364");
    ASSERT_EQ(PcPgmUpdateSettings(ctx), PCPGM_OK);
    ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(1, "Sub", "123", false, "4455", "Pw5566").data()),
              PCPGM_OK);
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(2, "Plain", "456").data()), PCPGM_OK);
    ASSERT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK);
    const auto t = sent();
    ASSERT_GE(t.size(), 1u);
    const std::string batch = t.back();
    // The comparison stops before the password line. The subaddress is right-aligned in 20, and an
    // entry with neither subaddress nor password has DE0 and DM0.
    EXPECT_EQ(batch.substr(0, batch.find("\r\nDP")),
              "DI01\r\nDT123\r\nDNSub\r\nDE1\r\nDM3\r\nDA" + std::string(16, ' ') + "4455");
    EXPECT_NE(batch.find("\r\nDI02\r\nDT456\r\nDNPlain\r\nDE0\r\nDM0" + kEnd), std::string::npos);
    EXPECT_EQ(setting("DI01.DA"), std::string(16, ' ') + "4455");
    const std::string text = log.read(instance.home());
    // Finding the exchange in the log comes first; without it, the missing secrets below would
    // prove nothing.
    EXPECT_NE(text.find("rmd>> DI01"), std::string::npos);
    EXPECT_NE(text.find("DP********************"), std::string::npos);
    EXPECT_NE(text.find("UK***"), std::string::npos);
    // The bare digits are searched for too, so a carrier or id code logged without its letters is
    // also caught.
    for (const char* secret : {"Pw5566", "AC9182", "ID7364", "9182", "7364"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(SvExchange, CountryReadBack) {
    // Reply codes and countries are not a fixed distance apart: 31 gives 30, yet 29 gives 1 and 15
    // gives 16.
    struct Case {
        const char* reply;
        uint16_t rc;
        uint32_t country; // 99: unchanged
    } cases[] = {
        {"KT1\\r\\nST31\\r\\nKNx", PCPGM_OK, 30},
        {"ST29", PCPGM_OK, 1},
        {"ST15", PCPGM_OK, 16},
        {"ST30", PCPGM_OK, 0},
        {"ST32", PCPGM_OK, 31},
        {"ST02", PCPGM_OK, 3},
        {"KT1\\r\\nKN2", PCPGM_EXCHANGE_FAILED, 99}, // no code
        {"KNST12", PCPGM_EXCHANGE_FAILED, 99},       // "ST" inside another value
        {"STx1", PCPGM_EXCHANGE_FAILED, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // 99 is put in both places before each reply, so a failed read-back that touched either
        // one would show.
        dev->set(OVAID_DEV_COUNTRY_CODE, 99);
        ctx->country = 99;
        control(std::string("sd-reply ") + c.reply);
        EXPECT_EQ(PcPgmRetrieveSettings(ctx), c.rc);
        EXPECT_EQ(dev->value(OVAID_DEV_COUNTRY_CODE), c.country);
        EXPECT_EQ(ctx->country, c.country);
    }
}

TEST_F(TaExchange, CountryReadBackThroughTheDataCommands) {
    control("event destination Spain");
    ASSERT_EQ(PcPgmRetrieveSettings(ctx), PCPGM_OK);
    EXPECT_EQ(dev->value(OVAID_DEV_COUNTRY_CODE), 16u);
}

TEST_F(SvExchange, DeviceThatStopsAnsweringMidExchange) {
    set_country(3);
    control("drop");
    EXPECT_EQ(PcPgmUpdateSettings(ctx), PCPGM_EXCHANGE_FAILED);
    EXPECT_TRUE(IsOffline(d()));
    // Marked offline: later exchanges fail at once and change nothing.
    OvDatetime when{2005, 3, 7, 9, 5, 0, 0, 0};
    EXPECT_EQ(PcPgmSetDateTime(ctx, &when), PCPGM_EXCHANGE_FAILED);
    EXPECT_EQ(PcPgmRetrieveSettings(ctx), PCPGM_EXCHANGE_FAILED);
}

TEST_F(TaExchange, DeviceThatStopsAnsweringAfterTheFirstText) {
    set_country(1);
    ASSERT_EQ(PcPgmBeginSpeedDials(ctx), PCPGM_OK);
    ASSERT_EQ(PcPgmSetSpeedDial(ctx, individual(0, "Zero", "1").data()), PCPGM_OK);
    // Number 0 is sent at once, so one exchange has succeeded before the link drops.
    EXPECT_EQ(sent().size(), 1u);
    control("drop now");
    // Number 6 forces a send of its own, which is what meets the dead link; another number would
    // just have waited.
    EXPECT_EQ(PcPgmSetSpeedDial(ctx, individual(6, "Six", "1").data()), PCPGM_EXCHANGE_FAILED);
    EXPECT_TRUE(IsOffline(d()));
    EXPECT_EQ(PcPgmEndSpeedDials(ctx), PCPGM_OK); // nothing waits
    EXPECT_EQ(PcPgmUpdateSettings(ctx), PCPGM_EXCHANGE_FAILED);
}

TEST(SysdataContext, RefusesAForeignContext) {
    EXPECT_EQ(PcPgmUpdateSettings(nullptr), PCPGM_BAD_CONTEXT);
    // The null entry shows that the tag is checked before the entry is read.
    PcPgmContext ctx;
    ctx.tag = 0;
    EXPECT_EQ(PcPgmSetSpeedDial(&ctx, nullptr), PCPGM_BAD_CONTEXT);
    EXPECT_EQ(RmdCommand(&ctx, "KT1", true), PCPGM_BAD_CONTEXT);
}

TEST(SysdataContext, LogCopyMasksSecretLinesOnly) {
    // Each control byte becomes one dot. After UK and DP every character up to the line end is
    // starred, spaces included, so "  12,34" gives seven; the DA line stays readable.
    EXPECT_EQ(MaskedLogText("KT12\r\nUK  12,34\r\nDP secret\r\nDA 12\x0C\x04"),
              "KT12..UK*******..DP*******..DA 12..");
}
