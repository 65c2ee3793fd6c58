// Printing documents against the real server: the print job's fields, the
// copies field and its scroll bar, annotations without a viewer, and the
// original kept when its job fails.
#include "dispatchprint/dispatchprint.h"

#include "deskuser.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "pageops/pageops.h"
#include "serverfixture.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <cstring>
#include <utility>
#include <vector>

namespace dp = orvl::dispatchprint;

namespace {

// Runs each test as a newly logged-in user against a started server. Statuses land in messages
// instead of in modal boxes, which would block the run, and the outcome is then read back from the
// server through print_jobs() and exists().
class PrintTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        orvl::guitest::app();
        // The macro is needed because a fatal failure inside a helper only returns from that
        // helper; without it SetUp would go on to log in without a server.
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(orvltest::login_new_desk_user(&user_id));
        dp::testhooks::on_message(
            [this](uint16_t s, const std::string& text) { messages.emplace_back(s, text); });
    }
    void TearDown() override {
        // The hooks are global to the process and this one captures the fixture, so they are
        // cleared before the fixture is destroyed.
        dp::testhooks::on_message({});
        dp::testhooks::on_dialog({});
        dp::testhooks::before_job({});
        ServerTest::TearDown();
    }
    uint32_t document(const char* name, int pages) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (int i = 0; i < pages; ++i) {
            // A row of 1728 pixels at 8 to a byte takes 216 bytes, so 100 rows take 21600.
            std::vector<uint8_t> px(216 * 100, 0xFF);
            // One differing byte, a row lower on each page, keeps the pages distinct: for i = 2 it
            // is byte 216 * 12 + 3 = 2595. The row stays inside the buffer for up to 90 pages.
            px[216 * (10 + i) + 3] = 0;
            EXPECT_EQ(DsaInitializeWriteRaster(h, uint32_t(i + 1), 1728, 100, 0, 204000, 196000),
                      0);
            EXPECT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
            EXPECT_EQ(DsaEndPage(h), 0);
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &r, &id), 0);
        return id;
    }
    // Lists the outbox's print jobs as id and record. Members that cannot be read or are of
    // another type are skipped, and a set that cannot be opened gives an empty list, just as an
    // empty outbox does.
    static std::vector<std::pair<uint32_t, DsaPrintJobRecord>> print_jobs() {
        std::vector<std::pair<uint32_t, DsaPrintJobRecord>> out;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, NF_GetOutboxId(), 0, &set, &n) != 0)
            return out;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0, type = 0;
            DsaPrintJobRecord r{};
            // The order matters: DsaGetMember fills the id that DsaGetJobInfo needs, and that call
            // fills the type compared last.
            if (DsaGetMember(set, i, &id) == 0 && DsaGetJobInfo(id, &type, &r) == 0 &&
                type == DSA_JOB_PRINT)
                out.emplace_back(id, r);
        }
        DsaReleaseSet(set);
        return out;
    }
    static bool exists(uint32_t doc) {
        DsaDocumentRecord r{};
        return DsaReadDocumentAttributes(doc, &r, nullptr) == 0;
    }
    std::vector<std::pair<uint16_t, std::string>> messages;
    orvltest::TempDir files;
};

TEST_F(PrintTest, WithoutTheDialogOneJobOfOneCopyOfAllPages) {
    const uint32_t doc = document("Three", 3);
    EXPECT_EQ(YPPrint(doc, YP_NO_DIALOG, nullptr), YP_OK);
    const auto jobs = print_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const DsaPrintJobRecord& r = jobs[0].second;
    EXPECT_EQ(r.copies, 1u);
    EXPECT_EQ(r.starting_page, 1u);
    EXPECT_EQ(r.ending_page, 3u);
    EXPECT_EQ(r.job_flags, 2u);
    uint16_t pages = 0;
    uint32_t size = 0;
    // The job's own id is passed here, so this counts the pages held by the job and not those of
    // the original.
    EXPECT_EQ(DsaGetDocStats(jobs[0].first, &pages, &size), 0);
    EXPECT_EQ(pages, 3);
    EXPECT_TRUE(exists(doc));
    EXPECT_TRUE(messages.empty());
}

TEST_F(PrintTest, AnAnnotatedDocumentWithoutAViewerGivesTwoAndItsMessage) {
    const uint32_t doc = document("Marked", 1);
    const std::string art = files.file("a.art");
    orvltest::write_file(art, "ORVA annotation bytes");
    ASSERT_EQ(DsaUpdatePage(doc, 1, art.c_str(), DSA_FMT_ANNOTATION), 0);
    // Without the dialog the request keeps its default flags of 1, which ask for annotations, so
    // the marked page makes the print fail.
    EXPECT_EQ(YPPrint(doc, YP_NO_DIALOG, nullptr), YP_INVALID_PARAMETER);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, YP_INVALID_PARAMETER);
    EXPECT_EQ(messages[0].second,
              "Internal error detected (invalid parameter passed to function).");
    EXPECT_TRUE(print_jobs().empty());
    // Without Include Annotations the pages print as they are.
    messages.clear();
    dp::testhooks::on_dialog([](QDialog* d) {
        // Setting the state outright, instead of toggling it, works whatever choice an earlier
        // dialog left behind.
        d->findChild<QCheckBox*>("1001")->setChecked(false);
        d->findChild<QPushButton*>("1")->click();
    });
    EXPECT_EQ(YPPrint(doc, 0, nullptr), YP_OK);
    EXPECT_EQ(print_jobs().size(), 1u);
    // The choice is kept for the next dialog of the process.
    bool checked = true;
    dp::testhooks::on_dialog([&](QDialog* d) {
        // checked starts as true, so the test also fails if this hook never runs.
        checked = d->findChild<QCheckBox*>("1001")->isChecked();
        d->reject();
    });
    EXPECT_EQ(YPPrint(doc, 0, nullptr), YP_CANCELLED);
    EXPECT_FALSE(checked);
    EXPECT_TRUE(messages.empty()); // a cancel shows nothing
}

