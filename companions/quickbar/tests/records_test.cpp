// The tool records and the preferences in the key store: the byte layout as
// an independent decoder reads it, stored records of every length, values
// off their lists, first-run values and the installation defaults.
#include "quickbar/preferences.h"
#include "quickbar/tool_settings.h"

#include "corekit/byteorder.h"
#include "keystore/keystore.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace {

using namespace orvl::quickbar;
namespace ks = orvl::keystore;

// The records as the Python decoder reads them from the key-store file.
std::map<std::string, std::string> decoded() {
    // The script gets the path of the user part's file, so the tests compare with what reached the
    // file, not with what the C++ code holds in memory.
    const auto r =
        orvltest::run({orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/decode_prefs.py",
                       ks::file_path(ks::Part::User)});
    // This is EXPECT because ASSERT returns without a value and works only in void functions.
    // After a failed run the callers still get a map, perhaps an empty one.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> values;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // The split is at the first '=', so a value may itself hold that sign:
        // "CustomData1.kind=4" gives the key "CustomData1.kind" and the value "4". Lines without
        // one are skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Puts raw bytes under the Data key without passing through EncodeToolSettings, so a test can
// store a record of any length. A failing ASSERT leaves only this helper; the calling test goes
// on.
void store_record(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(ks::set_value(ks::Part::User, std::string(kUserKey) + "\\Data", name,
                            ks::Value::binary(std::string(bytes.begin(), bytes.end()))),
              ks::Status::Ok);
}

// Overwrites four bytes in place, lowest byte first: 9 at offset 0 becomes 09 00 00 00. The
// callers pass a whole encoded record, so at + 4 stays within it.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    orvl::corekit::store_le32(b, at, v);
}

// The bit pattern goes in unchanged, which lets NaN and infinity reach the record; a numeric
// conversion to an integer could not carry them.
void put_float(std::vector<std::uint8_t>& b, std::size_t at, float v) {
    put_u32(b, at, std::bit_cast<std::uint32_t>(v));
}

class RecordsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each has its own instance. The tests that
    // expect first-run values rely on starting with nothing stored.
    orvltest::ScopedInstance instance;
};

TEST_F(RecordsTest, SavedRecordsDecodeFieldByField) {
    TBoxPreferences p;
    p.x = -12;
    p.push_button_action = 2;
    ToolSettings& t = p.tool(kApp1);
    t.enabled = 1;
    t.program = "/opt/paint tools/\"paint\"";
    t.arguments = "-n --title \"x y\"";
    t.file_type = 4;
    t.image_type = 1;
    t.resolution = 6;
    t.paper = 8;
    t.units = kInches;
    t.width = 101.5f;
    t.height = 202.25f;
    t.custom_width = 33.5f;
    t.custom_height = 44.5f;
    // Indexes 0 and 1171 are the two ends of the block, so a shifted or shortened copy would show
    // in the checks below.
    p.tool(kFax).devmode[0] = 0xAB;
    p.tool(kFax).devmode[1171] = 0xCD;
    p.Save();
    // The map is not const because operator[] inserts: a key the decoder did not print reads as an
    // empty string and fails its comparison.
    auto v = decoded();
    EXPECT_EQ(v["Position.X"], "4294967284") << "X is the 32-bit word of -12";
    EXPECT_EQ(v["Preference.PushButtonAction"], "2");
    EXPECT_EQ(v["CustomData1.len"], "1736");
    EXPECT_EQ(v["CustomData1.kind"], "4");
    EXPECT_EQ(v["CustomData1.enabled"], "1");
    EXPECT_EQ(v["CustomData1.program"], t.program);
    EXPECT_EQ(v["CustomData1.arguments"], t.arguments);
    EXPECT_EQ(v["CustomData1.file_type"], "4");
    EXPECT_EQ(v["CustomData1.image_type"], "1");
    EXPECT_EQ(v["CustomData1.resolution"], "6");
    EXPECT_EQ(v["CustomData1.paper"], "8");
    EXPECT_EQ(v["CustomData1.units"], "1");
    EXPECT_EQ(v["CustomData1.width"], "101.5");
    // 202.25 lies exactly between two one-decimal values, and Python's formatting rounds such a
    // tie to the even digit, hence 202.2 and not 202.3.
    EXPECT_EQ(v["CustomData1.height"], "202.2");
    EXPECT_EQ(v["CustomData1.custom_width"], "33.5");
    EXPECT_EQ(v["CustomData1.custom_height"], "44.5");
    // Save writes the records of all tools, including those this test never touched.
    for (const char* name : {"FaxData", "EMailData", "CustomData0", "CustomData2"})
        EXPECT_EQ(v[std::string(name) + ".len"], "1736") << name;
    EXPECT_EQ(v["FaxData.kind"], "1");
    const std::string dm = v["FaxData.devmode"];
    // Two hex digits stand for each byte. This must be an ASSERT: on an empty string dm.size() - 2
    // would wrap round and substr would throw.
    ASSERT_EQ(dm.size(), 2 * kDevModeSize);
    EXPECT_EQ(dm.substr(0, 2), "ab");
    EXPECT_EQ(dm.substr(dm.size() - 2), "cd");
    EXPECT_EQ(dm.substr(2, dm.size() - 4), std::string(dm.size() - 4, '0'));
}

