// The facade against the real server with indexing on: the switch, opening
// and closing, the auto-indexing mask and AutoIndexing, judged by the
// requests EdmsSender handed over and by the index database.
#include "fp_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace fptest {
namespace {

using Ops = std::vector<int32_t>;

class Facade : public FindpanelServer {};

TEST_F(Facade, EnabledAsksTheServerOnceAndTheMaskOpensTheConnectionFirst) {
    edms = std::make_unique<EDMSUtils>(owner.get());
    EXPECT_EQ(Ops{0}, sent()); // the constructor asked whether indexing is on
    EXPECT_EQ(1, EDMSUtils::Enabled());
    EXPECT_EQ(Ops{0}, sent()); // the answer is kept for the process
    int32_t mask = -1;
    ASSERT_EQ(0, edms->GetEDMSAutoIndexingMask(&mask));
    EXPECT_EQ((Ops{0, 1, 30}), sent());
    EXPECT_GE(mask, 0);
    clear_sent();
    ASSERT_EQ(0, edms->SetEDMSAutoIndexingMask(3));
    ASSERT_EQ(0, edms->GetEDMSAutoIndexingMask(&mask));
    EXPECT_EQ(3, mask);
    EXPECT_EQ((Ops{31, 30}), sent());

    clear_sent();
    edms->CloseEDMS();
    EXPECT_EQ(Ops{2}, sent()); // the handle goes back
    clear_sent();
    edms->CloseEDMS();
    EXPECT_TRUE(sent().empty()); // nothing left to release
    edms.reset();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Facade, AutoIndexingSendsForegroundAndBackgroundRequestsAfterTheMask) {
    edms = std::make_unique<EDMSUtils>(owner.get());
    const uint32_t doc = document("Quarterly report");
    ASSERT_NE(0u, doc);
    using Index = std::vector<std::pair<int32_t, int32_t>>; // (mask, background) of each 18
    struct Case {
        const char* what;
        int32_t mask;
        int ask;
        bool indexed_first;
        std::deque<fp::Answer> answers;
        Ops ops;
        Index index;
        int messages;
    };
    const std::vector<Case> cases = {
        {"mask 7 on an indexed document, answered No", 7, 1, true, {fp::Answer::No}, {20}, {}, 1},
        {"mask 7 on an indexed document, answered Yes",
         7,
         1,
         true,
         {fp::Answer::Yes},
         {20, 18, 18},
         {{1, 0}, {6, 1}},
         1},
        {"mask 7, indexed, not asked", 7, 0, true, {}, {18, 18}, {{1, 0}, {6, 1}}, 0},
        {"mask 6: one background request", 6, 0, false, {}, {18}, {{6, 1}}, 0},
        {"mask 1: one foreground request", 1, 0, false, {}, {18}, {{1, 0}}, 0},
        {"mask 5", 5, 0, false, {}, {18, 18}, {{1, 0}, {4, 1}}, 0},
        {"mask 0: nothing to index", 0, 0, false, {}, {}, {}, 0},
    };
    ASSERT_EQ(0, edms->OpenEDMS());
    // Requests pass on to the server; those of 18 are decoded on the way.
    Index index;
    uint16_t max = 0;
    ASSERT_EQ(0, DsaGetMaxTransferSize(&max));
    fp::testhooks::set_carrier(
        [&](const void* req, uint16_t len, void* reply, uint16_t cap, uint16_t* got) {
            IsrCSDecodeMsg m(req, len);
            if (m.opcode == 18) {
                int32_t d = 0, mask = 0, bg = 0;
                m.Pop(&d);
                m.Pop(&mask);
                m.Pop(&bg);
                EXPECT_EQ(int32_t(doc), d);
                index.emplace_back(mask, bg);
            }
            return int(DsaEdmsRequest(req, len, reply, cap, got));
        },
        max);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.indexed_first) {
            ASSERT_EQ(0, setup_api().DocAutoIndex(int32_t(doc), 1, 0));
        }
        answers = c.answers;
        shown.clear();
        index.clear();
        clear_sent();
        EXPECT_EQ(0, edms->AutoIndexing(doc, c.mask, c.ask));
        EXPECT_EQ(c.ops, sent());
        EXPECT_EQ(c.index, index);
        ASSERT_EQ(size_t(c.messages), shown.size());
        if (c.messages) {
            EXPECT_EQ(fp::IDS_ALREADY_INDEXED, shown[0].id);
            EXPECT_EQ("Document already passed Auto Indexing.\n Re-Proccess ?", shown[0].text);
        }
    }
    fp::testhooks::set_carrier({}, 0);
    // The foreground requests made the record.
    EXPECT_EQ(std::to_string(doc) + "\n", sql("SELECT DCId FROM DOCRECS"));
}

