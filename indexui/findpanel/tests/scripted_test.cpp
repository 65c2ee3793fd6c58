// The search run and the results dialog against replies scripted with the
// independent indexing codec (tests/peers/edmsscript): job states, ranked
// hits, hit fields. Documents are real ones of the server, so titles and
// folders are read as in use.
#include "fp_fixture.h"

#include "osglue/sysclock.h"
#include "viewgate/viewgate.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <optional>

namespace fptest {
namespace {

// The scripted server as a child process; EdmsSender's messages go to it.
class ScriptPeer {
public:
    // Writes the script, starts the child on it and then takes over the carrier. From there on
    // EdmsSender's requests go to the child until the destructor gives the carrier back, so the
    // object has to live as long as requests are made.
    explicit ScriptPeer(const std::string& script_json) {
        path_ = dir_.file("script.json");
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the child is started.
        std::ofstream(path_) << script_json;
        child_ = std::make_unique<orvltest::Child>(std::vector<std::string>{
            orvltest::kPython, orvltest::source_dir() + "/tests/peers/edmsscript/edmsscript.py",
            path_});
        // Sends one request as a line of hex digits and waits for one line in return. The result
        // is 0 with the reply and its length filled in, or 1 if there is no usable reply.
        fp::testhooks::set_carrier(
            [this](const void* req, uint16_t len, void* reply, uint16_t cap, uint16_t* got) {
                static const char* hex = "0123456789abcdef";
                std::string text;
                for (uint16_t i = 0; i < len; ++i) {
                    // Two digits for a byte, the high half first: 0x1D becomes "1d".
                    const auto b = static_cast<const uint8_t*>(req)[i];
                    text += hex[b >> 4];
                    text += hex[b & 15];
                }
                child_->send(text);
                const std::string line = child_->line();
                // Anything other than a line starting with "REP " fails the test with the peer's
                // own words, and the sender sees a failed request.
                if (line.rfind("REP ", 0) != 0) {
                    ADD_FAILURE() << "peer: " << line;
                    return 1;
                }
                const std::string body = line.substr(4);
                // Two digits make one byte, so 10 digits are 5 bytes and do not fit a buffer of 4.
                // The check comes before the first write to the caller's buffer.
                if (body.size() / 2 > cap)
                    return 1;
                // Turns the pairs back into bytes: "0a1f" gives 0x0A at index 0 and 0x1F at index
                // 1.
                for (size_t i = 0; i + 1 < body.size(); i += 2)
                    static_cast<uint8_t*>(reply)[i / 2] =
                        uint8_t(std::stoi(body.substr(i, 2), nullptr, 16));
                *got = uint16_t(body.size() / 2);
                return 0;
            },
            4000);
    }
    // The carrier holds a pointer to this object, so it is removed before the members it uses are
    // destroyed.
    ~ScriptPeer() { fp::testhooks::set_carrier({}, 0); }

private:
    // Declared before the child and so destroyed after it; the script's directory outlasts the
    // process reading from it.
    orvltest::TempDir dir_;
    std::string path_;
    std::unique_ptr<orvltest::Child> child_;
};

// The replies by request number that a search needs before it polls. The text has no outer braces,
// so a test can put a comma behind it and add its own replies.
std::string common_replies() {
    return R"("0": [{"results": {"active": 1}}],
              "1": [{"handle": 77}],
              "2": [{}],
              "21": [{"results": {"job": 7}}])";
}

class Scripted : public FindpanelServer {
protected:
    // The search dialog gets a word and is sent off.
    void search_for(const char* word) {
        // Put straight into the steps, next to what on_dialogs has set, and so called after it in
        // these tests. The word is kept as a pointer and has to live until the dialog opens, which
        // a literal does.
        dialog_steps[QStringLiteral("dialog138")] = [word](QDialog* d) {
            d->findChild<QLineEdit*>(QStringLiteral("pattern"))->setText(QString::fromLatin1(word));
            d->findChild<QPushButton*>(QStringLiteral("search"))->click();
        };
    }
};

// The wait message's texts while it is on the screen, seen by a timer of
// the test: it only fires when the search waits in an event loop.
class WaitWatch {
public:
    // Looks every 50 ms for a visible window whose object name is the wait message's number,
    // counts the sightings and keeps each text once, in the order first seen.
    WaitWatch() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || w->objectName() != QString::number(UI_IDD_WAIT))
                    continue;
                ++ticks;
                const auto* label = w->findChild<QLabel*>(QString::number(UI_IDC_WAIT_TEXT));
                if (label && !texts.contains(label->text()))
                    texts << label->text();
            }
        });
        timer_.start();
    }
    int ticks = 0; // while a wait message was shown
    QStringList texts;

