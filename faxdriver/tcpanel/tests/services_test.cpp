// The fax driver's services without a window: printer data after set-up,
// upgrades, capabilities and conversions.
#include "tcpanel/printerservices.h"

#include "osglue/profile.h"
#include "tcraster/devmode.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvl::tcpanel;
using namespace orvl::faxdevmode;

namespace {

// A view and not a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(FaxPanelServices, PrinterDataAfterSetUp) {
    orvltest::ScopedInstance instance;
    EXPECT_EQ(DrvPrinterEvent("Orvella_Fax", 4, 0, nullptr), 1); // deleted: nothing
    std::string value;
    // The event was answered with 1 although nothing was written, so the return value alone does
    // not show that printer data exists.
    EXPECT_FALSE(read_printer_data("Orvella_Fax", "SPLUserModePrinterDriver", &value));
    // Event 3 is the one that stores the driver's values, among them a complete default device
    // mode.
    ASSERT_EQ(DrvPrinterEvent("Orvella_Fax", 3, 0, nullptr), 1);
    ASSERT_TRUE(read_printer_data("Orvella_Fax", "SPLUserModePrinterDriver", &value));
    EXPECT_EQ(value, "libtcspooler.so");
    ASSERT_TRUE(read_printer_data("Orvella_Fax", "ui2gx_DevMode", &value));
    ASSERT_EQ(value.size(), 460u);
    const uint16_t paper = get16(bytes(value), kPaperSize);
    // The stored default follows the country: A4 (9) where metric is used, Letter (1) elsewhere.
    EXPECT_EQ(paper, IsMetricCountry() ? 9 : 1);
    // The stored mode carries the driver's general name, not that of the queue it is stored for.
    EXPECT_EQ(get_wide(bytes(value), kDeviceName, 32), "VantorOvFax");
}

TEST(FaxPanelServices, ConvertModes) {
    orvltest::ScopedInstance instance;
    std::vector<uint8_t> in(460);
    SetDefaultDevMode(in, "x", nullptr, false);
    std::vector<uint8_t> out(460);
    // The size works both ways: it goes in as the room in the output and comes back as the size
    // needed. 459 is one byte short of 460.
    uint32_t size = 459;
    EXPECT_FALSE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 4));
    EXPECT_EQ(last_error(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 460u);
    // The failed call left 460 in size, so the same call now succeeds; a caller can ask and then
    // repeat.
    ASSERT_TRUE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 4));
    EXPECT_EQ(get16(out, kSize), 220);
    size = 100;
    EXPECT_FALSE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 2));
    // Conversion 2 gives the 0x320 form: 188 public bytes and no private part, which is why the
    // extra size below is 0.
    EXPECT_EQ(size, 188u);
    ASSERT_TRUE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 2));
    EXPECT_EQ(get16(out, kSpecVersion), 0x320);
    EXPECT_EQ(get16(out, kDriverExtra), 0);
    size = 460;
    // Fills the output with a metric default, whose paper is A4. Finding paper 1 afterwards shows
    // that the input's values replaced it.
    SetDefaultDevMode(out, "y", nullptr, true);
    ASSERT_TRUE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 1));
    EXPECT_EQ(size, 460u);
    EXPECT_EQ(get16(out, kPaperSize), 1); // the input's
    size = 460;
    // There is enough room here, so the failure comes from the unknown conversion 3 and not from
    // the size.
    EXPECT_FALSE(DrvConvertDevMode("Orvella_Fax", in, out.data(), &size, 3));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    // Without a size the room in the output is unknown, so the call has to fail.
    EXPECT_FALSE(DrvConvertDevMode("Orvella_Fax", in, out.data(), nullptr, 4));
}

