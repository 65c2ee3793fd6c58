// The search dialog turned into a query (TZ=Europe/Berlin), the field
// checks, and the name comparison and list diff shared with the database.
#include "findpanel/dialogs.h"
#include "findpanel/namelists.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "findpanel/timefields.h"

#include "guitest/guitest.h"
#include "querytypes/querytypes.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

namespace fp = orvl::findpanel;

// Runs the search dialog without a user and checks the query and scope it returns, then checks the
// name functions directly. A dialog hook fills the fields and clicks Search, while a message hook
// records the number of each refusal. An accepted dialog yields a query, and a cancelled one
// yields null. Dates are typed in the locale's short format, and the expected seconds are those of
// Berlin local time, so the time zone must be set before the tests start.
QString day(int y, int m, int d) {
    return QLocale().toString(QDate(y, m, d), QLocale::ShortFormat);
}

// What run() types into the dialog. An empty string leaves a field blank, and initializers may
// stop early: with just five strings the text box stays on and the annotation box off, which is
// scope 1.
struct Fields {
    QString from_date, from_time, to_date, to_time, pattern;
    bool text = true, annotation = false;
};

class SearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before a widget can be made.
        orvl::guitest::app();
        // Answering Ok at once keeps a refusal from waiting for a user; the number is kept for the
        // test to compare.
        fp::testhooks::on_message([this](int id, const QString&) {
            messages.push_back(id);
            return fp::Answer::Ok;
        });
    }
    void TearDown() override {
        // Both hooks may still refer to this fixture or to locals of a finished call, so neither
        // may outlive the test.
        fp::testhooks::on_message({});
        fp::testhooks::on_dialog({});
    }

    // Runs the dialog with the flags and last query; the fields are typed
    // in and "&Search" is clicked (once; a refused field then cancels).
    std::unique_ptr<IsrQueryData> run(const Fields& f, int flags = fp::kScopeFull,
                                      const IsrQueryData* last = nullptr,
                                      std::function<void(QDialog*)> look = {}) {
        fp::testhooks::on_dialog([&](QDialog* d) {
            // Called before anything is typed, so look sees the dialog as it opened.
            if (look)
                look(d);
            auto set = [d](const char* name, const QString& text) {
                d->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
            };
            set("fromDate", f.from_date);
            set("fromTime", f.from_time);
            set("toDate", f.to_date);
            set("toTime", f.to_time);
            set("pattern", f.pattern);
            d->findChild<QCheckBox*>("text")->setChecked(f.text);
            d->findChild<QCheckBox*>("annotation")->setChecked(f.annotation);
            d->findChild<QPushButton*>("search")->click();
            // A successful search closes the dialog. If it is still visible a field was refused,
            // and without reject() the call would not return.
            if (d->isVisible())
                d->reject();
        });
        // Cleared so that a scope left by an earlier run cannot satisfy a check.
        scope = 0;
        return fp::RunSearchDialog(nullptr, nullptr, flags, last, &scope);
    }

    std::vector<int> messages;
    int scope = 0;
};

