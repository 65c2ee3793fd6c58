// The progress dialog offscreen: its width without the preview pane, the
// buttons through a page, the pane's fit and growth, and a job on its
// worker thread driven through the dialog's answers.
#include "tboxscan/progress_dlg.h"
#include "tboxscan/scan_job.h"

#include "job_doubles.h"
#include "sane_fixture.h"

#include "guitest/guitest.h"
#include "quickbar/messages.h"
#include "quickbar/resources.h"
#include "testsupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace orvl::tboxscan;
namespace gt = orvl::guitest;
using sanetest::SaneConfig;

// Feeds CProgressDlg percentages and preview records by direct calls on the GUI thread and reads
// the result back from its widgets and its pane. The last test puts a real scan job behind the
// dialog instead, so the same calls come from a job on a worker thread and a mouse click gives the
// answer it waits for. Widgets are found by object names that are numbers: "1" is OK, "2" Cancel,
// "1040" the progress bar and "1054" the percentage text. SetUp has to come first, since Qt needs
// its application object before a widget is made.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        ASSERT_TRUE(orvl::quickbar::Res().Load(std::string(ORVL_BINARY_DIR) + "/lib"));
    }
    static QPushButton* button(QWidget* d, const char* name) {
        return d->findChild<QPushButton*>(name);
    }
};

TEST_F(DialogTest, WithoutPreviewTheDialogIsNarrowerByThePaneAndTenPixels) {
    CProgressDlg with(true, nullptr);
    CProgressDlg without(false, nullptr);
    with.show();
    without.show();
    // A child of a hidden window counts as not visible, so the visibility checks below mean
    // something only once both dialogs are up.
    ASSERT_TRUE(gt::wait_until([&] { return with.isVisible() && without.isVisible(); }, 30000));
    EXPECT_EQ(without.width(), with.width() - with.pane()->width() - 10);
    EXPECT_FALSE(without.pane()->isVisible());
    EXPECT_FALSE(button(&without, "1")->isEnabled());
    EXPECT_FALSE(button(&without, "2")->isEnabled());
    EXPECT_FALSE(without.findChild<QProgressBar*>("1040")->isVisible());
    // Through a page without Preview OK never comes on.
    for (int p : {0, 10, 50, 94, 95, 100, 0}) {
        // The values end by falling from 100 to 0, so OK is also checked after a page is over.
        without.OnProgress(p);
        EXPECT_FALSE(button(&without, "1")->isEnabled()) << p;
    }
}

TEST_F(DialogTest, CancelIsOnFromOneToNinetyFourPercent) {
    CProgressDlg d(false, nullptr);
    d.show();
    struct Case {
        int percent;
        bool cancel;
    } cases[] = {{0, false}, {1, true}, {50, true}, {94, true}, {95, false}, {100, false}};
    // One dialog takes the cases in order: 95 has to switch off the button that 94 left on.
    for (const Case& c : cases) {
        d.OnProgress(c.percent);
        EXPECT_EQ(button(&d, "2")->isEnabled(), c.cancel) << c.percent;
    }
    d.OnProgress(40);
    EXPECT_EQ(d.findChild<QLabel*>("1054")->text(), "40%");
    EXPECT_EQ(d.findChild<QProgressBar*>("1040")->value(), 40);
    EXPECT_EQ(d.animation_frame(), 24);
    // The click counts only because 40 left Cancel enabled; a disabled button ignores it.
    QTest::mouseClick(button(&d, "2"), Qt::LeftButton);
    EXPECT_TRUE(d.Cancelled());
    // 50 would switch Cancel on, as in the cases above, had it not been pressed.
    d.OnProgress(50);
    EXPECT_FALSE(button(&d, "2")->isEnabled()) << "pressed once, it stays off";
}

