// A real search: a document's annotation text indexed by the server and
// found by a word; Display opens the hit and marks it with the server's
// marking; declining an empty query keeps the hits.
#include "fp_fixture.h"

#include "annotkit/annotkit.h"
#include "pageops/pageops.h"
#include "viewgate/viewgate.h"

#include <QCheckBox>
#include <QDate>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

#include <unistd.h>

namespace fptest {
namespace {

namespace ak = orvl::annotkit;
namespace vg = orvl::viewgate::testhooks;

// Creates two documents, has the server index both and waits for the annotation text of the one
// that is annotated before a test searches. The tests then drive the search, keyword and result
// dialogs through steps stored under dialog names. Clicks on Display end in the viewer hooks,
// which record the opened files and the last marking. Prompts take their replies from answers and
// are noted in shown. One test compares the recorded marking with what the server returns for the
// same query.
class RealSearch : public FindpanelServer {
protected:
    void SetUp() override {
        FindpanelServer::SetUp();
        // An ASSERT in the base SetUp returns only from that function, so the failure has to be
        // asked for before documents are made.
        if (HasFatalFailure())
            return;
        // The last mark outlives a test, and a later check for zero calls needs it cleared here.
        vg::reset_last_mark();
        // Each file handed over for display is noted and then deleted, so the tests can count the
        // openings and leave nothing behind.
        vg::on_open([this](const std::string& file) {
            opened.push_back(file);
            unlink(file.c_str());
        });
        hit = document("Warehouse note");
        other = document("Plain letter");
        // annotate stops itself with ASSERT macros, which leave only annotate; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(annotate(hit, "PAID GRANITE"));
        edms = std::make_unique<EDMSUtils>(owner.get());
        // The unannotated document is indexed too, so its absence from a word search comes from
        // the query and not from a missing index entry.
        for (uint32_t d : {hit, other})
            ASSERT_EQ(0, edms->AutoIndexing(d, kIndexAttributes | kIndexAnnotationText, 0));
        // A zero result from AutoIndexing does not yet mean the text can be searched. The status
        // is polled until the annotation text bit of the annotated document is set.
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                uint32_t mask = 0;
                return setup_api().GetDocIndexingStatusMask(int32_t(hit), &mask) == 0 &&
                       (mask & kIndexAnnotationText);
            },
            200000));
    }
    void TearDown() override {
        // The open hook holds this fixture's address, so it is removed before the fixture goes
        // away.
        vg::on_open({});
        FindpanelServer::TearDown();
    }
    // Builds a page with a single text object, saves it to a file and stores that file as the
    // document's annotation. Its ASSERTs need a void function, so callers must check for fatal
    // failures themselves.
    void annotate(uint32_t doc, const char* text) {
        ak::Page page;
        page.width = 1728;
        page.height = 64;
        page.dpi = 200;
        ak::ObjectId id = 0;
        ak::Object o;
        o.type = ak::kText;
        // The box lies inside the page of 1728 by 64, and its height of 55 leaves room for the
        // font height of 40.
        o.left = 10, o.top = 5, o.right = 600, o.bottom = 60;
        o.font.height = -40;
        o.text = text;
        ASSERT_EQ(ak::kOk, page.Create(o, &id));
        const std::string path = files.file("notes.art");
        ASSERT_EQ(ak::kOk, ak::SavePage(page, path.c_str()));
        ASSERT_EQ(0, DocXSaveAnnotation(doc, path.c_str()));
    }
    // The search dialog asks for the word in the annotation text.
    void annotation_search(const char* word) {
        // The step keeps the pointer and not a copy of the word, so pass a literal or text that
        // outlives the dialog. It stays installed until another step replaces it.
        dialog_steps["dialog138"] = [word](QDialog* d) {
            d->findChild<QLineEdit*>("pattern")->setText(word);
            d->findChild<QCheckBox*>("text")->setChecked(false);
            d->findChild<QCheckBox*>("annotation")->setChecked(true);
            d->findChild<QPushButton*>("search")->click();
        };
    }

    orvltest::TempDir files;
    std::vector<std::string> opened;
    // Only hit gets an annotation; other is there to show what a search must leave out.
    uint32_t hit = 0, other = 0;
};

