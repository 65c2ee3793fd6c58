// The redirector's fax sends against the document server: the Send Fax
// dialog on the GUI thread, then the import and the send core on the worker
// while the window goes on serving the slot; images arriving during a send
// are held and each sent in turn; cancel, the server gone and closing.
#include "redirector_send_fixture.h"

#include "dsa/dsadocs.h"
#include "msgbus/msgbus.h"

#include <sys/stat.h>

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

using relaydesktest::RedirectorSend;
namespace rd = orvl::relaydesk;
namespace df = orvl::dispatchfax;

// The page conversion of the send core, recorded with the thread it ran on
// and carried out for real.
struct ConvertRecord {
    std::mutex mutex;
    int calls = 0;
    int on_gui = 0;
    std::function<void()> first; // run on the first call, before converting
    void install() {
        df::testhooks::on_convert_page([this](const char* s, const char* t, uint32_t page,
                                              uint32_t x, uint32_t y, uint32_t kind,
                                              uint32_t width) {
            std::function<void()> once;
            {
                std::lock_guard lock(mutex);
                if (calls++ == 0)
                    once = first;
                if (QThread::currentThread() == qApp->thread())
                    ++on_gui;
            }
            if (once)
                once();
            return DsaLocalQCDConvertPage(s, t, page, x, y, kind, width);
        });
    }
};

TEST_F(RedirectorSend, TheDialogComesFirstOnTheGuiThreadThenImportAndSendOnTheWorker) {
    const size_t before = fax_jobs().size();
    const size_t temp_before = temp_documents();
    ConvertRecord convert;
    convert.install();
    // 100 dpi pages: the send converts them to the fax resolution.
    const std::string image = fax_image("page1.tif", 100);
    int dialogs = 0;
    bool dialog_on_gui = false, image_there = false;
    size_t temp_at_dialog = 0;
    df::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        dialog_on_gui = QThread::currentThread() == qApp->thread();
        // Nothing is imported while the user fills the dialog.
        image_there = access(image.c_str(), F_OK) == 0;
        temp_at_dialog = temp_documents();
        accept(d, "5551234");
    });
    hand_over(image, "Quarterly report");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerDone});
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(dialog_on_gui);
    EXPECT_TRUE(image_there);
    EXPECT_EQ(temp_at_dialog, temp_before);
    // Three pages converted, none of them on the GUI thread.
    EXPECT_EQ(convert.calls, 3);
    EXPECT_EQ(convert.on_gui, 0);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_STREQ(jobs.back().second.creator_id_text, "Quarterly report");
    EXPECT_EQ(pages_of(jobs.back().second.source_documents[1]), 3u);
    // The image in root/tmp/fax/ is gone once imported; the import after
    // the good send.
    EXPECT_NE(access(image.c_str(), F_OK), 0);
    EXPECT_EQ(temp_documents(), temp_before);
}

TEST_F(RedirectorSend, TheWindowServesTheSlotWhileTheSendRuns) {
    const size_t before = fax_jobs().size();
    // What the window thread holds, as the worker can read it.
    std::atomic<size_t> held{0};
    QTimer mirror;
    QObject::connect(&mirror, &QTimer::timeout, [&] { held = redirector->held_count(); });
    mirror.start(10);
    bool held_during_send = false;
    ConvertRecord convert;
    convert.first = [&] {
        // On the worker, inside the send: another image arrives and the
        // window holds it meanwhile.
        hand_over(fax_image("second.tif"), "Second");
        for (int i = 0; i < 6000 && held == 0; ++i)
            usleep(10000);
        held_during_send = held == 1;
    };
    convert.install();
    std::vector<std::string> names;
    df::testhooks::on_dialog([&](QDialog* d) { accept(d, "5550001"); });
    hand_over(fax_image("first.tif", 100), "First");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return finished.size() == 2; }, 180000));
    mirror.stop();
    EXPECT_TRUE(held_during_send);
    EXPECT_EQ(finished, (std::vector<int>{0, 0}));
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), before + 2);
    for (size_t i = before; i < jobs.size(); ++i)
        names.emplace_back(jobs[i].second.creator_id_text);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
}

TEST_F(RedirectorSend, ImagesArrivingDuringASendAreEachSentInTurn) {
    const size_t before = fax_jobs().size();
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

TEST_F(RedirectorSend, ACancelledDialogImportsNothingAndDeletesOnlyTheRedirectorsImage) {
    orvl::dispatchfax::testhooks::on_dialog(
        [](QDialog* d) { d->findChild<QPushButton*>("2")->click(); });
    orvltest::TempDir outside;
    const struct { bool owned; } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owned);
        finished.clear();
        const size_t before = fax_jobs().size();
        const size_t temp_before = temp_documents();
        // An image outside root/tmp/fax/ is the caller's: it stays.
        std::string image = fax_image("cancel.tif");
        if (!c.owned) {
            const std::string moved = outside.file("keep.tif");
            ASSERT_EQ(rename(image.c_str(), moved.c_str()), 0);
            image = moved;
        }
        hand_over(image, "Cancelled");
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
        EXPECT_EQ(finished, std::vector<int>{rd::kWorkerFailed});
        EXPECT_EQ(fax_jobs().size(), before);
        EXPECT_EQ(temp_documents(), temp_before);
        EXPECT_EQ(access(image.c_str(), F_OK) == 0, !c.owned);
    }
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

TEST_F(RedirectorSend, ServerGoneDuringTheDialogKeepsTheImage) {
    std::vector<int> login_messages;
    orvl::dsalogin::testhooks::on_message([&](int n) { login_messages.push_back(n); });
    const std::string image = fax_image("during.tif");
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        server.reset(); // the server ends while the user fills the dialog
        accept(d, "5552222");
        // Should the dialog refuse to close without its server, it is
        // cancelled; either way nothing may be lost.
        QTimer::singleShot(2000, d, [d] {
            if (d->isVisible())
                d->findChild<QPushButton*>("2")->click();
        });
    });
    hand_over(image, "During");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerFailed});
    EXPECT_EQ(access(image.c_str(), F_OK), 0); // the import failed: kept
    orvl::dsalogin::testhooks::on_message({});
}

TEST_F(RedirectorSend, ClosingDuringTheDialogKeepsTheImage) {
    int closes = 0;
    QObject::connect(redirector.get(), &rd::Redirector::closeRequested, [&] { ++closes; });
    const std::string image = fax_image("closing.tif");
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        orvl::msgbus::post(redirector->window(), rd::kWmClose, 0, 0);
        // The program's end ends the dialog's loop as it ends every loop.
        orvl::guitest::wait_until([&] { return closes == 1; }, 60000);
        d->reject();
    });
    hand_over(image, "Closing");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(finished, std::vector<int>{rd::kWorkerFailed});
    EXPECT_EQ(access(image.c_str(), F_OK), 0); // no cancel by the user: kept
}

TEST_F(RedirectorSend, TheRedirectorEndingDuringASendWaitsForItsEnd) {
    const size_t before = fax_jobs().size();
    std::atomic<bool> in_send{false};
    ConvertRecord convert;
    convert.first = [&] { in_send = true; };
    convert.install();
    df::testhooks::on_dialog([&](QDialog* d) { accept(d, "5553333"); });
    hand_over(fax_image("ending.tif", 100), "Ending");
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return in_send.load(); }, 120000));
    // The send's wait message needs the GUI thread while the window ends.
    redirector.reset();
    EXPECT_TRUE(finished.empty()); // nothing reported by a closed window
    EXPECT_EQ(fax_jobs().size(), before + 1);
}

} // namespace