TEST_F(PrintTest, TheCopiesFieldTakesOneToNinetyNineOnly) {
    const uint32_t doc = document("Copies", 2);
    const struct {
        const char* typed;
        bool ok;
    } cases[] = {{"", false},   {"0", false},  {"100", true /* cut to "10" */},
                 {"-1", false}, {"1a", false}, {"1", true},
                 {"99", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starts as the opposite of the expected value, so a hook that never ran cannot pass for a
        // right answer.
        bool enabled = !c.ok;
        QString kept;
        dp::testhooks::on_dialog([&](QDialog* d) {
            auto* copies = d->findChild<QLineEdit*>("1003");
            copies->selectAll();
            // Real key strokes replace the initial "1", as a user's would. The field has no
            // validator, so "-1" and "1a" stay in it as typed and only the OK button reacts.
            QTest::keyClick(copies, Qt::Key_Delete);
            QTest::keyClicks(copies, c.typed); // at most 2 characters are kept
            kept = copies->text();
            enabled = d->findChild<QPushButton*>("1")->isEnabled();
            d->reject();
        });
        EXPECT_EQ(YPPrint(doc, 0, nullptr), YP_CANCELLED);
        EXPECT_EQ(enabled, c.ok) << kept.toStdString();
        EXPECT_EQ(kept, QString::fromLatin1(c.typed).left(2));
    }
    // 99 with line-up stays 99; line-down from 7 gives 6; the job has them.
    int expected = 0;
    // The steps work out as min(99, 99 + 1) = 99, max(1, 7 - 1) = 6 and max(1, 1 - 1) = 1.
    for (const auto& [start, action, result] :
         {std::tuple{"99", QAbstractSlider::SliderSingleStepSub, 99},
          {"7", QAbstractSlider::SliderSingleStepAdd, 6},
          {"1", QAbstractSlider::SliderSingleStepAdd, 1}}) {
        // Jobs from the round before are removed, so that exactly one job is expected in each
        // round.
        for (const auto& [id, r] : print_jobs())
            DsaDeleteJob(id);
        QString shown;
        // The init captures make plain copies, since C++17 does not let a lambda capture
        // structured bindings directly.
        dp::testhooks::on_dialog([&, start = start, action = action](QDialog* d) {
            d->findChild<QLineEdit*>("1003")->setText(start);
            // triggerAction emits its signal synchronously, so the new text can be read on the
            // next line without running the event loop.
            d->findChild<QScrollBar*>("1000")->triggerAction(action);
            shown = d->findChild<QLineEdit*>("1003")->text();
            d->findChild<QPushButton*>("1")->click();
        });
        expected = result;
        EXPECT_EQ(YPPrint(doc, 0, nullptr), YP_OK);
        EXPECT_EQ(shown, QString::number(expected));
        const auto jobs = print_jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].second.copies, uint32_t(expected));
    }
}

TEST_F(PrintTest, TheOriginalGoesOnlyOnceItsJobExists) {
    // The copy vanishes before its job is made: 8, and the original stays.
    const uint32_t doc = document("Keep", 1);
    // The hook is given the id of the copy, not of the original, and runs between the making of
    // the copy and that of the job.
    dp::testhooks::before_job([](uint32_t copy) { DsaDeleteDocument(copy); });
    EXPECT_EQ(YPPrint(doc, YP_NO_DIALOG | YP_DELETE_ORIGINAL, nullptr), YP_DOCUMENT);
    EXPECT_TRUE(exists(doc));
    EXPECT_TRUE(print_jobs().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, YP_DOCUMENT);
    // A good job: the original goes.
    dp::testhooks::before_job({});
    messages.clear();
    EXPECT_EQ(YPPrint(doc, YP_NO_DIALOG | YP_DELETE_ORIGINAL, nullptr), YP_OK);
    EXPECT_FALSE(exists(doc));
    EXPECT_EQ(print_jobs().size(), 1u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PrintTest, BadArgumentsGiveTwo) {
    HYL_PRINT_HANDLE h = nullptr;
    EXPECT_EQ(YPGetPrintInfo(nullptr, YP_NO_DIALOG), YP_INVALID_PARAMETER);
    // A fatal check, because the lines below dereference h.
    ASSERT_EQ(YPGetPrintInfo(&h, YP_NO_DIALOG), YP_OK);
    EXPECT_EQ(h->copies, 1);
    EXPECT_EQ(h->flags, 1);
    // Document 0, and a document that is gone.
    EXPECT_EQ(YPDoPrint(h, 0, 0, nullptr), YP_INVALID_PARAMETER);
    const uint32_t doc = document("Gone", 1);
    ASSERT_EQ(DsaDeleteDocument(doc), 0);
    messages.clear();
    // The same handle serves again after a refused print: a failed YPDoPrint leaves it with the
    // caller, who frees it at the end.
    EXPECT_EQ(YPDoPrint(h, doc, 0, nullptr), YP_DOCUMENT);
    EXPECT_EQ(messages.size(), 1u);
    // A foreign block: 2 without a message.
    PrintInfo foreign{};
    messages.clear();
    // A value-initialised block has type 0, the value YPFreePrintInfo also leaves, and is refused
    // before any message is shown.
    EXPECT_EQ(YPDoPrint(&foreign, doc, 0, nullptr), YP_INVALID_PARAMETER);
    EXPECT_TRUE(messages.empty());
    YPFreePrintInfo(h);
    EXPECT_TRUE(print_jobs().empty());
}

} // namespace