// A stored record is read only as far as it is long, at most 1736 bytes.
TEST_F(RecordsTest, StoredRecordLengths) {
    FirstRunContext c;
    ToolSettings full = FirstRunSettings(kApp0, c);
    full.enabled = 1;
    full.program = "/usr/bin/true";
    full.resolution = 2;
    full.devmode.fill(0x5A);
    std::vector<std::uint8_t> bytes = EncodeToolSettings(full);
    // A field counts only when all its bytes lie within the stored length. The program takes bytes
    // 8 to 267, so 267 bytes are one short; the resolution takes 536 to 539, so it needs a length
    // of 540.
    struct Case {
        std::size_t length;
        bool program, resolution, devmode;
    } cases[] = {
        {0, false, false, false},  {267, false, false, false}, // the program field is not whole
        {539, true, false, false}, // the resolution word lacks its last byte
        {540, true, true, false},  {1735, true, true, false},  {1736, true, true, true},
        {1737, true, true, true},  {100000, true, true, true},
    };
    for (const Case& k : cases) {
        std::vector<std::uint8_t> stored = bytes;
        // Shorter lengths cut the record and longer ones pad it with 0x77, so the cases above 1736
        // show that trailing bytes change nothing.
        stored.resize(k.length, 0x77);
        const ToolSettings base = FirstRunSettings(kApp0, c);
        const ToolSettings s = DecodeToolSettings(stored, base);
        SCOPED_TRACE(k.length);
        EXPECT_EQ(s.kind, std::uint32_t(kApp0));
        // The enabled word ends at byte 7. With length 0 the value comes from base, where this
        // tool is off.
        EXPECT_EQ(s.enabled, k.length >= 8 ? 1u : 0u);
        EXPECT_EQ(s.program, k.program ? full.program : "");
        EXPECT_EQ(s.resolution, k.resolution ? 2u : base.resolution);
        // The block is taken whole or not at all: at length 1735 the byte for index 100 is
        // present, yet the result keeps the 0 from base.
        EXPECT_EQ(s.devmode[100], k.devmode ? 0x5A : 0);
    }
}

