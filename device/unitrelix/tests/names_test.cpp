// Name texts, code conversions, the Relix failure mapping, dial strings and
// the character conversions to and from the device.
#include "fixtures.h"

#include "keystore/keystore.h"

#include <cstring>

using namespace unitrelix_test;

namespace {

// Checks the lookup, conversion and text routines by comparing results with fixed values. The
// first tests call them directly; model identification also depends on stored profile entries, and
// the text and dial tests on the device's country code and the machine's code page. Those settings
// stay in force until the next change within a test, so the order of the steps matters. This
// helper copies the text into a string before its local buffer goes away.
std::string name(const char* (*f)(uint32_t, char*), uint32_t code) {
    char out[NAME_TEXT_SIZE];
    return f(code, out);
}

} // namespace

TEST(Names, KnownAndUnknownCodes) {
    EXPECT_EQ(name(DescribeResult, 27), "MFDERR_DEVICE_OFF_LINE");
    // A code without a name comes back as its family's prefix and the number, decimal here and
    // hexadecimal for most other families.
    EXPECT_EQ(name(DescribeResult, 47), "MFDERR 47");
    EXPECT_EQ(name(DescribeFunction, 0x200), "DEV_FUNC_DW_PRINT");
    EXPECT_EQ(name(DescribeFunction, 0x2), "DEV_FUNC 0x2");
    EXPECT_EQ(name(DescribeResolution, 0x400), "DEV_RES_7_LPMM");
    // With the top bit set, the rest of the code is the dpi itself: 0x80000000 + 150 reads as 150
    // DPI.
    EXPECT_EQ(name(DescribeResolution, 0x80000000 + 150), "DEV_RES 150 DPI");
    EXPECT_EQ(name(DescribeResolution, 0x1000), "DEV_RES 0x1000");
    EXPECT_EQ(name(ResolutionDisplayText, 0x200), "3.35 lines/mm");
    EXPECT_EQ(name(ResolutionDisplayText, 0x8), "300 dpi");
    EXPECT_EQ(name(ResolutionDisplayText, 0x80000000 + 150), "150 dpi");
    EXPECT_EQ(name(DescribeColorType, 0x10), "JPEG/L*a*b");
    EXPECT_EQ(name(DescribeColorType, 0x40), "DEV_COLORTYPE 0x40.");
    EXPECT_EQ(name(DescribeDataFormat, 0x400000), "DEV_DFMT_JPEG_LAB_UNFIXED");
    EXPECT_EQ(name(DescribeDataFormat, 0x8000), "DEV_DFMT 0x8000");
    EXPECT_EQ(name(DescribeInk, 10), "INK_CARTRIDGE_MULTIDROP_BLACK");
    EXPECT_EQ(name(DescribeInk, 9), "INK_CARTRIDGE 0x9");
    EXPECT_EQ(name(DescribeSheetFeeder, 4), "SHEET_FEEDER 0x4");
    EXPECT_EQ(name(DescribeAdf, 5), "ADF_DOOR_OPEN");
    EXPECT_EQ(name(DescribeReceiveMode, 2), "Print&Memory");
    EXPECT_EQ(name(DescribeReceiveMode, 3), "ARECVMODE 3");
    EXPECT_EQ(name(DescribeReceiveSetting, 0), "Memory");
    EXPECT_EQ(name(DescribeReceiveSetting, 7), "RSC_xxx_MODE 7");
}