TEST_F(RealSearch, AWordOfTheAnnotationsFindsTheDocumentAndDisplayMarksIt) {
    PNViewApi viewer;
    QStringList rows;
    std::vector<vg::LastMark> marks;
    // The steps run inside Search, so rows and marks are filled by the time it returns.
    on_dialogs({{"dialog102", [&](QDialog* d) {
                     auto* list = d->findChild<QTreeWidget*>("list");
                     for (int i = 0; i < list->topLevelItemCount(); ++i)
                         rows << list->topLevelItem(i)->text(0);
                     d->findChild<QPushButton*>("display")->click();
                     // The hook keeps just the latest marking, so it is copied after each click,
                     // before the next one overwrites it.
                     marks.push_back(vg::last_mark());
                     d->findChild<QPushButton*>("display")->click(); // open now
                     marks.push_back(vg::last_mark());
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    annotation_search("granite");
    EXPECT_EQ(0, edms->Search(&viewer, nullptr, 0));
    EXPECT_EQ(QStringList{"Warehouse note"}, rows);
    EXPECT_EQ(2u, opened.size());
    EXPECT_EQ(1, vg::last_display_mode()); // the hit opens editable
    ASSERT_EQ(2u, marks.size());
    EXPECT_EQ(hit, marks[0].document_id);
    EXPECT_EQ(0, marks[0].clear_pages); // not open before the first Display
    EXPECT_EQ(1, marks[1].clear_pages); // shown flag 1 once open
    // Starting at -1 shows that the call wrote the 1; for the other document the leftover 1 must
    // turn into 0.
    int shown_flag = -1;
    EXPECT_EQ(0, viewer.CheckIfDocDisplayedOnViewer(hit, &shown_flag));
    EXPECT_EQ(1, shown_flag);
    EXPECT_EQ(0, viewer.CheckIfDocDisplayedOnViewer(other, &shown_flag));
    EXPECT_EQ(0, shown_flag);

    // The marking is the server's for the same query.
    IsrQueryData q;
    // These settings repeat what annotation_search enters: annotation box alone gives scope 2, and
    // the word match is left at its default.
    q.textScope = 2;
    q.matchMode = IsrDefs::MATCH_CONTAINED;
    q.SetPatterns("granite");
    q.AddCreator(0);
    q.AddOwner(0);
    q.AddKeywords(0);
    const IsrViewMarking* server_marks = nullptr;
    ASSERT_EQ(0, setup_api().GetMarkingData(int32_t(hit), &q, &server_marks));
    ASSERT_NE(nullptr, server_marks);
    // With no markers the loop below would compare nothing and still pass.
    ASSERT_GT(server_marks->Size(), 0);
    // A fatal check, since the loop uses the server's index on the recorded list.
    ASSERT_EQ(size_t(server_marks->Size()), marks[0].markers.size());
    for (int32_t i = 0; i < server_marks->Size(); ++i) {
        const IsrViewMarker* m = server_marks->Get(i);
        EXPECT_EQ((std::vector<int32_t>{m->page, m->left, m->top, m->right, m->bottom, m->style}),
                  marks[0].markers[size_t(i)]);
    }
    IsrClientApi::Release(&server_marks);

    // Declining an empty query keeps the hits for another look.
    dialog_steps["dialog138"] = [](QDialog* d) {
        // A pattern with both boxes clear counts as an empty query, which brings up the prompt
        // answered with No below.
        d->findChild<QCheckBox*>("text")->setChecked(false);
        d->findChild<QCheckBox*>("annotation")->setChecked(false);
        d->findChild<QLineEdit*>("pattern")->setText("granite");
        d->findChild<QPushButton*>("search")->click();
    };
    answers = {fp::Answer::No};
    EXPECT_EQ(0, edms->Search(&viewer, nullptr, 0));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(fp::IDS_QUERY_EMPTY, shown[0].id);
    EXPECT_EQ(1, edms->IsResAvailable());
    // The result step appends, so the rows of the first search must go first.
    rows.clear();
    dialog_steps["dialog102"] = [&](QDialog* d) {
        auto* list = d->findChild<QTreeWidget*>("list");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0);
        d->findChild<QPushButton*>("close")->click();
    };
    // Lists the kept hits again without a new search.
    EXPECT_EQ(0, edms->DoResDisplay(nullptr));
    EXPECT_EQ(QStringList{"Warehouse note"}, rows);
}

TEST_F(RealSearch, DisplayWithoutAViewerDoesNothing) {
    on_dialogs({{"dialog102", [&](QDialog* d) {
                     d->findChild<QPushButton*>("display")->click();
                     d->findChild<QPushButton*>("close")->click();
                 }}});
    annotation_search("paid");
    EXPECT_EQ(0, edms->Search(nullptr, nullptr, 0));
    // The result dialog did appear, so Display was clicked on a real hit and the empty list below
    // is due to the null viewer.
    EXPECT_EQ(std::vector<QString>({"dialog138", "dialog102"}), dialogs_seen);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(0, vg::last_mark().calls);
}

// Criteria other than words reach the server: a keyword picked in the
// search dialog, and date ranges in local time around the documents' day.
TEST_F(RealSearch, KeywordsAndDatesPickedInTheDialogSelectTheHits) {
    const int32_t granite = add_name(0, "Granite");
    // Marble exists but is linked to no document, so it can be picked and still finds nothing.
    add_name(0, "Marble");
    ASSERT_EQ(0, setup_api().AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, int32_t(hit), granite));
    // The documents are made during the run, so yesterday lies before both. A to date without a
    // time ends at that day's start, which leaves them out.
    const QString yesterday =
        QLocale().toString(QDate::currentDate().addDays(-1), QLocale::ShortFormat);
    struct Case {
        const char* what;
        const char* keyword; // picked in the keyword dialog, or null
        QString from, to;
        QStringList rows; // empty: no hits
    };
    const std::vector<Case> cases = {
        {"the keyword Granite", "Granite", {}, {}, {"Warehouse note"}},
        {"the keyword Marble", "Marble", {}, {}, {}},
        {"from yesterday", nullptr, yesterday, {}, {"Plain letter", "Warehouse note"}},
        {"up to yesterday", nullptr, {}, yesterday, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList rows;
        QString keywords_field;
        dialogs_seen.clear();
        shown.clear();
        on_dialogs({{"dialog138",
                     [&](QDialog* d) {
                         // The last search's criteria are filled in: start afresh.
                         d->findChild<QPushButton*>("reset")->click();
                         // The click opens the keyword dialog, whose step runs before the click
                         // returns; the field read next already holds the picked name.
                         if (c.keyword)
                             d->findChild<QPushButton*>("keywordsButton")->click();
                         keywords_field = d->findChild<QLineEdit*>("keywords")->text();
                         d->findChild<QLineEdit*>("fromDate")->setText(c.from);
                         d->findChild<QLineEdit*>("toDate")->setText(c.to);
                         d->findChild<QPushButton*>("search")->click();
                     }},
                    {"dialog137",
                     [&](QDialog* d) {
                         auto* available = d->findChild<QListWidget*>("available");
                         const auto found =
                             available->findItems(QString::fromLatin1(c.keyword), Qt::MatchExactly);
                         ASSERT_EQ(1, found.size());
                         available->setCurrentItem(found[0]);
                         d->findChild<QPushButton*>("add")->click();
                         d->findChild<QPushButton*>("ok")->click();
                     }},
                    {"dialog102", [&](QDialog* d) {
                         auto* list = d->findChild<QTreeWidget*>("list");
                         for (int i = 0; i < list->topLevelItemCount(); ++i)
                             rows << list->topLevelItem(i)->text(0);
                         d->findChild<QPushButton*>("close")->click();
                     }}});
        // Used up only when nothing matches; No then ends the search instead of asking for
        // another.
        answers = {fp::Answer::No};
        EXPECT_EQ(0, edms->Search(nullptr, nullptr, 0));
        EXPECT_EQ(c.keyword ? QString::fromLatin1(c.keyword) : QString(), keywords_field);
        // The order of the hits is not under test, and the expected lists are written in sorted
        // order.
        rows.sort();
        EXPECT_EQ(c.rows, rows);
        if (c.rows.isEmpty()) {
            ASSERT_EQ(1u, shown.size());
            EXPECT_EQ(fp::IDS_NO_MATCH, shown[0].id);
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

TEST_F(RealSearch, AWordNobodyWroteFindsNothingAndNoEndsTheRun) {
    on_dialogs({});
    annotation_search("meadow");
    answers = {fp::Answer::No};
    EXPECT_EQ(0, edms->Search(nullptr, nullptr, 0));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(fp::IDS_NO_MATCH, shown[0].id);
    // Unlike a declined empty query, a search that ran without a match leaves no result to show.
    EXPECT_EQ(0, edms->IsResAvailable());
}

} // namespace
} // namespace fptest
