// Bad conditions against the real server: no session bus (the lock file
// keeps one copy), and the server announcing its shut-down in the middle of
// a command.
#include "hubview_fixture.h"

#include "dispatchfax/dispatchfax.h"
#include "pageops/pageops.h"

#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

using hvtest::boxes;
using hvtest::HubviewTest;
using orvltest::logins_on_server;
namespace hv = orvl::hubview;

namespace {

// A copy of the program with no session bus to reach.
std::unique_ptr<QProcess> start_without_bus() {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    p->setProcessEnvironment(env);
    p->setProgram(QString::fromStdString(hvtest::bin_path("hubview")));
    p->start();
    return p;
}

} // namespace

TEST_F(HubviewTest, WithoutASessionBusOneCopyRunsAndASecondEnds) {
    init_database(0);
    auto first = start_without_bus();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_EQ(DsaInitialize(), 0);
    uint32_t id = 7;
    ASSERT_EQ(DsaLoginHYL(hvtest::host_name().c_str(), "", &id, 0, 0), 0);
    // The first copy logs in and runs.
    EXPECT_TRUE(orvl::guitest::wait_until([] { return logins_on_server() == 1; }, 120000));
    EXPECT_EQ(first->state(), QProcess::Running);
    // A second one finds the lock taken and ends at once, silently.
    auto second = start_without_bus();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    // Once the first is gone, a new copy runs again.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    auto third = start_without_bus();
    ASSERT_TRUE(third->waitForStarted());
    EXPECT_FALSE(third->waitForFinished(1500));
    EXPECT_TRUE(orvl::guitest::wait_until([] { return logins_on_server() >= 1; }, 120000));
    third->kill();
    third->waitForFinished(10000);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaShutdown(), 0);
}

TEST_F(HubviewTest, ShutdownAnnouncedDuringASendDisablesEverythingOnce) {
    init_database(0);
    WrtProfileInt("Object API", "Timeout", 600);
    orvl::osglue::clock::ScopedScale scale(50);
    ASSERT_EQ(start_app(), 1);
    uint32_t folder = 0;
    ASSERT_EQ(DocXCreateFolder("Letters", &folder), 0);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    std::vector<uint8_t> white(1728 / 8 * 100, 0);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 100, 0, 200000, 200000), 0);
    ASSERT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord rec{};
    strcpy(rec.name, "Memo");
    ASSERT_EQ(DsaCatalogDocument(h, folder, &rec, nullptr), 0);
    frame()->folderView()->SelectFolder(folder);
    frame()->managerView()->Refresh();
    ASSERT_EQ(frame()->managerView()->count(), 1);

    bool saw_notice_in_dialog = false;
    bool dialog_ended = false;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        const uint8_t two[2] = {2, 0};
        EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
        // The event arrives while the dialog is up.
        saw_notice_in_dialog = orvl::guitest::wait_until(
            [] { return boxes(hv::IDS_SERVER_SHUTDOWN).size() == 1; }, 20000);
        // The Send Fax dialog ends by itself as cancelled: nothing is sent.
        dialog_ended = orvl::guitest::wait_until([d] { return !d->isVisible(); }, 20000);
        if (!dialog_ended)
            d->reject();
    });
    const int64_t r =
        frame()->WindowMessage(hv::HV_MSG_DROP_FAX, 0, frame()->managerView()->dragItem());
    orvl::dispatchfax::testhooks::on_dialog({});
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(saw_notice_in_dialog);
    EXPECT_TRUE(dialog_ended);
    EXPECT_TRUE(app->m_serverShuttingDown);
    frame()->UpdateCommandUI();
    EXPECT_FALSE(frame()->Command(hv::ID_FAX_MEMO));
    EXPECT_FALSE(frame()->managerView()->isEnabled());
    orvl::guitest::spin(300);
    EXPECT_EQ(boxes(hv::IDS_SERVER_SHUTDOWN).size(), 1u);
    for (auto* b : boxes(hv::IDS_SERVER_SHUTDOWN))
        b->accept();
    const uint8_t zero[2] = {0, 0};
    EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero), 0);
}