private:
    // Declared last and so destroyed first; the timer cannot fire once the counter and the texts
    // are gone.
    QTimer timer_;
};

// The first poll reports state 2 and the second state 5, so the search has to go on after one and
// stop at the other.
TEST_F(Scripted, AJobThatFailsAfterRunningEndsTheSearchWithSix) {
    ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
        "29": [{"results": {"state": 2}}, {"results": {"state": 5}}]}})");
    edms = std::make_unique<EDMSUtils>(owner.get());
    on_dialogs({});
    search_for("granite");
    clear_sent();
    WaitWatch watch;
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(6, edms->Search(nullptr, nullptr, 0));
    const uint64_t took = orvl::osglue::clock::now_ms() - start;
    // Two polls a second apart: about two seconds, the wait message shown
    // and blinking, and the program answering all the while.
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 60000u);
    EXPECT_EQ((QStringList{fp::FpString(fp::IDS_SEARCHING), fp::FpString(fp::IDS_SEARCHING_BLINK)}),
              watch.texts);
    EXPECT_GE(watch.ticks, 3);
    // After the second poll nothing more is sent; in particular the hits are not fetched with
    // request 22.
    EXPECT_EQ((std::vector<int32_t>{1, 21, 29, 29}), sent());
    EXPECT_EQ(std::vector<QString>{QStringLiteral("dialog138")}, dialogs_seen);
    EXPECT_TRUE(shown.empty());
    // A failed search leaves no results behind, and asking for them gives 5 as if none had been
    // run.
    EXPECT_EQ(0, edms->IsResAvailable());
    EXPECT_EQ(5, edms->DoResDisplay(nullptr));
}

