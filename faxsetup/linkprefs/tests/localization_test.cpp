// Country names, localization keys and dialog variants read from ovlocal.ini
// and the device's country code on the real server.
#include "setup_fixture.h"

#include <QMessageBox>

#include <fstream>
#include <sstream>

using namespace orvl::linkprefs;
using setuptest::SetupTest;

namespace {

// Checks how a country's settings are gathered and which dialog numbers follow from them. A test
// first sets the country code in device item 6010 and writes the ini files, then calls
// LoadLocalization(device), and only then reads the result through loc(). The variant functions
// depend on nothing but a Localization, so one test fills that struct by hand, without file or
// load. The shipped country file goes through the same path as the small files written here.
class LocalizationTest : public SetupTest {};

TEST_F(LocalizationTest, CountryCodesPickTheirSection) {
    struct Case {
        std::uint32_t code;
        const char* name;
    } cases[] = {{0, "Japan"},   {1, "USA"},   {4, "UK"},       {16, "Spain"},
                 {25, "German"}, {31, "Asia"}, {32, "Default"}, {1000, "Default"}};
    for (const Case& c : cases) {
        set_u32(6010, c.code);
        EXPECT_EQ(GetCountryName(device), c.name) << c.code;
    }
    // The fixture created no device under this id, so there is no code to read and the name falls
    // back.
    EXPECT_EQ(GetCountryName(device + 999), "Default");
}

TEST_F(LocalizationTest, KeysByWidthAndFallback) {
    write_local_ini("[German]\nUS_DialSpeed_DSP=256\nTD_DispFaxNum_DSP=256\n"
                    "UN_RedialTimes_DEF=0\nUM_TxReport_DEF=abc\nUN_RedialIntvl_DEF=-1\n"
                    "US_LineType_DEF=\n"
                    "[Default]\nUN_RedialTimes_DEF=5\nUS_LineType_DEF=1\nUM_RxReport_DEF=2\n");
    // Code 25 selects [German], as in the table of the test above; SetUp had left the device at 1,
    // the USA.
    set_u32(6010, 25);
    ASSERT_TRUE(LoadLocalization(device));
    const Localization& l = loc();
    EXPECT_EQ(l.country, "German");
    // The stored width decides the result: 256 is 0x100, whose low byte is 0, while the integer
    // key keeps 256. In the same way -1 cut to 16 bits is 65535.
    struct Case {
        const char* key;
        int want;
    } cases[] = {
        {"US_DialSpeed_DSP", 0},       // a byte
        {"TD_DispFaxNum_DSP", 256},    // an integer
        {"UN_RedialTimes_DEF", 0},     // 0 in the country beats [Default]
        {"UM_TxReport_DEF", 0},        // not a number
        {"UN_RedialIntvl_DEF", 65535}, // u16
        {"US_LineType_DEF", 1},        // empty: [Default]
        {"UM_RxReport_DEF", 2},        // missing: [Default]
        {"UM_DispLanguage_DSP", 1},    // missing everywhere: its built-in 1
        {"UM_RKey_DSP", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(l[c.key], c.want) << c.key;
    // The file has no line for a PBX prefix; the built-in value is one space, not an empty string.
    EXPECT_EQ(l.pbx_prefix, " ");
}

TEST_F(LocalizationTest, CountsBeyondTheFieldsAreCut) {
    write_local_ini("[USA]\nUM_DispLanguage_OPT_CNT=15\nUM_RKeyPBX_OPT_CNT=200\n");
    WrtProfileString("Common", "Max One Touch Dial", "200");
    WrtProfileString("Common", "Max Coded Dial", "200");
    ASSERT_TRUE(LoadLocalization(device));
    // Values above a limit are lowered to it, not refused: 15 becomes 14 and 200 becomes 3. The
    // dial limits fit a number of seven bits, with one-touch entries counted 1 to 127 and coded
    // ones 0 to 127.
    EXPECT_EQ(loc()["UM_DispLanguage_OPT_CNT"], 14);
    EXPECT_EQ(loc()["UM_RKeyPBX_OPT_CNT"], 3);
    EXPECT_EQ(loc().one_touch, 127);
    EXPECT_EQ(loc().coded, 128);
}

TEST_F(LocalizationTest, UnknownCountryWarnsUnlessThePortIsNone) {
    set_u32(6010, 32);
    answer({{"105", [](QDialog* d) { d->accept(); }}});
    EXPECT_FALSE(LoadLocalization(device));
    EXPECT_EQ(seen, std::vector<std::string>{"105"});
    // For this country no sheet is run and the result is 2, where a sheet that was shown and
    // closed gives 1.
    EXPECT_EQ(OVSetupOptions(device, 0), 2u);
    seen.clear();
    // The device still holds code 32, so the country now comes from the debug file. Its spelling
    // matters for the variant: "Spain" gives 136, but "spain" loads and gets 132, the same as
    // German.
    for (const auto& [file_country, variant] :
         std::vector<std::pair<std::string, int>>{{"spain", 132},
                                                  {"Spain", 136},
                                                  {"usa", 125},
                                                  {"UK", 135},
                                                  {"Japan", 125},
                                                  {"German", 132}}) {
        write_debug_ini("[setup]\nPort=none\nCountry=" + file_country + "\n");
        ASSERT_TRUE(LoadLocalization(device)) << file_country;
        EXPECT_EQ(advanced_send_variant(loc()), variant) << file_country;
    }
    write_debug_ini("[setup]\nPort=NONE\nCountry=usa\n");
    ASSERT_TRUE(LoadLocalization(device));
    // 165 and 164 are the numbers that the USA with model L has in the table of the next test.
    EXPECT_EQ(receive_page_variant(loc()), 165);
    EXPECT_EQ(advanced_receive_variant(loc()), 164);
    EXPECT_TRUE(seen.empty());
}

TEST_F(LocalizationTest, VariantsByCountryAndModel) {
    // Models P and q of the USA share all three dialogs and differ only in has_33600. The advanced
    // send number follows the country alone: 125 for each USA row, whatever the model.
    struct Case {
        const char* country;
        const char* model;
        int page, adv_recv, adv_send;
        bool fast;
    } cases[] = {
        {"USA", "P", 168, 128, 125, true},     {"USA", "q", 168, 128, 125, false},
        {"USA", "H", 142, 164, 125, false},    {"USA", "L", 165, 164, 125, true},
        {"German", "H", 162, 131, 132, false}, {"German", "", 130, 131, 132, false},
        {"Spain", "P", 130, 131, 136, true},   {"UK", "", 130, 131, 135, false},
        {"Japan", "", 130, 131, 125, false},
    };
    for (const Case& c : cases) {
        Localization l;
        l.country = c.country;
        l.model = c.model;
        EXPECT_EQ(receive_page_variant(l), c.page) << c.country << c.model;
        EXPECT_EQ(advanced_receive_variant(l), c.adv_recv) << c.country << c.model;
        EXPECT_EQ(advanced_send_variant(l), c.adv_send) << c.country << c.model;
        EXPECT_EQ(has_33600(l), c.fast) << c.country << c.model;
    }
}

TEST_F(LocalizationTest, GarbledOrMissingFileGivesBuiltInDefaults) {
    // The second text has an unclosed section header and a key without an equals sign, so neither
    // yields a value. The load still succeeds because the country comes from the device, not from
    // this file.
    for (const char* text : {"", "\x01\x02garbage[[[\n=\n[USA\nUN_RedialTimes_DEF\n"}) {
        write_local_ini(text);
        ASSERT_TRUE(LoadLocalization(device));
        EXPECT_EQ(loc()["UN_RedialTimes_DEF"], 0);
        EXPECT_EQ(loc()["UM_DispLanguage_DSP"], 1);
    }
}

TEST_F(LocalizationTest, SmallEntryPoints) {
    std::uint32_t listed = 0;
    const bool found = DsaGetDeviceID(&listed) == 0;
    EXPECT_EQ(OVGetDeviceID(), found ? listed : 34u);
    EXPECT_EQ(OVTelFlag(device), 0u);
    std::uint8_t one = 1;
    ASSERT_EQ(DsaSetDeviceData(device, 11010, 0, 1, 1, &one), 0);
    EXPECT_EQ(OVTelFlag(device), 1u);
    // Filled with x so that the empty string expected below proves that the call wrote a
    // terminator even when it reports failure. The array is one byte longer than the length
    // passed.
    char prefix[33] = "xxxxxxxx";
    EXPECT_NE(OVGetPrefix(device, prefix, 32), 0u);
    EXPECT_STREQ(prefix, "");
    // The item is written with its full length of 32, so the array must be that long; the rest of
    // it is zero.
    char nine[32] = "9";
    ASSERT_EQ(DsaSetDeviceData(device, 11006, 0, 4, 32, nine), 0);
    EXPECT_EQ(OVGetPrefix(device, prefix, 32), 0u);
    EXPECT_STREQ(prefix, "9");
    // With item 1045 at 0 the device no longer counts, and the id falls back to 34.
    set_u32(1045, 0);
    EXPECT_EQ(OVGetDeviceID(), 34u);
    // With the debug port "NONE" the id is the one the server gave.
    write_debug_ini("[setup]\nPort=None\n");
    EXPECT_EQ(OVGetDeviceID(), listed);
}

} // namespace

namespace {

// The shipped country data agrees with the dialog variants: no R-key for the
// USA and Japan (variant 125), the E-key for Spain only (136), the M-key for
// the UK only (135), ring patterns only where the dialog has their table.
TEST_F(LocalizationTest, ShippedCountryDataAgreesWithTheVariants) {
    std::ifstream in(orvltest::source_dir() + "/packaging/faxsetup/ovlocal.ini");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    write_local_ini(text.str());
    for (std::uint32_t code = 0; code < kCountryCount; ++code) {
        set_u32(6010, code);
        ASSERT_TRUE(LoadLocalization(device)) << code;
        const Localization& l = loc();
        SCOPED_TRACE(l.country);
        const int variant = advanced_send_variant(l);
        // The flags are compared as zero or not zero, so that a file value other than 1 still
        // counts as shown.
        EXPECT_EQ(l["UM_RKey_DSP"] != 0, variant != 125);
        EXPECT_EQ(l["UM_EKey_DSP"] != 0, variant == 136);
        EXPECT_EQ(l["UM_MKey_DSP"] != 0, variant == 135);
        EXPECT_EQ(variant == 135, code == 4);
        EXPECT_EQ(variant == 136, code == 16);
        // Tested in one direction only: a dialog that has the table may belong to a country that
        // leaves ring patterns off.
        if (l["UM_DRPD_DSP"])
            EXPECT_NE(advanced_receive_variant(l), 131);
        EXPECT_LE(l["UM_DispLanguage_OPT_CNT"], 14);
        // A minimum above the maximum would leave the redial list with its "None" row alone.
        EXPECT_GE(l["UN_RedialTimes_RNG_MAX"], l["UN_RedialTimes_RNG_MIN"]);
    }
}

} // namespace
