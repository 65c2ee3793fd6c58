// The redirector's fax sends against the document server: an untagged image
// is imported and sent through the Send Fax dialog; images arriving during
// a send are held and each sent in turn.
#include "redirector_send_fixture.h"

#include <sys/stat.h>

namespace {

using relaydesktest::RedirectorSend;
namespace rd = orvl::relaydesk;

TEST_F(RedirectorSend, UntaggedImageIsImportedAndFaxed) {
    const size_t before = fax_jobs().size();
    int dialogs = 0;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        accept(d, "5551234");
    });
    const std::string image = fax_image("page1.tif");
    hand_over(image, "Quarterly report");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerDone});
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(fax_jobs().size(), before + 1);
    // The image in root/tmp/fax/ is gone once imported.
    EXPECT_NE(access(image.c_str(), F_OK), 0);
}

TEST_F(RedirectorSend, ImagesArrivingDuringASendAreEachSentInTurn) {
    const size_t before = fax_jobs().size();
    std::vector<std::string> second;
    int dialogs = 0;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        if (++dialogs == 1) {
            // Two more images while the first dialog is open.
            hand_over(fax_image("b.tif"), "B");
            hand_over(fax_image("c.tif"), "C");
            orvl::guitest::wait_until([&] { return redirector->held_count() == 2; }, 60000);
            EXPECT_EQ(redirector->held_count(), 2u);
        }
        accept(d, "5550000");
    });
    hand_over(fax_image("a.tif"), "A");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return finished.size() == 3; }, 180000));
    EXPECT_EQ(finished, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(redirector->held_count(), 0u);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), before + 3);
    // Sent in the order they came: the jobs carry the document names A, B, C.
    std::vector<std::string> names;
    for (size_t i = before; i < jobs.size(); ++i)
        names.emplace_back(jobs[i].second.creator_id_text);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(RedirectorSend, CancelledDialogDeletesTheImportAndSendsNothing) {
    const size_t before = fax_jobs().size();
    orvl::dispatchfax::testhooks::on_dialog(
        [](QDialog* d) { d->findChild<QPushButton*>("2")->click(); });
    // An image outside root/tmp/fax/ is the caller's: it stays.
    orvltest::TempDir outside;
    const std::string keep = outside.file("keep.tif");
    ASSERT_EQ(rename(fax_image("keep.tif").c_str(), keep.c_str()), 0);
    hand_over(keep, "Kept");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerFailed});
    EXPECT_EQ(fax_jobs().size(), before);
    EXPECT_EQ(access(keep.c_str(), F_OK), 0);
}

} // namespace

namespace {

TEST_F(RedirectorSend, ImagesThatAreNoRegularFileAreRefusedWithoutADialog) {
    int dialogs = 0;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        d->findChild<QPushButton*>("2")->click();
    });
    mkfifo((fax_dir + "/pipe.tif").c_str(), 0600);
    hand_over(fax_dir + "/pipe.tif", "FIFO");
    hand_over(fax_dir, "Folder");
    hand_over(fax_dir + "/missing.tif", "Missing");
    orvl::guitest::spin(300);
    redirector->poll();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(redirector->worker_running());
}

TEST_F(RedirectorSend, ServerGoneEndsTheSendWithoutLosingTheImage) {
    std::vector<int> login_messages;
    orvl::dsalogin::testhooks::on_message([&](int n) { login_messages.push_back(n); });
    const std::string image = fax_image("late.tif");
    server.reset(); // the server ends
    hand_over(image, "Late");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerFailed});
    EXPECT_EQ(access(image.c_str(), F_OK), 0); // not imported: kept
    orvl::dsalogin::testhooks::on_message({});
}

} // namespace
