// The device list against the real server: no device, names from addresses,
// and the device options library loaded from the library folder.
#include "dispatchdev/dispatchdev.h"

#include "dsalogin/dsalogin.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "serverfixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Runs the device calls against a started server, with devices created through the client API for
// each case. The tests go from an empty server to listing and naming, then to the library name
// rules, and last to the options dialog with test libraries and with the default one. The profile
// store links a device's model number to a library, so the dialog tests choose their model numbers
// to match the keys they read or write.
class DispatchDevTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        // Each step is wrapped because a fatal failure inside a helper only leaves that helper;
        // without the wrapper the set-up would go on to log in without a server.
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
    }
    uint32_t device(const char* name, std::initializer_list<uint8_t> address, uint32_t model = 7) {
        DsaDeviceRecord d{};
        std::strcpy(d.name, name);
        std::strcpy(d.comment, "front office");
        d.value_a = model;
        // The low byte of the length; the high byte stays 0 from the initialisation. The address
        // bytes follow from index 2, so {1, 2} is stored as 2, 0, 1, 2.
        d.address[0] = uint8_t(address.size());
        size_t i = 2;
        for (uint8_t b : address)
            d.address[i++] = b;
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateDevice(&d, &id), 0);
        return id;
    }
    std::string read_back(const std::string& path) { return orvltest::read_file(path); }
};