TEST_F(DialogTest, PortraitFillsThePanesHeightAndGrowsFromTheTop) {
    CProgressDlg d(true, nullptr);
    d.show();
    CPreviewWnd* pane = d.pane();
    PreviewRecord info;
    info.width = 100;
    info.height = 400;
    info.bits_per_pixel = 8;
    d.OnPreview(kPreviewInfo, info);
    EXPECT_EQ(pane->target().height(), pane->height());
    // The height sets the scale: a pane 300 high gives 300 / 400 = 0.75, so the picture is 75
    // wide.
    EXPECT_EQ(pane->target().width(), int(100 * double(pane->height()) / 400));
    // A band of 200 black rows: the upper half drawn, the lower still white.
    PreviewRecord band = info;
    band.first_row = 0;
    band.row_count = 200;
    band.bytes_per_row = 100;
    // At 8 bits a pixel is one byte, so 200 rows of 100 bytes make 20000 zeros, all black.
    band.rows = std::make_shared<const std::vector<std::uint8_t>>(100 * 200, 0);
    d.OnPreview(kPreviewBand, band);
    // The fraction is cut off; at a scale of 0.75 the 200 rows fill 150.
    EXPECT_EQ(pane->drawn_height(), int(200 * pane->scale()));
    const QImage& m = pane->memory();
    EXPECT_EQ(qGray(m.pixel(m.width() / 2, 2)), 0);
    EXPECT_EQ(qGray(m.pixel(m.width() / 2, m.height() - 2)), 255);
    // Landscape fills the width.
    info.width = 400;
    info.height = 100;
    // A second info record on the same pane replaces the portrait fit.
    d.OnPreview(kPreviewInfo, info);
    EXPECT_EQ(pane->target().width(), pane->width());
    d.OnPreview(kPreviewEnd, {});
    EXPECT_FALSE(pane->has_picture());
}

// A job on a worker asks through the dialog: OK accepts the page, Cancel at
// the ask step rejects it (8022, and no message).
TEST_F(DialogTest, AnswersAtTheAskStepReachTheWorker) {
    SaneConfig sane;
    orvltest::TempDir home;
    std::vector<std::uint32_t> messages;
    orvl::quickbar::testhooks::on_message([&](std::uint32_t c) { messages.push_back(c); });
    for (const char* press : {"1", "2"}) {
        // Declared before the job, which gets a pointer to it as host, so it is destroyed after
        // the job.
        CProgressDlg d(true, nullptr);
        d.show();
        JobContext c;
        c.tool = 32784;
        c.settings.kind = 3;
        c.settings.image_type = 1;
        c.settings.paper = 5;
        c.settings.width = 90;
        c.settings.height = 55;
        c.settings.program = "/bin/true";
        c.preview = true;
        c.temp_folder = home.file("quickbar");
        auto job = MakeScanJob(std::move(c), MakeSaneManager(), &d);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // Run follows only a Start that gave 0, but the flag is set either way so that the
            // wait below can end.
            if (job->Start(false, true, "frontend-tester") == 0)
                job->Run();
            done = true;
        });
        // The page is drawn, then OK and Cancel come on for the answer.
        ASSERT_TRUE(gt::wait_until([&] { return button(&d, "1")->isEnabled(); }, 60000));
        EXPECT_TRUE(button(&d, "2")->isEnabled());
        EXPECT_GT(d.pane()->drawn_height(), 0);
        QTest::mouseClick(button(&d, press), Qt::LeftButton);
        // Waiting on the flag before the join keeps the GUI thread from blocking while the worker
        // may still need the dialog.
        ASSERT_TRUE(gt::wait_until([&] { return done.load(); }, 60000));
        worker.join();
        EXPECT_EQ(job->status(), std::string(press) == "1" ? 0u : 8022u) << press;
        EXPECT_EQ(job->files().size(), std::string(press) == "1" ? 1u : 0u) << press;
    }
    EXPECT_TRUE(messages.empty());
    // The hook refers to the local vector, so it is removed before that goes out of scope.
    orvl::quickbar::testhooks::on_message({});
}

} // namespace