TEST(Conversions, Resolutions) {
    struct Case {
        uint32_t code;
        uint16_t word;
        uint32_t dpi;
    } cases[] = {{0x1, 0x1064, 100},  {0x2, 0x10C8, 200},  {0x4, 0x10F0, 240},  {0x8, 0x112C, 300},
                 {0x10, 0x1168, 360}, {0x20, 0x1190, 400}, {0x40, 0x1258, 600}, {0x80, 0x2008, 0},
                 {0x100, 0x2010, 0},  {0x200, 0x4001, 0},  {0x400, 0x4002, 0},  {0x800, 0x4004, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CvtRes2RelixRes(c.code), c.word) << c.code;
        EXPECT_EQ(CvtRelixRes2Res(c.word), c.code) << c.word;
        if (c.dpi) {
            EXPECT_EQ(CvtRes2Dpi(c.code), c.dpi);
            EXPECT_EQ(CvtDpi2Res(c.dpi), c.code);
            EXPECT_EQ(CvtRes2RelixRes(0x80000000 + c.dpi), c.word);
        }
    }
    // 150 dpi has no device word, so the result is 0. The reverse lookup of 0x1096, which would be
    // 0x1000 + 150, gives 0 as well.
    EXPECT_EQ(CvtRes2RelixRes(0x80000000 + 150), 0);
    EXPECT_EQ(CvtRes2RelixRes(0x1000), 0);
    EXPECT_EQ(CvtRelixRes2Res(0x1096), 0u);
    EXPECT_EQ(CvtRes2Dpi(0x80), 0u); // no dpi for dots per millimetre
    EXPECT_EQ(CvtRes2Dpi(0x80000000 + 150), 150u);
    // A dpi without a code of its own is returned in the top-bit form instead of failing.
    EXPECT_EQ(CvtDpi2Res(150), 0x80000000u + 150);
    // Fax lines and dots.
    EXPECT_EQ(CvtFaxHorzRes(0x2), 0x2008);
    // Fax swaps some dpi codes for per-millimetre words: 0x20 gives 0x2010 here but 0x1190 in the
    // table above. Code 0x8 keeps its ordinary word.
    EXPECT_EQ(CvtFaxHorzRes(0x20), 0x2010);
    EXPECT_EQ(CvtFaxHorzRes(0x8), 0x112C);
    EXPECT_EQ(CvtFaxVertRes(0x1), 0x4001);
    EXPECT_EQ(CvtFaxVertRes(0x2), 0x4002);
    EXPECT_EQ(CvtFaxVertRes(0x20), 0x4004);
}

TEST(Conversions, ColoursPrintAndScan) {
    EXPECT_EQ(CvtColorType2ActFmt(0x1), 0x1000);
    EXPECT_EQ(CvtColorType2ActFmt(0x4), 0x8100);
    EXPECT_EQ(CvtColorType2ActFmt(0x10), 0x501);
    EXPECT_EQ(CvtColorType2ActFmt(0x20), 0x502);
    EXPECT_EQ(CvtColorType2ActFmt(0x40), 0);
    EXPECT_EQ(CvtActFmt2ColorType(0x511), 0x10u);
    // The two directions are not inverses: 0x20 converts to 0x502, but 0x502 converts back to 0x8.
    // Likewise 0x4 gives 0x8100, which has no way back and yields 0.
    EXPECT_EQ(CvtActFmt2ColorType(0x502), 0x8u);
    EXPECT_EQ(CvtActFmt2ColorType(0x1000), 0x1u);
    EXPECT_EQ(CvtActFmt2ColorType(0x8100), 0u);
    EXPECT_EQ(ColorTypeBitsPerPixel(0x20), 8u);
    EXPECT_EQ(ColorTypeBitsPerPixel(0x4), 24u);
    EXPECT_EQ(ColorTypeBitsPerPixel(0x40), 1u);
    // The same colour type has different format codes for sending and for the general fax
    // conversion, so the two functions are not interchangeable.
    EXPECT_EQ(CvtColorType2TxFaxFormat(0x10), 0x100000u);
    EXPECT_EQ(CvtColorType2FaxFormat(0x10), 0x400000u);
    EXPECT_EQ(CvtColorType2FaxFormat(0x1), 16u);
    EXPECT_EQ(CvtColorType2TxFaxFormat(0x2), 0u);

    EXPECT_EQ(CvtPrintQuality(1), 0x80);
    EXPECT_EQ(CvtPrintQuality(2), 0x7F);
    EXPECT_EQ(CvtPrintQuality(3), 0);
    EXPECT_EQ(CvtPaperSource(17, 2), 2);
    // The first argument changes the mapping: source 3 gives 1 with 17 but 2 with 15.
    EXPECT_EQ(CvtPaperSource(17, 3), 1);
    EXPECT_EQ(CvtPaperSource(17, 1), 0);
    EXPECT_EQ(CvtPaperSource(15, 1), 2);
    EXPECT_EQ(CvtPaperSource(15, 3), 2);
    EXPECT_EQ(CvtPaperSource(15, 2), 1);
    EXPECT_EQ(CvtPaperSize(0x80), 0x1011);
    EXPECT_EQ(CvtPaperSize(0x800), 0x48);
    EXPECT_EQ(CvtPaperSize(0x3), 0x8000);

    EXPECT_EQ(CvtColorType2ImageMode(0x1, false), 1);
    EXPECT_EQ(CvtColorType2ImageMode(0x1, true), 2);
    EXPECT_EQ(CvtColorType2ImageMode(0x20, false), 4);
    EXPECT_EQ(CvtColorType2ImageMode(0x8, false), 8);
    EXPECT_EQ(CvtColorType2ImageMode(0x10, false), 1);
    EXPECT_EQ(Ta1DensityCurve(1), 1);
    EXPECT_EQ(Ta1DensityCurve(0x20), 255);
    EXPECT_EQ(Ta1DensityCurve(3), 0);
    // Only the low byte is kept: 327 - 256 = 71.
    EXPECT_EQ(OffsetByte(200), uint8_t(327 & 0xFF));
    EXPECT_EQ(LevelByte(0x1FF), 0xFF);
    // The widths agree with 216 mm rounded up to whole dots: 216 / 25.4 * 300 = 2551.2, hence
    // 2552. The length below is 1000 mm, 23622 dots at 600 dpi.
    EXPECT_EQ(ScannableWidth(300), 2552u);
    EXPECT_EQ(ScannableWidth(200), 1701u);
    EXPECT_EQ(ScannableLength(600), 23622u);
}