TEST(FaxPanelServices, UpgradeMakesAnOldDevModeCurrent) {
    orvltest::ScopedInstance instance;
    // Only level 1 is accepted, as the successful call further down shows.
    EXPECT_FALSE(DrvUpgradePrinter(2, "Orvella_Fax"));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    // A version 0x400 device mode of 212 bytes and a private part.
    std::vector<uint8_t> old(460);
    SetDefaultDevMode(old, "Old fax", nullptr, false);
    // Closes the 8-byte gap between the 220 and the 212 byte layout; memmove is needed because the
    // ranges overlap.
    std::memmove(old.data() + 212, old.data() + 220, 240);
    old.resize(212 + 240);
    set16(old, kSize, 212);
    set16(old, kSpecVersion, 0x400);
    // One value in the public part and one in the private part, to show that the upgrade carries
    // both over to their new places.
    set16(old, kOrientation, 2);
    set32(std::span<uint8_t>(old).subspan(212), kPrivFlags, 0x1000);
    ASSERT_TRUE(set_printer_devmode("Orvella_Fax", std::string(old.begin(), old.end())));
    // The length 8 has to be given, as the bytes contain zeros and a plain C string would end
    // after the first one.
    ASSERT_TRUE(write_printer_data("Orvella_Fax", "PrinterData",
                                   std::string("\x01\x00\x10\x00\x02\x00\x00\x00", 8), false));
    ASSERT_TRUE(DrvUpgradePrinter(1, "Orvella_Fax"));
    const std::string now = printer_devmode("Orvella_Fax");
    ASSERT_EQ(now.size(), 460u);
    EXPECT_EQ(get16(bytes(now), kSpecVersion), 0x401);
    EXPECT_EQ(get16(bytes(now), kSize), 220);
    EXPECT_EQ(get16(bytes(now), kOrientation), 2);
    // The private part has moved from offset 212 to 220 and its flag with it.
    EXPECT_EQ(get32(bytes(now).subspan(220), kPrivFlags), 0x1000u);
    std::string record, ht;
    ASSERT_TRUE(read_printer_data("Orvella_Fax", "PrinterData", &record));
    // The 8-byte record has been replaced by one of 32 bytes, and its third byte now gives 32 as
    // well.
    ASSERT_EQ(record.size(), 32u);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[2], 32);
    // This value was not stored before, so the upgrade itself must have added it.
    ASSERT_TRUE(read_printer_data("Orvella_Fax", "PrinterHT", &ht));
    EXPECT_EQ(ht, "1");
    // A current device mode is left alone.
    ASSERT_TRUE(DrvUpgradePrinter(1, "Orvella_Fax"));
    EXPECT_EQ(printer_devmode("Orvella_Fax"), now);
}

TEST(FaxPanelServices, Capabilities) {
    orvltest::ScopedInstance instance;
    std::vector<uint8_t> out;
    // Without an output buffer only the number of papers is returned; with one, the same number
    // comes back and the list is filled.
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 2, nullptr, {}), 3);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 2, &out, {}), 3);
    // Three papers of two bytes each. The low byte comes first, so the codes 1, 5 and 9 are found
    // at offsets 0, 2 and 4.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[4], 9);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 13, &out, {}), 2);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 16, &out, {}), 3);
    // Each name takes a fixed 64 bytes, so the third starts at 2 * 64 = 128.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + 128), "A4 (210 x 297 mm)");
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 8, nullptr, {}), 220);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 10, nullptr, {}), 0x401);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 17, nullptr, {}), 270);
    // A capability the driver does not answer gives -1, not 0.
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 4, nullptr, {}), -1);
    // This mode claims 220 public bytes but has only 100. It is refused even for the paper count,
    // which an empty mode does get.
    std::vector<uint8_t> broken(100);
    set16(broken, kSize, 220);
    EXPECT_EQ(DrvDeviceCapabilities("Orvella_Fax", "Fax", 2, nullptr, broken), -1);
}

TEST(FaxPanelServices, ColourAndModel) {
    orvltest::ScopedInstance instance;
    // With nothing stored, colour is forbidden and the model has a general name.
    EXPECT_FALSE(colour_allowed());
    EXPECT_EQ(GetModelString(), "Vantor Orvella Device");
    struct Case {
        const char* key;
        const char* model;
    } cases[] = {{"H4", "Vantor JHX-Q27"},
                 {"H1", "Vantor Orvella Q24"},
                 {"N4", "Vantor Serivo Q28"},
                 {"N", "Vantor Orvella HQ Q31"},
                 {"P", "Vantor Orvella WE Device"}};
    // Each pass overwrites the key and expects the new name at once, so the model must be read on
    // each call and not kept from the first. H4 and H1 differ, so the first letter alone does not
    // decide.
    for (const Case& c : cases) {
        ASSERT_EQ(WrtProfileString("Common", "Model Key", c.key), 0);
        EXPECT_EQ(GetModelString(), c.model) << c.key;
    }
    // The same holds for the colour permission: it changes as soon as the value is written.
    ASSERT_EQ(WrtProfileString("Common", "ColorSendFax", "1"), 0);
    EXPECT_TRUE(colour_allowed());
}
