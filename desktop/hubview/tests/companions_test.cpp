// Tools and companion programs against the real server: the scan program
// and its "Pelion" window, which blocks closing; the status monitor and the
// fax manager found by title or started; the address book's admin flag.
#include "hubview_fixture.h"

#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "rolodeck/rolodeck.h"

#include <QDialog>
#include <QProcess>

#include <unistd.h>

using hvtest::HubviewTest;
namespace hv = orvl::hubview;
namespace mb = orvl::msgbus;

namespace {

std::string root() {
    return orvl::osglue::root_directory();
}

void link_program(const std::string& target, const std::string& name) {
    const std::string path = root() + "/" + name;
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

} // namespace

TEST_F(HubviewTest, ARunningScanProgramWithPelionBlocksClosing) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    link_program(hvtest::bin_path("hubview_acquirehelper"), "acquirehelper");
    EXPECT_TRUE(frame()->Command(hv::ID_SCAN));
    ASSERT_NE(frame()->ScanProcess(), nullptr) << ::testing::PrintToString(messages);
    QProcess* scan = frame()->ScanProcess();
    EXPECT_EQ(scan->workingDirectory().toStdString(), root());
    ASSERT_TRUE(
        orvl::guitest::wait_until([] { return mb::find_window(nullptr, "Pelion") != 0; }, 120000));
    // Pressed again while it runs: nothing new starts.
    EXPECT_TRUE(frame()->Command(hv::ID_SCAN));
    EXPECT_EQ(frame()->ScanProcess(), scan);

    // Closing waits for it: each notice is followed by another test, and
    // the notice's OK does not close while it runs.
    int notices = 0;
    hv::testhooks::on_message([&](int id) {
        messages.push_back(id);
        if (id == hv::IDS_PELION_CLOSING && ++notices == 2) {
            mb::post(mb::find_window(nullptr, "Pelion"), hv::WM_CLOSE, 0, 0);
            scan->waitForFinished(10000);
        }
    });
    frame()->close();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_PELION_CLOSING, hv::IDS_PELION_CLOSING}));
    EXPECT_TRUE(frame()->Destroyed());
    EXPECT_EQ(frame()->ScanProcess(), nullptr);
}

TEST_F(HubviewTest, ScanWithPelionOfAnotherProgramOrWithoutTheProgram) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    // No program installed: 61417, and the next Scan tries again.
    EXPECT_TRUE(frame()->Command(hv::ID_SCAN));
    EXPECT_TRUE(frame()->Command(hv::ID_SCAN));
    EXPECT_EQ(messages, (std::vector<int>{hv::IDS_SCAN_START_FAILED, hv::IDS_SCAN_START_FAILED}));
    EXPECT_EQ(frame()->ScanProcess(), nullptr);
    // Another program has the scan source open: 61384 and nothing starts.
    messages.clear();
    link_program(hvtest::bin_path("hubview_acquirehelper"), "acquirehelper");
    mb::WindowHandle pelion = mb::register_window("Pelion", "Pelion", true,
                                                  [](uint32_t, uint64_t, int64_t) { return 0; });
    EXPECT_TRUE(frame()->Command(hv::ID_SCAN));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_TWAIN_IN_USE});
    EXPECT_EQ(frame()->ScanProcess(), nullptr);
    mb::unregister_window(pelion);
}

TEST_F(HubviewTest, CompanionsAreFoundByTitleOrStarted) {
    init_database(1);
    WrtProfileString("setup", "MonitorWindow", "Orvella Status Monitor");
    WrtProfileString("setup", "FaxManagerWindow", "");
    WrtProfileString("Common", "FaxManager", "../../elsewhere/outqueue");
    std::vector<uint64_t> restored;
    mb::WindowHandle monitor = mb::register_window("traywarden", "Orvella Status Monitor - Ready",
                                                   true, [&](uint32_t m, uint64_t w, int64_t) {
                                                       if (m == hv::WM_SYSCOMMAND)
                                                           restored.push_back(w);
                                                       return int64_t(0);
                                                   });
    ASSERT_EQ(start_app(), 1);
    // A settings path keeps its file name only, below the root folder.
    EXPECT_EQ(app->m_faxManagerPath.toStdString(), root() + "/outqueue");
    EXPECT_EQ(app->m_monitorPath.toStdString(), root() + "/traywarden");
    EXPECT_TRUE(frame()->Command(hv::ID_STATUS_MONITOR));
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !restored.empty(); }, 60000));
    EXPECT_EQ(restored, std::vector<uint64_t>{hv::SC_RESTORE});
    EXPECT_TRUE(messages.empty());
    // The fax manager: an empty title finds nothing; a missing program
    // gives one message, a present one starts without any.
    EXPECT_TRUE(frame()->Command(hv::ID_FAX_MANAGER));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_COMPANION_START_FAILED});
    messages.clear();
    link_program("/bin/true", "outqueue");
    EXPECT_TRUE(frame()->Command(hv::ID_FAX_MANAGER));
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    mb::unregister_window(monitor);

    // The address book gets the administration mode.
    int flag = -1;
    orvl::rolodeck::testhooks::on_message([](int, const std::string&) { return 0x400; });
    orvl::rolodeck::testhooks::on_dialog([&](QDialog* d) {
        if (d->objectName() != "175")
            return;
        flag = d->property("flags").toInt();
        d->reject();
    });
    EXPECT_TRUE(app->m_adminMode);
    EXPECT_TRUE(frame()->Command(hv::ID_ADDRESS_BOOK));
    EXPECT_EQ(flag, 1);
    orvl::rolodeck::testhooks::on_dialog({});
    orvl::rolodeck::testhooks::on_message({});
}