TEST_F(Facade, AutoIndexingSplitsMaskSevenIntoAttributesNowAndTheRestInTheBackground) {
    // One request decoded: the carrier is the real call, seen on the way.
    edms = std::make_unique<EDMSUtils>(owner.get());
    const uint32_t doc = document("Delivery note");
    std::vector<std::pair<int32_t, int32_t>> masks; // (mask, background) of each request 18
    fp::testhooks::set_carrier(
        [&](const void* req, uint16_t len, void* reply, uint16_t cap, uint16_t* got) {
            IsrCSDecodeMsg m(req, len);
            if (m.opcode == 18) {
                int32_t d = 0, mask = 0, bg = 0;
                m.Pop(&d);
                m.Pop(&mask);
                m.Pop(&bg);
                masks.emplace_back(mask, bg);
            }
            return int(DsaEdmsRequest(req, len, reply, cap, got));
        },
        [] {
            uint16_t n = 0;
            DsaGetMaxTransferSize(&n);
            return n;
        }());
    EXPECT_EQ(0, edms->AutoIndexing(doc, 7, 0));
    fp::testhooks::set_carrier({}, 0);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {6, 1}}), masks);
    EXPECT_EQ(1, setup_api().IndexingRecExists(int32_t(doc)));
}

TEST_F(Facade, TransmitRefusesWhatDoesNotFitWithoutSending) {
    fp::EdmsSender sender;
    const int32_t max = sender.GetMaxTransferSize();
    ASSERT_GT(max, 20);
    std::vector<uint8_t> big(size_t(max) + 1, 0);
    const void* reply = nullptr;
    int32_t reply_length = -1;
    clear_sent();
    EXPECT_EQ(4, sender.Transmit(big.data(), int32_t(big.size()), &reply, &reply_length));
    EXPECT_TRUE(sent().empty());
    // A connection that reports size 0: nothing fits, nothing is sent.
    fp::testhooks::set_carrier(
        [](const void*, uint16_t, void*, uint16_t, uint16_t*) {
            ADD_FAILURE() << "sent over a connection of size 0";
            return 0;
        },
        0);
    fp::EdmsSender empty;
    const uint8_t small[8] = {};
    EXPECT_EQ(4, empty.Transmit(small, 8, &reply, &reply_length));
    fp::testhooks::set_carrier({}, 0);
    EXPECT_TRUE(sent().empty());
    // A long request goes out in chunks through the base class and still
    // gets its answer (a 10,000-character pattern).
    IsrClientApi api(&sender);
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns(std::string(10000, 'w').c_str());
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    int32_t job = 0;
    EXPECT_EQ(0, api.StartSearch(&q, &all, &job));
    EXPECT_GT(job, 0);
}

// Indexing switched off at the server: Enabled is 0 and every operation
// answers 5 without a request of its own.
class FacadeSwitchedOff : public FindpanelServer {
protected:
    void SetUp() override {
        WrtProfileInt("EDMS", "Edms Activation Flag", 0);
        FindpanelServer::SetUp();
    }
};