TEST_F(Scripted, UnknownJobStatesEndTheSearchWithSix) {
    // None of these is a state the other tests use for a job that is waiting, running, finished or
    // failed. They must end the search at once and not be polled until the limit.
    for (int state : {0, 4, 9, -1}) {
        SCOPED_TRACE(state);
        ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
            "29": [{"results": {"state": )" +
                        std::to_string(state) + "}}]}}");
        fp::testhooks::forget_enabled();
        edms = std::make_unique<EDMSUtils>(owner.get());
        on_dialogs({});
        search_for("granite");
        EXPECT_EQ(6, edms->Search(nullptr, nullptr, 0));
        // The peer ends with this round of the loop while edms belongs to the fixture, so edms is
        // released while the carrier is still in place.
        edms.reset();
    }
}

TEST_F(Scripted, RankedHitsShowInOrderWithTheFirstRowsFields) {
    const uint32_t a = document("Granite offer");
    const uint32_t b = document("Granite invoice");
    const uint32_t c = document("Granite memo");
    const uint32_t gone = document("Granite draft");
    // The script still lists this document as the second hit with rank 80. Its row must be missing
    // from the dialog, and the other three keep their order.
    ASSERT_EQ(0, DsaDeleteDocument(gone)); // deleted after the search
    const std::string hits = "[[" + std::to_string(a) + ",95],[" + std::to_string(gone) + ",80],[" +
                             std::to_string(b) + ",60],[" + std::to_string(c) + ",5]]";
    // Request 6 is answered in order: Ann for the creator, Bob for the owner, then Beta and Alpha
    // for the keyword ids 11 and 12. The keywords arrive unsorted on purpose, since the dialog is
    // expected to show "Alpha,Beta".
    ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
        "29": [{"results": {"state": 1}}, {"results": {"state": 3}}],
        "22": [{"results": {"hits": {"range": 2, "hits": )" +
                    hits + R"(}}}],
        "15": [{"results": {"creator": 3, "owner": 4, "type": 0, "created": 951865200}}],
        "6": [{"results": {"name": "Ann"}}, {"results": {"name": "Bob"}},
              {"results": {"name": "Beta"}}, {"results": {"name": "Alpha"}}],
        "11": [{"results": {"items": [11, 12]}}]}})");
    edms = std::make_unique<EDMSUtils>(owner.get());
    QStringList rows, folders, ranks;
    int current = -1;
    QString date, time, creator, owner_name, keywords;
    on_dialogs({{QStringLiteral("dialog102"), [&](QDialog* d) {
                     auto* list = d->findChild<QTreeWidget*>(QStringLiteral("list"));
                     for (int i = 0; i < list->topLevelItemCount(); ++i) {
                         rows << list->topLevelItem(i)->text(0);
                         folders << list->topLevelItem(i)->text(1);
                         ranks << list->topLevelItem(i)->text(2);
                     }
                     // The fields are read without selecting anything, so they belong to the row
                     // the dialog itself made current, expected to be the first.
                     current = list->indexOfTopLevelItem(list->currentItem());
                     date = d->findChild<QLineEdit*>(QStringLiteral("date"))->text();
                     time = d->findChild<QLineEdit*>(QStringLiteral("time"))->text();
                     creator = d->findChild<QLineEdit*>(QStringLiteral("creator"))->text();
                     owner_name = d->findChild<QLineEdit*>(QStringLiteral("owner"))->text();
                     keywords = d->findChild<QLineEdit*>(QStringLiteral("keywords"))->text();
                     d->findChild<QPushButton*>(QStringLiteral("close"))->click();
                 }}});
    search_for("granite");
    EXPECT_EQ(0, edms->Search(nullptr, nullptr, 0));
    EXPECT_EQ((QStringList{"Granite offer", "Granite invoice", "Granite memo"}), rows);
    EXPECT_EQ((QStringList{"In Box", "In Box", "In Box"}), folders);
    EXPECT_EQ((QStringList{"95%", "60%", "5%"}), ranks);
    EXPECT_EQ(0, current);
    // The expected texts come from the same locale and time zone as the dialog's, so the test does
    // not depend on the machine's settings.
    const QDateTime created = QDateTime::fromSecsSinceEpoch(951865200);
    EXPECT_EQ(QLocale().toString(created.date(), QLocale::ShortFormat), date);
    EXPECT_EQ(QLocale().toString(created.time(), QLocale::ShortFormat), time);
    EXPECT_EQ("Ann", creator);
    EXPECT_EQ("Bob", owner_name);
    EXPECT_EQ("Alpha,Beta", keywords);
    // The hits stay for another look.
    EXPECT_EQ(1, edms->IsResAvailable());
    // Emptied because the dialog's script runs again and appends; three rows afterwards show that
    // the second look has the same hits.
    rows.clear();
    EXPECT_EQ(0, edms->DoResDisplay(nullptr));
    EXPECT_EQ(3, rows.size());
}

TEST_F(Scripted, NoHitsAnsweredNoDropsTheResultsAndYesAsksAgain) {
    // The job is finished at the first poll and has no hits. The single reply to each request
    // serves both searches.
    ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
        "29": [{"results": {"state": 3}}],
        "22": [{"results": {"hits": {"range": 2, "hits": []}}}]}})");
    edms = std::make_unique<EDMSUtils>(owner.get());
    int searches = 0;
    on_dialogs({{QStringLiteral("dialog138"), [&](QDialog* d) {
                     ++searches;
                     if (searches == 2) {
                         // Without older hits the dialog starts empty.
                         EXPECT_TRUE(
                             d->findChild<QLineEdit*>(QStringLiteral("pattern"))->text().isEmpty());
                     }
                     d->findChild<QLineEdit*>(QStringLiteral("pattern"))->setText("none");
                     d->findChild<QPushButton*>(QStringLiteral("search"))->click();
                 }}});
    // Yes to the first question opens the search dialog again, No to the second ends the search
    // with 0 and without results.
    answers = {fp::Answer::Yes, fp::Answer::No};
    EXPECT_EQ(0, edms->Search(nullptr, nullptr, 0));
    EXPECT_EQ(2, searches);
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(fp::IDS_NO_MATCH, shown[0].id);
    EXPECT_EQ(0, edms->IsResAvailable());
}