TEST(Conversions, RelixFailureMapping) {
    struct Case {
        uint16_t relix;
        uint16_t mfd;
    } cases[] = {{0, 0},   {1, 2},   {2, 4},   {3, 5},   {4, 6},   {5, 8},   {37, 8},  {22, 29},
                 {25, 29}, {24, 28}, {26, 35}, {28, 30}, {31, 30}, {29, 32}, {48, 32}, {32, 31},
                 {33, 33}, {35, 33}, {34, 46}, {39, 10}, {46, 10}, {47, 20}, {49, 49}, {50, 50},
                 {51, 51}, {41, 9},  {7, 9},   {8, 9},   {43, 9},  {200, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(MapRelixFailure(c.relix, "RelixTest"), c.mfd) << c.relix;
}

TEST(Conversions, CopyOut) {
    uint32_t v = 0x01020304, out = 0;
    uint16_t len = 0;
    // On overflow the length still reports the 4 bytes needed while the output stays untouched, so
    // a caller can retry with a larger buffer. The length pointer may be null, the output pointer
    // may not.
    EXPECT_EQ(CopyOut(&out, 2, &len, &v, 4), MFDERR_STAT_OVERFLOW);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(CopyOut(nullptr, 4, &len, &v, 4), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(CopyOut(&out, 4, nullptr, &v, 4), MFD_OK);
    EXPECT_EQ(out, v);
}

TEST(TextHelpers, SizesDurationsAndCopies) {
    EXPECT_EQ(SizeText(1000), "1000 bytes");
    // 1500 = 1024 + 476. For larger sizes the small remainder is dropped, as with the 5 bytes over
    // 20 kb below.
    EXPECT_EQ(SizeText(1500), "1 kb 476 bytes");
    EXPECT_EQ(SizeText(2048), "2 kb");
    EXPECT_EQ(SizeText(20 * 1024 + 5), "20 kb");
    EXPECT_EQ(SizeText(0x100000), "1 Mb");
    EXPECT_EQ(SizeText(0x180000), "1 Mb 512 kb");
    EXPECT_EQ(DurationText(0), "0s");
    EXPECT_EQ(DurationText(1234), "1.234s");
    EXPECT_EQ(DurationText(12345), "12s");
    EXPECT_EQ(DurationText(125000), "2m05s");
    char out[8];
    // The NUL is skipped, other unprintable bytes become dots, and output stops at seven
    // characters plus the terminator. The literal is split because b and d are hex digits and
    // would otherwise join the escapes before them.
    PrintableCopy("a\x01"
                  "b\0c\x7f"
                  "defghij",
                  12, out, sizeof out);
    EXPECT_STREQ(out, "a.bc.de");
    char capped[4] = {'x', 'x', 'x', 'x'};
    CopyCapped(capped, "abcdef", sizeof capped, 6);
    EXPECT_STREQ(capped, "abc");
    char trimmed[16];
    TrimSpaces("  a b  ", trimmed);
    EXPECT_STREQ(trimmed, "a b");
    char dial[] = "+49 (0)30-1234 x5";
    KeepDialCharacters(dial);
    EXPECT_STREQ(dial, "+49 0301234 5");
}

TEST(DeviceId, FieldsAndBogusLengths) {
    // Builds an id with its two-byte length in front, high byte first; the length counts those two
    // bytes too. A delta makes it disagree with the real size.
    auto id = [](const std::string& text, int delta = 0) {
        std::string s(2, '\0');
        s += text;
        const size_t n = s.size() + delta;
        s[0] = char(n >> 8);
        s[1] = char(n & 0xFF);
        return s;
    };
    const std::string a = id("MFG:Vantor;MDL:XD-RM;CMD:RELIX,Orvella;DES:Vantor XD-RM fax");
    std::string v;
    EXPECT_TRUE(DeviceIdField(a.data(), a.size(), "mdl", &v));
    EXPECT_EQ(v, "XD-RM");
    EXPECT_TRUE(DeviceIdField(a.data(), a.size(), "DES", &v));
    EXPECT_EQ(v, "Vantor XD-RM fax"); // runs to the end of the length
    EXPECT_FALSE(DeviceIdField(a.data(), a.size(), "DESCRIPTION", &v));
    EXPECT_FALSE(DeviceIdField(a.data(), a.size(), "RELIX", &v)); // not at a field start
    // The length cuts the text.
    const std::string cut = id("MFG:Vantor;MDL:XD-RM;", -5);
    EXPECT_TRUE(DeviceIdField(cut.data(), cut.size(), "MDL", &v));
    EXPECT_EQ(v, "X");
    // A length beyond the bytes held is read no further than they go; a
    // length below its own two bytes holds nothing.
    std::string longer = id("MFG:Vantor;MDL:XD-RM;");
    longer[0] = char(0x7F);
    EXPECT_TRUE(DeviceIdField(longer.data(), longer.size(), "MDL", &v));
    EXPECT_EQ(v, "XD-RM");
    std::string tiny = id("MFG:Vantor;");
    tiny[0] = 0;
    tiny[1] = 1;
    EXPECT_FALSE(DeviceIdField(tiny.data(), tiny.size(), "MFG", &v));

    // Identification compares the device's id with the one stored in the profile, so it needs an
    // instance to hold the entries; the field lookups above do not.
    orvltest::ScopedInstance instance;
    install_profile("XD-RM", "H");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_XD_RM);
    EXPECT_EQ(IdentifyDevice(longer.data(), longer.size(), &v), RELIX_MODEL_REJECTED);
    EXPECT_EQ(IdentifyDevice(tiny.data(), tiny.size(), &v), RELIX_MODEL_REJECTED);
    // Only the first letter counts, in either case, so "h2" works like "H".
    WrtProfileString("Common", "Model ID", "h2");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_XD_RM);
    WrtProfileString("Common", "Model ID", "Z");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_REJECTED);
    install_profile("XD-SV1", "L");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_REJECTED); // wrong model
    WrtProfileString("setup", "Device ID", "MANUFACTURER:vantor;MODEL:xd-rm;");
    // The long key names and lower case still match the device's id. The result follows the stored
    // letter, L, and not the model name in the id.
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_XD_SV1);
    WrtProfileString("setup", "Device ID", "MFG:Other;MDL:XD-RM;");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_REJECTED); // wrong maker
    WrtProfileString("setup", "Device ID", "MFG:Vantor;");
    EXPECT_EQ(IdentifyDevice(a.data(), a.size(), &v), RELIX_MODEL_REJECTED); // no stored model
}