TEST_F(DispatchDevTest, WithoutADeviceTheListIsEmptyAndTheIdTwo) {
    // Starts with a false pointer and count, so the checks below prove that the call itself
    // cleared both.
    YDDevice** list = reinterpret_cast<YDDevice**>(1);
    uint16_t count = 9;
    EXPECT_EQ(YDGetDeviceList(&list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    // Here 2 is the answer for no device, given in place of an id.
    EXPECT_EQ(YDGetDeviceID(), 2u);
    YDDevice* d = nullptr;
    EXPECT_EQ(YDGetDefaultDevice(&d), 2);
    EXPECT_EQ(d, nullptr);
    // Missing pointers.
    EXPECT_EQ(YDGetDeviceList(nullptr, &count), 1);
    EXPECT_EQ(YDGetDeviceList(&list, nullptr), 1);
    EXPECT_EQ(YDFreeDeviceList(nullptr, 0), 1);
    EXPECT_EQ(YDGetDefaultDevice(nullptr), 1);
    uint32_t id = 0;
    char text[300];
    EXPECT_EQ(YDGetDeviceId(nullptr, &id), 1);
    EXPECT_EQ(YDGetDeviceName(nullptr, text), 1);
    EXPECT_EQ(YDGetDeviceLocation(nullptr, text), 1);
    EXPECT_EQ(YDDisplayDeviceOptions(nullptr), 1);
}

TEST_F(DispatchDevTest, DevicesAreListedAndAnUnnamedOneIsNamedByItsAddress) {
    const uint32_t a = device("", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    const uint32_t b = device("Back Room", {1, 2});
    YDDevice** list = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(YDGetDeviceList(&list, &count), 0);
    ASSERT_EQ(count, 2);
    // Keyed by id, so the name checks don't depend on the order in which the server lists the
    // devices.
    std::map<uint32_t, std::string> names;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        char name[64] = {}, where[300] = {};
        ASSERT_EQ(YDGetDeviceId(list[i], &id), 0);
        ASSERT_EQ(YDGetDeviceName(list[i], name), 0);
        ASSERT_EQ(YDGetDeviceLocation(list[i], where), 0);
        EXPECT_STREQ(where, "front office");
        names[id] = name;
    }
    EXPECT_EQ(names[a], "001a2b3c4d5e");
    EXPECT_EQ(names[b], "Back Room");
    // Taken before the list is freed; the single-device calls below must agree with the first
    // entry of the list.
    const uint32_t first = list[0]->id;
    EXPECT_EQ(YDFreeDeviceList(list, count), 0);
    EXPECT_EQ(YDGetDeviceID(), first);
    YDDevice* d = nullptr;
    ASSERT_EQ(YDGetDefaultDevice(&d), 0);
    EXPECT_EQ(d->id, first);
    EXPECT_EQ(YDFreeDefaultDevice(d), 0);
}

// Covers the change of case, the optional ending, both kinds of folder separator, and names that
// are empty or become empty once the ending is cut.
TEST_F(DispatchDevTest, LibraryNamesBecomeFileNamesAndPathsAreRefused) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {{"GARNOP32.DLL", "libgarnop32.so"},
                 {"ydtestplug.dll", "libydtestplug.so"},
                 {"Other", "libother.so"},
                 {"../evil.dll", ""},
                 {"sub/evil.dll", ""},
                 {"..", ""},
                 {"a\\b.dll", ""},
                 {".dll", ""},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(orvl::dispatchdev::LibraryFileName(c.name), c.file) << c.name;
}

TEST_F(DispatchDevTest, TheOptionsLibraryGetsTheDeviceIdAndBadLibrariesEndQuietly) {
    // The model 42 makes the dialog call look for the key "Device_42", which is written below.
    const uint32_t id = device("Front", {1, 2, 3, 4, 5, 6}, 42);
    YDDevice* d = nullptr;
    ASSERT_EQ(YDGetDefaultDevice(&d), 0);
    const std::string out = instance.home() + "/devopt.out";
    // The test library runs inside this process, so it finds the output path in the environment
    // set here.
    setenv("ORVL_TEST_DEVOPT_OUT", out.c_str(), 1);

    // No key yet: the default section is written, GARNOP32.DLL named.
    // (Its library is not started here: a test library stands in below.)
    WrtProfileString("devices", "Device_42", "Test Family");
    // Three different ways to fail: a name with a folder part is refused, a missing file can't be
    // loaded, and the last library is meant to lack the entry. Each must return 0 and leave the
    // output empty.
    for (const char* bad : {"../lib/libydtestplug.so", "missing.dll", "ydnoentry.dll"}) {
        WrtProfileString("Test Family", "DLL32", bad);
        EXPECT_EQ(YDDisplayDeviceOptions(d), 0) << bad;
        EXPECT_TRUE(read_back(out).empty()) << bad;
    }
    // The upper-case name must lead to libydtestplug.so, which writes the id it receives as
    // decimal text.
    WrtProfileString("Test Family", "DLL32", "YDTESTPLUG.DLL");
    EXPECT_EQ(YDDisplayDeviceOptions(d), 0);
    EXPECT_EQ(read_back(out), std::to_string(id));
    // Removed so that the path does not stay set for tests that run later in the same process.
    unsetenv("ORVL_TEST_DEVOPT_OUT");
    YDFreeDefaultDevice(d);
}

TEST_F(DispatchDevTest, AFirstCallWritesTheDefaultProfileEntries) {
    device("Front", {1}, 5);
    YDDevice* d = nullptr;
    ASSERT_EQ(YDGetDefaultDevice(&d), 0);
    // Without a session of Qt the default library shows nothing and returns.
    EXPECT_EQ(YDDisplayDeviceOptions(d), 0);
    char section[100] = {}, dll[100] = {}, dll16[100] = {};
    // Follows the same two steps as the dialog call: model 5 gives the key "Device_5", whose value
    // is the section holding both library names.
    ReadProfileStr("devices", "Device_5", section, sizeof section, "");
    ASSERT_NE(section[0], 0);
    ReadProfileStr(section, "DLL32", dll, sizeof dll, "");
    ReadProfileStr(section, "DLL16", dll16, sizeof dll16, "");
    EXPECT_STREQ(dll, "GARNOP32.DLL");
    EXPECT_STREQ(dll16, "GARNOP16.DLL");
    YDFreeDefaultDevice(d);
}

TEST_F(DispatchDevTest, TheDefaultLibraryShowsTheDeviceRecord) {
    // The default library shows its dialog only when a QApplication exists.
    orvl::guitest::app();
    // Created without a name, so the dialog has to show the address digits in the name row.
    device("", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, 9);
    YDDevice* d = nullptr;
    ASSERT_EQ(YDGetDefaultDevice(&d), 0);
    QStringList shown;
    bool seen = false;
    // The dialog is modal: a timer finds it, reads it and closes it.
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            // Skips other windows and a dialog that is already closed, so the labels are not
            // collected again after accept.
            if (!dialog || dialog->objectName() != "DeviceOptions" || !dialog->isVisible())
                continue;
            for (QLabel* l : dialog->findChildren<QLabel*>())
                shown << l->text();
            seen = true;
            // Ends the dialog's exec call, which lets YDDisplayDeviceOptions return to the test.
            dialog->accept();
        }
    });
    // Must start before the call below, which blocks until the dialog closes; the dialog's own
    // event loop delivers the timeouts.
    finder.start(20);
    EXPECT_EQ(YDDisplayDeviceOptions(d), 0);
    finder.stop();
    // Tells a dialog that never appeared from one that showed the wrong texts.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(shown.contains("001a2b3c4d5e")) << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains("front office"));
    YDFreeDefaultDevice(d);
}

} // namespace