TEST_F(RecordsTest, ValuesOffTheirListsTakeFirstRunValues) {
    FirstRunContext c;
    c.us_units = true;
    // The limits depend on the tool. For fax, image type 2 and paper 3 are refused, though both
    // are first-run values of the e-mail tool. The e-mail numbers 5, 3, 7 and 9 are each one past
    // the largest index accepted for kApp2 at the end of this test.
    for (std::uint32_t kind : {std::uint32_t(kFax), std::uint32_t(kEMail)}) {
        const ToolSettings base = FirstRunSettings(kind, c);
        std::vector<std::uint8_t> b = EncodeToolSettings(base);
        put_u32(b, 0, 9);                      // kind of another tool
        put_u32(b, 528, 5);                    // file type
        put_u32(b, 532, kind == kFax ? 2 : 3); // image type (fax has no colour)
        put_u32(b, 536, kind == kFax ? 2 : 7); // resolution
        put_u32(b, 540, kind == kFax ? 3 : 9); // paper
        put_u32(b, 544, 2);                    // units
        put_float(b, 548, std::numeric_limits<float>::quiet_NaN());
        put_float(b, 552, std::numeric_limits<float>::infinity());
        put_float(b, 556, 1e30f);                       // finite: kept (the sheet clamps)
        std::fill(b.begin() + 8, b.begin() + 268, 'x'); // a program without terminator
        const ToolSettings s = DecodeToolSettings(b, base);
        SCOPED_TRACE(kind);
        // The stored 9 does not win; the result keeps the kind of the tool being read.
        EXPECT_EQ(s.kind, kind);
        EXPECT_EQ(s.file_type, base.file_type);
        EXPECT_EQ(s.image_type, base.image_type);
        EXPECT_EQ(s.resolution, base.resolution);
        EXPECT_EQ(s.paper, base.paper);
        EXPECT_EQ(s.units, base.units);
        // Width and height fall back one field at a time, so the finite custom width next to them
        // survives.
        EXPECT_FLOAT_EQ(s.width, base.width);
        EXPECT_FLOAT_EQ(s.height, base.height);
        EXPECT_EQ(s.custom_width, 1e30f);
        // All 260 bytes of the field are 'x', and the result is empty rather than a text cut short
        // or running on into the arguments.
        EXPECT_EQ(s.program, "");
    }
    // The largest index of each list is taken.
    const ToolSettings base = FirstRunSettings(kApp2, c);
    std::vector<std::uint8_t> b = EncodeToolSettings(base);
    put_u32(b, 528, 4);
    put_u32(b, 532, 2);
    put_u32(b, 536, 6);
    put_u32(b, 540, 8);
    const ToolSettings s = DecodeToolSettings(b, base);
    EXPECT_EQ(s.file_type, 4u);
    EXPECT_EQ(s.image_type, 2u);
    EXPECT_EQ(s.resolution, 6u);
    EXPECT_EQ(s.paper, 8u);
}

TEST_F(RecordsTest, FirstRunValuesFollowTheMeasurementSystem) {
    FirstRunContext us;
    us.us_units = true;
    us.mail = true;
    us.image_program = "/usr/bin/stubpaint";
    TBoxPreferences p;
    p.Load(us);
    const ToolSettings& fax = p.tool(kFax);
    EXPECT_EQ(fax.enabled, 1u);
    EXPECT_EQ(fax.units, std::uint32_t(kInches));
    EXPECT_EQ(fax.paper, 1u) << "Letter";
    EXPECT_EQ(fax.resolution, 0u);
    EXPECT_EQ(fax.image_type, 0u);
    // Sizes are in millimetres even when the units are inches: 8.5 x 25.4 = 215.9 and 11 x 25.4 =
    // 279.4.
    EXPECT_FLOAT_EQ(fax.width, 215.9f);
    EXPECT_FLOAT_EQ(fax.height, 279.4f);
    const ToolSettings& mail = p.tool(kEMail);
    EXPECT_EQ(mail.enabled, 1u);
    EXPECT_EQ(mail.file_type, 2u);
    EXPECT_EQ(mail.image_type, 2u);
    EXPECT_EQ(mail.resolution, 0u);
    EXPECT_EQ(mail.paper, 3u);
    EXPECT_EQ(p.tool(kApp1).program, "/usr/bin/stubpaint");
    // The tool is on because the context names an image program; the metric context below names
    // none and leaves it off.
    EXPECT_EQ(p.tool(kApp1).enabled, 1u);
    EXPECT_EQ(p.tool(kApp0).enabled, 0u);
    EXPECT_EQ(p.tool(kApp0).resolution, 4u);
    EXPECT_EQ(p.tool(kApp2).paper, 3u);
    EXPECT_EQ(p.push_button_action, 4u);
    EXPECT_EQ(p.show_window, 1u);

    FirstRunContext metric;
    metric.fax_printer = false;
    TBoxPreferences m;
    // This Load still yields first-run values, so the Load into p above left no records behind.
    m.Load(metric);
    EXPECT_EQ(m.tool(kFax).enabled, 0u);
    EXPECT_EQ(m.tool(kFax).paper, 0u);
    EXPECT_EQ(m.tool(kFax).units, std::uint32_t(kMillimetres));
    EXPECT_FLOAT_EQ(m.tool(kFax).width, 210.0f);
    EXPECT_FLOAT_EQ(m.tool(kEMail).height, 297.0f);
    EXPECT_EQ(m.tool(kEMail).enabled, 0u);
    EXPECT_EQ(m.tool(kApp1).enabled, 0u) << "no image program";
    EXPECT_EQ(m.tool(kApp1).program, "");
}