TEST_F(SearchDialogTest, DateRangesBecomeLocalSecondsWithOpenEnds) {
    // The numbers below hold only in this zone, so the test stops if it is not set.
    ASSERT_STREQ("Europe/Berlin", getenv("TZ"));
    // The largest 32-bit value stands for a range without an end.
    constexpr int32_t kOpen = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* what;
        Fields f;
        int32_t from, to;
    };
    // Midnight of 1 March 2000 in Berlin is 23:00 UTC the day before, 951865200; 08:30 adds 30600
    // and gives 951895800. In July the offset is two hours, which gives 1593554400. A missing
    // start becomes 1 and not 0, because 0 in both ends means no date range at all.
    const std::vector<Case> cases = {
        {"from 1 March 2000 alone", {day(2000, 3, 1), "", "", "", "granite"}, 951865200, kOpen},
        {"a to date alone", {"", "", day(2000, 3, 1), "", "granite"}, 1, 951865200},
        {"both with times",
         {day(2000, 3, 1), QLocale().toString(QTime(8, 30), QLocale::ShortFormat), day(2000, 3, 2),
          QLocale().toString(QTime(17, 0), QLocale::ShortFormat), "granite"},
         951865200 + 8 * 3600 + 30 * 60,
         951865200 + 86400 + 17 * 3600},
        {"summer time", {day(2020, 7, 1), "", "", "", "x"}, 1593554400, kOpen},
        {"neither", {"", "", "", "", "granite"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = run(c.f);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(c.from, q->timeFrom);
        EXPECT_EQ(c.to, q->timeTo);
        EXPECT_EQ(fp::kScopeFull, scope);
    }
    // Checked once after the loop, so it covers each case.
    EXPECT_TRUE(messages.empty());
}

TEST_F(SearchDialogTest, FieldsThatAreNoDateOrTimeOrOutOfRangeAreRefused) {
    struct Case {
        const char* what;
        Fields f;
        int message;
    };
    // The range is that of non-negative 32-bit seconds: 31 December 1969 is below zero, and 20
    // January 2038 lies past the last second, which falls on 19 January. A time without a day asks
    // for the date, not the time.
    const std::vector<Case> cases = {
        {"31 December 1969", {day(1969, 12, 31), "", "", "", "x"}, 61715},
        {"after 2038-01-19", {day(2038, 1, 20), "", "", "", "x"}, 61715},
        {"to date far out", {"", "", day(2100, 1, 1), "", "x"}, 61715},
        {"no date", {"32.13.", "", "", "", "x"}, fp::IDS_ENTER_DATE},
        {"time 25:00", {day(2000, 3, 1), "25:00", "", "", "x"}, fp::IDS_ENTER_TIME},
        {"time 12:60", {day(2000, 3, 1), "12:60", "", "", "x"}, fp::IDS_ENTER_TIME},
        {"a time without its day", {"", "12:00", "", "", "x"}, fp::IDS_ENTER_DATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up over the runs, and the check below wants exactly the one from this
        // case.
        messages.clear();
        EXPECT_EQ(nullptr, run(c.f)); // the dialog stayed open and was cancelled
        EXPECT_EQ(std::vector<int>{c.message}, messages);
    }
}

TEST_F(SearchDialogTest, TextScopeAndWordMatchAndTheEmptyQuery) {
    struct Case {
        bool text, annotation;
        int32_t scope;
    };
    // The scope is a sum: text counts 1 and annotation 2, so both give 3 and neither gives 0.
    for (const Case c :
         {Case{true, true, 3}, Case{true, false, 1}, Case{false, true, 2}, Case{false, false, 0}}) {
        Fields f{"", "", "", "", "granite", c.text, c.annotation};
        auto q = run(f);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(c.scope, q->textScope);
        EXPECT_EQ(IsrDefs::MATCH_CONTAINED, q->matchMode); // "Any" by default
        EXPECT_STREQ("granite", q->GetPatterns());
        // A pattern with both boxes clear and nothing else is empty.
        EXPECT_EQ(c.scope == 0 ? 1 : 0, q->IsEmpty());
    }
    // A pattern of 10,000 characters is kept whole.
    Fields longer{"", "", "", "", QString(10000, QLatin1Char('w'))};
    auto q = run(longer);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(10000u, std::strlen(q->GetPatterns()));
}

TEST_F(SearchDialogTest, ScopeRadiosFollowTheFlags) {
    struct Case {
        int flags;
        bool full, last, selected;
    };
    // With full scope alone there is no choice, so even its own button is disabled. A second flag
    // enables that scope's button and the full one; full stays checked in all three cases.
    const std::vector<Case> cases = {
        {fp::kScopeFull, false, false, false}, // nothing to choose: all disabled
        {fp::kScopeFull | fp::kScopeSelected, true, false, true},
        {fp::kScopeFull | fp::kScopeLastResult, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        bool full = false, last = false, selected = false, full_checked = false;
        // The states are read through look while the dialog is open; the returned query is not
        // needed.
        run(Fields{"", "", "", "", "x"}, c.flags, nullptr, [&](QDialog* d) {
            full = d->findChild<QRadioButton*>("full")->isEnabled();
            last = d->findChild<QRadioButton*>("lastResult")->isEnabled();
            selected = d->findChild<QRadioButton*>("selectedItems")->isEnabled();
            full_checked = d->findChild<QRadioButton*>("full")->isChecked();
        });
        EXPECT_EQ(c.full, full);
        EXPECT_EQ(c.last, last);
        EXPECT_EQ(c.selected, selected);
        EXPECT_TRUE(full_checked);
    }
}

TEST_F(SearchDialogTest, TheLastQueryFillsTheDialogWithoutItsOpenEnds) {
    IsrQueryData last;
    last.timeFrom = 951865200;
    // This open end must show as an empty To field and still come back as the same value in the
    // new query.
    last.timeTo = std::numeric_limits<int32_t>::max();
    last.textScope = 2;
    last.matchMode = IsrDefs::MATCH_BEGINNING;
    last.SetPatterns("granite");
    QString from_date, to_date, pattern;
    // Each box starts at the opposite of what is expected, so a value that was not read fails the
    // checks.
    bool text = true, annotation = false, start = false;
    // Uses its own hook because run() would type over the fields. Only the scope button is
    // changed, so the new query is built from what the last one filled in.
    fp::testhooks::on_dialog([&](QDialog* d) {
        from_date = d->findChild<QLineEdit*>("fromDate")->text();
        to_date = d->findChild<QLineEdit*>("toDate")->text();
        pattern = d->findChild<QLineEdit*>("pattern")->text();
        text = d->findChild<QCheckBox*>("text")->isChecked();
        annotation = d->findChild<QCheckBox*>("annotation")->isChecked();
        start = d->findChild<QRadioButton*>("startOfWord")->isChecked();
        d->findChild<QRadioButton*>("lastResult")->setChecked(true);
        d->findChild<QPushButton*>("search")->click();
    });
    auto q =
        fp::RunSearchDialog(nullptr, nullptr, fp::kScopeFull | fp::kScopeLastResult, &last, &scope);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(day(2000, 3, 1), from_date);
    EXPECT_TRUE(to_date.isEmpty());
    EXPECT_EQ("granite", pattern);
    EXPECT_FALSE(text);
    EXPECT_TRUE(annotation);
    EXPECT_TRUE(start);
    // The scope comes from the button chosen in the hook, not from the last query.
    EXPECT_EQ(fp::kScopeLastResult, scope);
    EXPECT_EQ(last.timeFrom, q->timeFrom);
    EXPECT_EQ(last.timeTo, q->timeTo);
    EXPECT_EQ(IsrDefs::MATCH_BEGINNING, q->matchMode);
}

TEST(NameCompare, AsciiLettersFoldOthersDoNot) {
    EXPECT_EQ(0, fp::CompareNames("beta", "Beta"));
    // Only A to Z fold; the two umlauts differ in their UTF-8 bytes and stay different names.
    EXPECT_NE(0, fp::CompareNames("Äpfel", "äpfel"));
    EXPECT_LT(fp::CompareNames("alpha", "Beta"), 0);
    EXPECT_LT(fp::CompareNames("Beta", "Gamma"), 0);
    EXPECT_LT(fp::CompareNames("", "a"), 0);
    // Letters fold to lower case: "_" and "[" sort before every letter.
    EXPECT_LT(fp::CompareNames("_x", "alpha"), 0);
    // "[" is 0x5B, between "A" (0x41) and "a" (0x61). Folding to upper case would turn this order
    // round.
    EXPECT_LT(fp::CompareNames("[x", "Alpha"), 0);
    // Bytes compare as unsigned: "z" is 0x7A and the first byte of the umlaut 0xC3. As signed
    // values the umlaut would come first.
    EXPECT_LT(fp::CompareNames("Zeta", "\xc3\x84pfel"), 0);
}

TEST(NameCompare, SubmissionDiffComparesAsTheDatabase) {
    // Builds a list through Insert, so the items end up in name order whatever order they are
    // given in.
    auto list = [](std::vector<std::pair<int32_t, std::string>> items) {
        fp::NameList l;
        for (auto& [id, name] : items)
            l.Insert({id, name, 0});
        return l;
    };
    auto names = [](const std::vector<fp::IndexNameItem>& v) {
        std::vector<std::string> out;
        for (const auto& i : v)
            out.push_back(i.name);
        return out;
    };
    using N = std::vector<std::string>;
    struct Case {
        const char* what;
        fp::NameList initial, current;
        N removed, added;
    };
    // Beta is in both lists of the first case, so only Alpha leaves and Gamma arrives. A change of
    // case alone is no change, whereas the umlaut pair counts as one name removed and another
    // added.
    const std::vector<Case> cases = {
        {"{Alpha, Beta} to {Beta, Gamma}", list({{1, "Alpha"}, {2, "Beta"}}),
         list({{2, "Beta"}, {3, "Gamma"}}), N{"Alpha"}, N{"Gamma"}},
        {"case only", list({{2, "Beta"}}), list({{2, "beta"}}), N{}, N{}},
        {"beyond ASCII", list({{4, "Äpfel"}}), list({{5, "äpfel"}}), N{"Äpfel"}, N{"äpfel"}},
        {"all new", list({}), list({{1, "Alpha"}}), N{}, N{"Alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The initial list goes first; swapping the two would exchange removed and added.
        const fp::NameChanges d = fp::DiffNames(c.initial, c.current);
        EXPECT_EQ(c.removed, names(d.removed));
        EXPECT_EQ(c.added, names(d.added));
    }
}

TEST(NameCompare, ListsStayInNameOrderAndTypedNamesAreChecked) {
    fp::NameList l;
    // All four items share one id, and "beta" stays beside "Beta", so Insert drops neither equal
    // ids nor equal names.
    for (const char* n : {"Beta", "alpha", "Gamma", "beta"})
        l.Insert({1, n, 0});
    EXPECT_EQ("alpha,beta,Beta,Gamma", fp::JoinNames(l)); // a new item goes before its equal
    EXPECT_TRUE(fp::NameCanBeStored("Alpha"));
    EXPECT_FALSE(fp::NameCanBeStored(""));
    // JoinNames separates names with commas, so a name containing one would read as two.
    EXPECT_FALSE(fp::NameCanBeStored("a,b"));
    EXPECT_FALSE(fp::NameCanBeStored("Alpha,"));
    // 255 characters is the longest name accepted; 256 is one too many.
    EXPECT_TRUE(fp::NameCanBeStored(std::string(255, 'n')));
    EXPECT_FALSE(fp::NameCanBeStored(std::string(256, 'n')));
    EXPECT_EQ("Keyword", fp::TableDisplayName(0).toStdString());
    EXPECT_EQ("Creator", fp::TableDisplayName(1).toStdString());
    EXPECT_EQ("Owner", fp::TableDisplayName(2).toStdString());
    // Only tables 0 to 2 have a name. A number on either side of that range gives an empty string.
    EXPECT_TRUE(fp::TableDisplayName(3).isEmpty());
    EXPECT_TRUE(fp::TableDisplayName(-1).isEmpty());
}

} // namespace

namespace {

TEST_F(SearchDialogTest, HelpOpensTheHelpFileAtTheDialogsIdentifier) {
    QString url;
    // Takes the address in place of opening it. The hook refers to a local and TearDown does not
    // clear it, so the test removes it itself.
    fp::testhooks::on_help([&](const QString& u) { url = u; });
    fp::testhooks::on_dialog([](QDialog* d) {
        d->findChild<QPushButton*>("help")->click();
        // The dialog is still open after Help, so it is cancelled here, which makes the call
        // return null.
        d->reject();
    });
    EXPECT_EQ(nullptr, fp::RunSearchDialog(nullptr, nullptr, fp::kScopeFull, nullptr, &scope));
    fp::testhooks::on_help({});
    EXPECT_TRUE(url.startsWith("file:///")) << url.toStdString();
    // The part after "#" picks the place within the help file.
    EXPECT_TRUE(url.endsWith("#64261")) << url.toStdString();
}

} // namespace
