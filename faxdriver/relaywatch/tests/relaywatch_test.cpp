// The fax daemon driven over the bus as its controlling program drives it,
// handing an image to an in-process redirector that faxes it.
#include "relaywatch_fixture.h"

#include "childproc.h"
#include "relaychannel/relaychannel.h"
#include "relaypeer.h"

#include <gtest/gtest.h>

namespace {

using namespace relaywatchtest;

// Drives the built daemon program through bus messages and checks both its answers and what
// reaches the far end of the channel. The first two cases use the fixture's login, in-process
// redirector and window. The later ones start their own daemon, once with no redirector and then
// against a peer that reports the packet it receives. In each case the window must be found before
// a message is sent, a started hand-over is asked about until it stops running, and a logout ends
// the process before its exit is awaited.
TEST_F(RelayWatch, DrivenInOrderItHandsTheImageToTheRedirector) {
    // Jobs are counted against this number, so ones that exist before the hand-over don't disturb
    // the check.
    const size_t before = fax_jobs().size();
    int dialogs = 0;
    // Set before the hand-over, because the redirector lives in this process and its dialog comes
    // up while the test is still waiting further down.
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        accept(d, "5557777");
    });
    EXPECT_EQ(send(rw::kMsgTestLogin), rw::kRefused); // no thread yet
    // kDone here tells only that the login thread was started; whether the login worked is the
    // answer to kMsgTestLogin.
    EXPECT_EQ(send(rw::kMsgLogin), rw::kDone);
    EXPECT_EQ(until_done(rw::kMsgTestLogin), rw::kDone);
    const std::string image = fax_image("daemon.tif");
    // The block size is 376 bytes, so this one is a byte short. It is turned down without being
    // held, which is why the next block can still be taken.
    EXPECT_EQ(send_block(std::string(375, 'x')), rw::kFailed);
    // A name longer than its 64 used bytes is cut.
    EXPECT_EQ(send_block(block(image, std::string(100, 'N'))), rw::kDone);
    // One block is already held, so a second is refused and the first image stays the one handed
    // over.
    EXPECT_EQ(send_block(block(image, "again")), rw::kRefused);
    // Numbers from 1128 to 1132 that have no case of their own in the window are answered with
    // kDone and do nothing.
    EXPECT_EQ(send(1130), rw::kDone);
    EXPECT_EQ(send(rw::kMsgHandOver), rw::kDone);
    EXPECT_EQ(until_done(rw::kMsgTestHandOver), rw::kDone);
    // The daemon is done once the packet is written, while the redirector still has to fax the
    // image; its end therefore needs a wait of its own.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    EXPECT_EQ(finished, std::vector<int>{relaydesktest::rd::kWorkerDone});
    EXPECT_EQ(dialogs, 1);
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_NE(access(image.c_str(), F_OK), 0); // the import's source is gone
    // The job's pages, judged by tiffinfo: three fax pages 1728 wide.
    const uint32_t pages_doc = jobs.back().second.source_documents[1];
    uint16_t pages = 0;
    uint32_t size = 0;
    ASSERT_EQ(DsaGetDocStats(pages_doc, &pages, &size), 0);
    EXPECT_EQ(pages, 3);
    orvltest::TempDir out;
    const std::string file = out.file("job.tif");
    ASSERT_EQ(DsaExportRawFile(pages_doc, file.c_str(), DSA_FMT_IMAGE_FILE), 0);
    const orvltest::RunResult info = orvltest::run({"tiffinfo", file});
    size_t directories = 0, wide = 0;
    // Stepping one past each match keeps the same heading from being found again; the loop ends
    // when find gives npos.
    for (size_t at = 0; (at = info.out.find("TIFF Directory", at)) != std::string::npos; ++at)
        ++directories;
    for (size_t at = 0; (at = info.out.find("Image Width: 1728", at)) != std::string::npos; ++at)
        ++wide;
    EXPECT_EQ(directories, 3u) << info.out;
    EXPECT_EQ(wide, 3u) << info.out;
    // The logout answers first, and then the process must end by itself with code 0.
    EXPECT_EQ(send(rw::kMsgLogout), rw::kDone);
    ASSERT_TRUE(daemon.waitForFinished(30000));
    EXPECT_EQ(daemon.exitCode(), 0);
}

// With no block sent, the daemon's path and name are empty, yet it still writes its packet and
// reports kDone. Turning the empty image name down is left to the redirector, which must neither
// open a dialog nor finish a job.
TEST_F(RelayWatch, HandOverWithoutABlockIsRefusedWithoutADialog) {
    int dialogs = 0;
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        ++dialogs;
        d->findChild<QPushButton*>("2")->click();
    });
    EXPECT_EQ(send(rw::kMsgHandOver), rw::kDone);
    EXPECT_EQ(until_done(rw::kMsgTestHandOver), rw::kDone);
    // The query that reported the end also joined the thread, so the result can be fetched once
    // and a further query is refused.
    EXPECT_EQ(send(rw::kMsgTestHandOver), rw::kRefused);
    // Gives the redirector time and a poll to take the packet; without them the zero below could
    // hold merely because nothing had been looked at yet.
    orvl::guitest::spin(300);
    redirector->poll();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(finished.empty());
    // Logging out without a login only ends the loop.
    EXPECT_EQ(send(rw::kMsgLogout), rw::kDone);
    ASSERT_TRUE(daemon.waitForFinished(30000));
}

} // namespace