class Texts : public ::testing::Test {
protected:
    // Declared before the device, so it is set up first and torn down last.
    orvltest::ScopedInstance instance;
    BareDevice dev;
    void country(uint32_t c) { dev.set(OVAID_DEV_COUNTRY_CODE, c); }
    void acp(const std::string& cp) {
        // The code page is looked up again on each use, so a new value takes effect at once.
        ASSERT_EQ(orvl::keystore::set_value(orvl::keystore::Part::Machine,
                                            "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                            "ACP", orvl::keystore::Value::string(cp)),
                  orvl::keystore::Status::Ok);
    }
    std::string to_device(const std::string& utf8) {
        std::vector<char> buf(utf8.begin(), utf8.end());
        buf.push_back(0);
        // The Z bytes after the terminator would show up in the result if the in-place conversion
        // lost the terminator.
        buf.resize(buf.size() + 4, 'Z');
        ConvertTextForDevice(dev.get(), buf.data(), buf.size());
        return buf.data();
    }
    std::string from_device(const std::string& bytes) {
        char out[128];
        ConvertTextFromDevice(dev.get(), out, sizeof out, bytes.c_str(), bytes.size() + 1);
        return out;
    }
};

TEST_F(Texts, MullerReachesTheDeviceByCountryAndCodePage) {
    const std::string muller = "M\xC3\xBCller"; // UTF-8
    EXPECT_EQ(AnsiCodePage(), 1252);
    country(1);
    EXPECT_EQ(to_device(muller), "M.ller");
    country(5);
    EXPECT_EQ(to_device(muller), "M\x94ller");
    EXPECT_EQ(from_device("M\x94ller"), muller);
    // Japan: 0xA0-0xDF pass, lead bytes take their partner along.
    country(0);
    EXPECT_EQ(to_device("a\\b~c"), "a.b.c");
    acp("932");
    EXPECT_EQ(AnsiCodePage(), 932);
    EXPECT_EQ(to_device("x\xEF\xBD\xB1y"), "x\xB1y"); // half-width katakana A
    // The kanji is two bytes in code page 932, and each becomes its own dot.
    EXPECT_EQ(to_device("x\xE6\x97\xA5y"), "x..y");   // a kanji: lead and trail byte
    // Central European code page: a with acute (0xE1 in 1250) -> table byte.
    acp("1250");
    country(5);
    EXPECT_EQ(to_device("\xC3\xA1"), "\x82");
    EXPECT_EQ(from_device("\x82"), "\xC3\xA1");
    // A character the code page lacks becomes '.'.
    EXPECT_EQ(to_device("\xE2\x82\xAC"
                        "1"),
              "\x2E"
              "1"); // euro sign is 0x80 in 1250: not printable
    acp("1251");
    EXPECT_EQ(to_device("\xD0\x90"), "A"); // Cyrillic A
    // An unusable code page setting falls back to 1252, the same value as when none is set.
    acp("99999");
    EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST_F(Texts, ExtendedCountriesCutAtThirtyAndDeviceBytesComeBack) {
    country(26);
    const std::string forty(40, 'x');
    EXPECT_EQ(to_device(forty).size(), 30u);
    EXPECT_EQ(from_device("\x1B\x1C"), "\xC3\x90\xC3\xB0"); // table positions 0x30 and 0x50
    EXPECT_EQ(from_device("\x9F"), ".");                    // not in the table
    country(1);
    EXPECT_EQ(from_device("abc"), "abc");
}

TEST_F(Texts, DialStrings) {
    // A refused number yields no string; the marker lets that case be compared like the others.
    auto dial = [&](const char* prefix, const char* number) {
        auto r = BuildDialString(dev.get(), prefix, number);
        return r ? *r : std::string("<null>");
    };
    country(1);
    EXPECT_EQ(dial("9", "12-34 56"), "9p123456");
    // A P ending the prefix suppresses the pause otherwise inserted after it, and is itself left
    // out.
    EXPECT_EQ(dial("9P", "12-34 56"), "9123456");
    EXPECT_EQ(dial("", ",,123,,"), "123");
    // P survives only at the end of the number; the one between digits is dropped.
    EXPECT_EQ(dial("", "12P3P"), "123P");
    EXPECT_EQ(dial("", "123PP"), "123PP");
    EXPECT_EQ(dial("", "T1T2#*+3"), "T12#*+3");
    EXPECT_EQ(dial("", "1.2"), "12");
    EXPECT_EQ(dial("", "E1M2R"), "12"); // letters only in extended countries
    EXPECT_EQ(dial("", std::string(39, '1').c_str()), std::string(39, '1'));
    // 39 characters is the longest string accepted; one more is refused rather than cut, unlike
    // the prefix below.
    EXPECT_EQ(dial("", std::string(40, '1').c_str()), "<null>");
    EXPECT_EQ(dial("", "--"), "<null>");
    EXPECT_EQ(dial("0123456789012345678", "1"), "012345678901234p1"); // prefix cut at 15
    country(0);
    EXPECT_EQ(dial("", "1.2"), "1\xA5"
                               "2");
    country(5);
    // Only the first E and the first M are kept, and the R survives at the start but not at the
    // end. The dot becomes 0xA5.
    EXPECT_EQ(dial("", "R1E2E3M4M.5R"), "R1E23M4\xA5"
                                        "5");
    country(25);
    EXPECT_EQ(dial("", "1.2"), "12");
}