TEST_F(RecordsTest, InstallationDefaultsFillOnlyRecordsNeverStored) {
    const std::string path = "/opt/scan text/ocr";
    ks::set_value(ks::Part::Machine, kInstallKey, "ScanTextPath", ks::Value::string(path));
    ks::set_value(ks::Part::Machine, kInstallKey, "ScanTextImageType", ks::Value::num(1));
    ks::set_value(ks::Part::Machine, kInstallKey, "ScanTextImageResolution", ks::Value::num(6));
    ks::set_value(ks::Part::Machine, kInstallKey, "ScanTextPaperSize", ks::Value::num(99));
    ks::set_value(ks::Part::Machine, kInstallKey, "CustomPath",
                  ks::Value::string(std::string(300, 'c')));
    ks::set_value(ks::Part::Machine, kInstallKey, "CustomImageType", ks::Value::num(0));
    FirstRunContext c;
    TBoxPreferences p;
    p.Load(c);
    // An accepted installation path also switches the tool on; kApp2, whose path is refused, stays
    // off.
    EXPECT_EQ(p.tool(kApp0).enabled, 1u);
    EXPECT_EQ(p.tool(kApp0).program, path);
    EXPECT_EQ(p.tool(kApp0).image_type, 1u);
    EXPECT_EQ(p.tool(kApp0).resolution, 6u);
    EXPECT_EQ(p.tool(kApp0).paper, 0u) << "a paper off the list is not taken";
    // A 300-byte path is refused whole; the other values still apply.
    EXPECT_EQ(p.tool(kApp2).program, "");
    EXPECT_EQ(p.tool(kApp2).enabled, 0u);
    EXPECT_EQ(p.tool(kApp2).image_type, 0u);
    // The user changes tool 0; a later start keeps the change.
    p.tool(kApp0).enabled = 0;
    p.tool(kApp0).program = "/usr/bin/other";
    p.tool(kApp0).resolution = 3;
    p.Save();
    TBoxPreferences again;
    // The installation values are still in the machine part, but the stored record now takes
    // precedence: resolution 3 is read, not 6.
    again.Load(c);
    EXPECT_EQ(again.tool(kApp0).enabled, 0u);
    EXPECT_EQ(again.tool(kApp0).program, "/usr/bin/other");
    EXPECT_EQ(again.tool(kApp0).resolution, 3u);
    EXPECT_EQ(decoded()["CustomData0.program"], "/usr/bin/other");
}

TEST_F(RecordsTest, StoredValuesAndTheirLimits) {
    const std::string pref = std::string(kUserKey) + "\\Preference";
    ks::set_value(ks::Part::User, pref, "PushButtonAction", ks::Value::num(6));
    ks::set_value(ks::Part::User, pref, "LastPage", ks::Value::num(7));
    ks::set_value(ks::Part::User, pref, "SmallButtons", ks::Value::num(1));
    ks::set_value(ks::Part::User, std::string(kUserKey) + "\\Position", "ShowWindow",
                  ks::Value::num(0));
    // The record exists but holds no bytes, which is a different case from a record that was never
    // stored.
    store_record("EMailData", {});
    TBoxPreferences p;
    FirstRunContext c;
    // With mail set, the first-run value of enabled is 1, so the check below can tell a kept value
    // from a zeroed one.
    c.mail = true;
    p.Load(c);
    // The stored 6 and 7 are out of range and give way to the defaults 4 and 0, while the valid
    // values beside them are taken.
    EXPECT_EQ(p.push_button_action, 4u);
    EXPECT_EQ(p.last_page, 0u);
    EXPECT_EQ(p.small_buttons, 1u);
    EXPECT_EQ(p.show_window, 0u);
    // An empty stored record keeps every first-run value.
    EXPECT_EQ(p.tool(kEMail).enabled, 1u);
    EXPECT_EQ(p.tool(kEMail).file_type, 2u);
    // Save writes the full length whatever length was read, so the empty record grows to 1736
    // bytes.
    p.Save();
    EXPECT_EQ(decoded()["EMailData.len"], "1736");
}

TEST_F(RecordsTest, PathFieldLimit) {
    // The field has 260 bytes and one is for the terminator, which leaves 259 for the text.
    EXPECT_TRUE(FitsPathField(std::string(259, 'a')));
    EXPECT_FALSE(FitsPathField(std::string(260, 'a')));
    // The length 3 is passed because the constructor would otherwise stop at the zero byte and
    // test only "a". An inner zero is refused since it would end the text early when read back.
    EXPECT_FALSE(FitsPathField(std::string("a\0b", 3)));
}

} // namespace