TEST_F(FacadeSwitchedOff, EveryOperationAnswersFive) {
    edms = std::make_unique<EDMSUtils>(owner.get());
    EXPECT_EQ(0, EDMSUtils::Enabled());
    EXPECT_EQ(Ops{0}, sent());
    const uint32_t doc = document("Memo");
    int32_t mask = 0;
    EXPECT_EQ(5, edms->OpenEDMS());
    EXPECT_EQ(5, edms->GetEDMSAutoIndexingMask(&mask));
    EXPECT_EQ(5, edms->SetEDMSAutoIndexingMask(1));
    EXPECT_EQ(5, edms->AutoIndexing(doc, 7, 1));
    EXPECT_EQ(5, edms->ManualIndexing(doc, nullptr));
    EXPECT_EQ(5, edms->Search(nullptr, nullptr, 0));
    EXPECT_EQ(5, edms->DoResDisplay(nullptr));
    EXPECT_EQ(5, edms->EditCreators());
    EXPECT_EQ(0, edms->IsResAvailable());
    edms->CloseEDMS();
    EXPECT_EQ(Ops{0}, sent());
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(dialogs_seen.empty());
}

// The server down: Enabled is 0 and asks again next time; the operations
// answer 5 and send nothing more.
TEST(FacadeOffline, EnabledWithTheServerDownIsZeroAndAsksAgain) {
    orvl::guitest::app();
    orvltest::ScopedInstance instance;
    fp::testhooks::forget_enabled();
    fp::testhooks::reset_transmissions();
    // No client connection at all: the connection's size is 0, nothing is
    // sent, and the next call asks again.
    EXPECT_EQ(0, EDMSUtils::Enabled());
    EXPECT_EQ(0, EDMSUtils::Enabled());
    EXPECT_EQ(0, fp::testhooks::transmissions());
    int calls = 0;
    fp::testhooks::set_carrier(
        [&](const void*, uint16_t, void*, uint16_t, uint16_t*) {
            ++calls;
            return 1; // the client document API fails: no server
        },
        4000);
    QWidget owner;
    {
        EDMSUtils edms(&owner);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(0, EDMSUtils::Enabled());
        EXPECT_EQ(2, calls); // asked again
        int32_t mask = 0;
        EXPECT_EQ(5, edms.GetEDMSAutoIndexingMask(&mask));
        EXPECT_EQ(5, edms.AutoIndexing(1, 7, 0));
        EXPECT_EQ(5, edms.ManualIndexing(1, nullptr));
        EXPECT_EQ(5, edms.Search(nullptr, nullptr, 0));
        EXPECT_EQ(5, edms.DoResDisplay(nullptr));
        EXPECT_EQ(5, edms.EditKwds());
        EXPECT_EQ(0, edms.IsResAvailable());
        edms.CloseEDMS();
    }
    // Every call above asked once more, and nothing but the question went out.
    for (int32_t op : fp::testhooks::opcodes())
        EXPECT_EQ(0, op);
    fp::testhooks::set_carrier({}, 0);
    fp::testhooks::forget_enabled();
}

} // namespace
} // namespace fptest

namespace fptest {
namespace {

TEST_F(Facade, TheServerStoppingBetweenCallsGivesTheTransportStatus) {
    edms = std::make_unique<EDMSUtils>(owner.get());
    int32_t mask = 0;
    ASSERT_EQ(0, edms->GetEDMSAutoIndexingMask(&mask));
    const uint32_t doc = document("Last memo");
    server.reset(); // the server ends between two calls
    EXPECT_EQ(IsrDefs::CS_CONNECTION_FAILURE, edms->GetEDMSAutoIndexingMask(&mask));
    EXPECT_EQ(IsrDefs::CS_CONNECTION_FAILURE, edms->AutoIndexing(doc, 1, 0));
    on_dialogs({{"dialog138", [](QDialog* d) {
                     d->findChild<QLineEdit*>("pattern")->setText("granite");
                     d->findChild<QPushButton*>("search")->click();
                 }}});
    EXPECT_EQ(IsrDefs::CS_CONNECTION_FAILURE, edms->Search(nullptr, nullptr, 0));
    EXPECT_EQ(0, edms->IsResAvailable());
    edms->CloseEDMS(); // the handle can't go back; nothing is left held
    EXPECT_EQ(5, edms->DoResDisplay(nullptr));
    edms.reset();
    EXPECT_TRUE(shown.empty());
}

} // namespace
} // namespace fptest