TEST_F(Scripted, DisplayBeforeAnySearchGivesFive) {
    ScriptPeer peer("{\"replies\": {" + common_replies() + "}}");
    edms = std::make_unique<EDMSUtils>(owner.get());
    EXPECT_EQ(5, edms->DoResDisplay(nullptr));
    EXPECT_TRUE(dialogs_seen.empty());
}

} // namespace
} // namespace fptest

namespace fptest {
namespace {

TEST_F(Scripted, AJobThatStaysQueuedEndsWithSixAtTheWaitLimit) {
    // The limit is set in seconds, matching the 3000 ms checked below.
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Search Wait Limit", 3));
    // The job stays in state 1 however often it is polled, so nothing but the limit can end the
    // search.
    ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
        "29": [{"results": {"state": 1}}]}})");
    edms = std::make_unique<EDMSUtils>(owner.get());
    on_dialogs({});
    search_for("granite");
    clear_sent();
    const uint64_t start = orvl::osglue::clock::now_ms();
    EXPECT_EQ(6, edms->Search(nullptr, nullptr, 0));
    EXPECT_GE(orvl::osglue::clock::now_ms() - start, 3000u);
    const auto ops = sent();
    const auto polls = std::count(ops.begin(), ops.end(), 29);
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 4); // at most one a second for three seconds
    // When the limit ends the search, the hits are not asked for.
    EXPECT_EQ(0, std::count(ops.begin(), ops.end(), 22));
}

TEST_F(Scripted, WithoutASettingTheWaitLimitIsTenMinutes) {
    ScriptPeer peer("{\"replies\": {" + common_replies() + R"(,
        "29": [{"results": {"state": 2}}]}})");
    edms = std::make_unique<EDMSUtils>(owner.get());
    // The process clock runs a thousand times faster once the dialog is
    // sent off (ten minutes in well under a second), the server's own
    // requests of the search being made by then.
    std::optional<orvl::osglue::clock::ScopedScale> faster;
    uint64_t start = 0;
    on_dialogs({{QStringLiteral("dialog138"), [&](QDialog* d) {
                     d->findChild<QLineEdit*>(QStringLiteral("pattern"))->setText("granite");
                     faster.emplace(1000);
                     // Read after the speed has changed, so both ends of the measurement are on
                     // the fast clock.
                     start = orvl::osglue::clock::now_ms();
                     d->findChild<QPushButton*>(QStringLiteral("search"))->click();
                 }}});
    clear_sent();
    EXPECT_EQ(6, edms->Search(nullptr, nullptr, 0));
    const uint64_t took = orvl::osglue::clock::now_ms() - start;
    faster.reset();
    // Ten minutes are 600000 ms of the fast clock, or 0.6 seconds of real time. The upper bound of
    // 3600000 is 3.6 seconds of real time.
    EXPECT_GE(took, 600000u);
    EXPECT_LT(took, 3600000u); // an hour of the fast clock: a few seconds of slack
    const auto ops = sent();
    // State 2 has to be polled again and not taken as an end, even though the clock runs far ahead
    // between two polls.
    EXPECT_GE(std::count(ops.begin(), ops.end(), 29), 2);
    EXPECT_EQ(0, std::count(ops.begin(), ops.end(), 22));
}

} // namespace
} // namespace fptest