namespace {

namespace mb = orvl::msgbus;
namespace rw = orvl::relaywatch;

// With no redirector running the hand-over can't open its channel: it ends
// with 3, and the channel's text is shown and logged.
TEST(RelayWatchAlone, HandOverWithoutARedirectorEndsWithThree) {
    orvl::guitest::app();
    orvltest::ScopedInstance instance;
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVL_DEBUG_OUTPUT", "1");
    // The environment has to be in place before start(), since a running process no longer picks
    // it up.
    daemon.setProcessEnvironment(env);
    daemon.setProgram(QString::fromStdString(orvltest::binary_dir() + "/bin/relaywatch"));
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted(30000));
    mb::WindowHandle window = 0;
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] { return (window = mb::find_window("relaywatch", "relaywatch")) != 0; }, 60000));
    auto send = [&](uint32_t msg) {
        int64_t r = -1;
        EXPECT_EQ(mb::send(window, msg, 0, 0, 30000, &r), mb::kOk) << msg;
        return r;
    };
    // Starting the thread succeeds even without a redirector; the missing channel shows up in the
    // thread's own result below.
    EXPECT_EQ(send(rw::kMsgHandOver), rw::kDone);
    int64_t r = rw::kRunning;
    orvl::guitest::wait_until([&] { return (r = send(rw::kMsgTestHandOver)) != rw::kRunning; },
                              60000);
    EXPECT_EQ(r, rw::kFailed);
    EXPECT_EQ(send(rw::kMsgLogout), rw::kDone);
    ASSERT_TRUE(daemon.waitForFinished(30000));
    // Read after the process has ended, so that everything it wrote is there to search.
    const std::string err = daemon.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Orvella Status Monitor is not open"), std::string::npos) << err;
}

// The peer owns the redirector's slot and reports the daemon's packet: the
// block's path is read within its 256 bytes, its name within the first 64
// (of which the packet keeps 63), and nothing past a NUL.
TEST(RelayWatchAlone, TheBlockIsReadWithinItsFields) {
    orvl::guitest::app();
    orvltest::ScopedInstance instance;
    orvltest::PeerSlot slot(instance.home());
    // Stops here if setting up the peer recorded a failure, as everything below talks to it.
    ASSERT_FALSE(HasFailure());
    orvltest::Child& peer = *slot.peer;
    // Both blocks come to 376 bytes. The first is 256 + 120 with no NUL at all, so the field
    // widths alone must end the texts. The second is 13 + 243 = 256 for the path and 4 + 116 = 120
    // for the name; the explicit length 13 keeps the NUL and the "junk" behind it in the string.
    struct Case {
        std::string block;
        std::string image;
        std::string name;
    } cases[] = {
        {std::string(256, 'p') + std::string(120, 'N'), std::string(256, 'p'),
         std::string(63, 'N')},
        {std::string("/x/a.tif\0junk", 13) + std::string(243, '\0') + "Memo" +
             std::string(116, '\0'),
         "/x/a.tif", "Memo"},
    };
    // Each case needs a fresh daemon, because one that holds a block refuses the next.
    for (const Case& c : cases) {
        ASSERT_EQ(c.block.size(), rw::kBlockSize);
        QProcess daemon;
        daemon.setProgram(QString::fromStdString(orvltest::binary_dir() + "/bin/relaywatch"));
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(30000));
        mb::WindowHandle window = 0;
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] { return (window = mb::find_window("relaywatch", "relaywatch")) != 0; }, 60000));
        int64_t r = -1;
        ASSERT_EQ(
            mb::send_data(window, mb::kCopyDataMsg, 0, c.block.data(), c.block.size(), 30000, &r),
            mb::kOk);
        EXPECT_EQ(r, rw::kDone);
        ASSERT_EQ(mb::send(window, rw::kMsgHandOver, 0, 0, 30000, &r), mb::kOk);
        EXPECT_EQ(r, rw::kDone);
        orvl::guitest::wait_until(
            [&] {
                return mb::send(window, rw::kMsgTestHandOver, 0, 0, 30000, &r) == mb::kOk &&
                       r != rw::kRunning;
            },
            60000);
        EXPECT_EQ(r, rw::kDone);
        // The peer reports a packet in two lines, read in this order: the first must begin with
        // this text, the second lists the fields.
        EXPECT_EQ(peer.line().rfind("RECV 730 728 ", 0), 0u);
        const std::string fields = peer.line();
        EXPECT_NE(fields.find("\"verb\": 1, "), std::string::npos) << fields;
        EXPECT_NE(fields.find("\"tag\": 0, "), std::string::npos) << fields;
        EXPECT_NE(fields.find("\"image\": \"" + c.image + "\""), std::string::npos) << fields;
        EXPECT_NE(fields.find("\"name\": \"" + c.name + "\""), std::string::npos) << fields;
        EXPECT_NE(fields.find("\"comment\": \"\", \"origin\": \"\""), std::string::npos) << fields;
        // Ends this daemon before the next case looks for a window of the same name, which could
        // otherwise find the old one.
        ASSERT_EQ(mb::send(window, rw::kMsgLogout, 0, 0, 30000, &r), mb::kOk);
        ASSERT_TRUE(daemon.waitForFinished(30000));
    }
}

} // namespace
