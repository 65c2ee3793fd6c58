// Incoming faxes as messages: the received queue, the message and its
// page-image attachment, the per-user delivered marker.
#include "fixture.h"

#include "instance/instance.h"
#include "mapilayer/message.h"
#include "testsupport.h"

#include <filesystem>

namespace xptest {
namespace {

// The per-user slot of a document in which the transport records delivery; the tests read it back
// and also write it to fake a delivery.
constexpr uint16_t kDeliveredSlot = 0x1001;

class Incoming : public TransportTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TransportTest::SetUp());
        // Needed here and not in each test, since it also looks up the In Box that inbox_document
        // files into.
        ASSERT_NO_FATAL_FAILURE(log_on());
    }
    uint32_t marker(uint32_t doc, uint32_t user) {
        uint32_t v = 0;
        // A slot that can't be read counts as 0, so a document never marked and one marked 0 look
        // the same.
        return DsaGetDocUserData(doc, user, kDeliveredSlot, 4, &v) == 0 ? v : 0;
    }
    // The callback runs when the message is saved, and its code becomes the outcome of the save;
    // left empty, the save succeeds.
    Ref<Message> new_message(MessageSaveFn on_save = {}) {
        Ref<Message> msg;
        EXPECT_EQ(CreateMemoryMessage(m, std::move(on_save), msg.out()), S_OK);
        return msg;
    }
    // The attachments of a message: (properties, data) of each.
    std::vector<std::pair<Row, std::string>> attachments(Message* msg) {
        std::vector<std::pair<Row, std::string>> out;
        Ref<MAPITable> t;
        EXPECT_EQ(msg->GetAttachmentTable(0, t.out()), S_OK);
        SRowSet* rows = nullptr;
        EXPECT_EQ(HrQueryAllRows(t.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
        // Guards against a query that failed and left no rows; the failure itself is already
        // reported above.
        for (ULONG i = 0; rows && i < rows->cRows; ++i) {
            // Attachments are opened by the number in their table row, not by the position of the
            // row.
            const SPropValue* n =
                PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_ATTACH_NUM);
            Ref<Attach> a;
            EXPECT_EQ(msg->OpenAttach(ULONG(n->Value.l), nullptr, 0, a.out()), S_OK);
            Row props;
            // Tests read the row by index, so the order matters: display name, file name, long
            // file name, method, extension.
            for (ULONG tag : {PR_DISPLAY_NAME, PR_ATTACH_FILENAME, PR_ATTACH_LONG_FILENAME,
                              PR_ATTACH_METHOD, PR_ATTACH_EXTENSION})
                props.push_back(prop(a.get(), tag));
            Ref<Unknown> s;
            std::string data;
            EXPECT_EQ(a->OpenProperty(PR_ATTACH_DATA_BIN, IID_IStream, 0, 0, s.out()), S_OK);
            if (s)
                EXPECT_TRUE(read_whole_stream(static_cast<Stream*>(s.get()), &data));
            out.emplace_back(std::move(props), std::move(data));
        }
        // The rows come from the counting routines and would otherwise be reported by TearDown.
        FreeProws(m, rows);
        return out;
    }
    orvltest::TempDir files;
};

TEST_F(Incoming, PollQueuesEachUndeliveredDocumentOnce) {
    const uint32_t a = inbox_document("First", "Ann", "", "5551111");
    const uint32_t b = inbox_document("Second", "Bob", "", "5552222");
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    // Two documents found in one poll give one notification, not two.
    EXPECT_EQ(support->spooler_notified, std::vector<ULONG>{NOTIFY_NEWMAIL});
    // A second poll with nothing delivered in between must not queue the documents again; if it
    // did, the loop below would get Ann once more in place of the end of the queue.
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    std::vector<std::string> senders;
    // Two documents and one call more, which has to find the queue empty.
    for (int i = 0; i < 3; ++i) {
        Ref<Message> msg = new_message();
        const SCODE s = logon->StartMessage(0, msg.get(), nullptr);
        // 1 is the answer for nothing to deliver; the message must then be neither saved nor
        // filled.
        if (s == 1) {
            EXPECT_EQ(message_save_count(msg.get()), 0u);
            EXPECT_TRUE(attachments(msg.get()).empty());
            break;
        }
        EXPECT_EQ(s, S_OK);
        senders.push_back(prop(msg.get(), PR_SENDER_NAME).bytes);
    }
    EXPECT_EQ(senders, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(marker(a, orvella), 1u);
    EXPECT_EQ(marker(b, orvella), 1u);
    // Delivered documents are not queued again.
    support->spooler_notified.clear();
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    EXPECT_TRUE(support->spooler_notified.empty());
    // The flush ended with the queue.
    EXPECT_EQ(status_code() & (STATUS_INBOUND_FLUSH | STATUS_INBOUND_ACTIVE), 0u);
}

TEST_F(Incoming, TheMessageAndItsPageImageAttachment) {
    // Sender and connection are left empty, so the sender's name has to be formed from the fax
    // number; the three pages are counted in the attachment below.
    const uint32_t doc = inbox_document("Quarterly Report", "", "", "5551234", 3);
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    Ref<Message> msg = new_message();
    ASSERT_EQ(logon->StartMessage(0, msg.get(), nullptr), S_OK);
    EXPECT_EQ(message_save_count(msg.get()), 1u);
    struct Want {
        ULONG tag;
        const char* text;
    } want[] = {
        {PR_SENDER_NAME, "Fax No. 5551234"},
        {PR_SENDER_ADDRTYPE, "FAX"},
        {PR_SENDER_EMAIL_ADDRESS, "5551234"},
        {PR_SENT_REPRESENTING_NAME, "Fax No. 5551234"},
        {PR_SENT_REPRESENTING_ADDRTYPE, "FAX"},
        {PR_SENT_REPRESENTING_EMAIL_ADDRESS, "5551234"},
        {PR_RECEIVED_BY_NAME, "Orvella"},
        {PR_RECEIVED_BY_ADDRTYPE, "FAX"},
        {PR_RECEIVED_BY_EMAIL_ADDRESS, "Orvella"},
        {PR_RCVD_REPRESENTING_NAME, "Orvella"},
        {PR_RCVD_REPRESENTING_ADDRTYPE, "FAX"},
        {PR_RCVD_REPRESENTING_EMAIL_ADDRESS, "Orvella"},
        {PR_SUBJECT, "Fax"},
    };
    for (const Want& w : want)
        EXPECT_EQ(prop(msg.get(), w.tag).bytes, w.text) << std::hex << w.tag;
    // The sender's entry id is a one-off address made of the same name, type and address as the
    // properties above.
    EXPECT_EQ(prop(msg.get(), PR_SENDER_ENTRYID).bytes,
              TestSupport::one_off("Fax No. 5551234", "FAX", "5551234"));
    EXPECT_EQ(prop(msg.get(), PR_MESSAGE_DOWNLOAD_TIME).type(), PT_LONG);

    const auto atts = attachments(msg.get());
    ASSERT_EQ(atts.size(), 1u);
    const Row& a = atts[0].first;
    // The document's name is cut to eight characters before the extension: "Quarterly Report"
    // becomes "Quarterl" and then "Quarterl.tif".
    EXPECT_EQ(a[0].bytes, "Quarterl.tif");
    EXPECT_EQ(a[1].bytes, "Quarterl.tif");
    EXPECT_EQ(a[2].bytes, "Quarterl.tif");
    EXPECT_EQ(a[3].num, ATTACH_BY_VALUE);
    EXPECT_EQ(a[4].bytes, ".tif");
    // tiffinfo reads the attachment as the document's three pages.
    const std::string tif = files.file("att.tif");
    orvltest::write_file(tif, atts[0].second);
    const orvltest::RunResult info = orvltest::run({"tiffinfo", tif});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    size_t pages = 0;
    // The width is reported once for each page. Moving one character on after a hit keeps the
    // search from finding the same place forever.
    for (size_t at = 0; (at = info.out.find("Image Width: 1728", at)) != std::string::npos; ++at)
        ++pages;
    EXPECT_EQ(pages, 3u) << info.out;
    EXPECT_EQ(marker(doc, orvella), 1u);
    // Nothing of the export is left behind.
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    ASSERT_FALSE(tmp.empty());
    // rfind with position 0 only looks at the start of the name, so it returns 0 just for names
    // beginning with "rcv".
    for (const auto& f : std::filesystem::directory_iterator(tmp))
        EXPECT_NE(f.path().filename().string().rfind("rcv", 0), 0u) << f.path();
}

TEST_F(Incoming, TheSenderText) {
    struct Case {
        // The first non-empty text wins, in the order sender, connection, fax number. Only the
        // number gets the prefix "Fax No. ", and with all three empty the name stays empty too.
        const char *sender, *connection, *fax, *text;
    } cases[] = {
        {"Ann Sender", "conn-1", "5551", "Ann Sender"},
        {"", "conn-2", "5552", "conn-2"},
        {"", "", "5553", "Fax No. 5553"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each pass delivers its document, so the queue holds nothing but the new one in the next
        // pass.
        inbox_document("Doc", c.sender, c.connection, c.fax);
        ASSERT_EQ(logon->Poll(nullptr), S_OK);
        Ref<Message> msg = new_message();
        ASSERT_EQ(logon->StartMessage(0, msg.get(), nullptr), S_OK);
        EXPECT_EQ(prop(msg.get(), PR_SENDER_NAME).bytes, c.text);
    }
}

TEST_F(Incoming, DeliveredToAnotherUserStillArrives) {
    DsaUserRecord r{};
    std::strcpy(r.nos_name, "Other");
    std::strcpy(r.user_name, "Other User");
    uint32_t other = 0;
    ASSERT_TRUE(NuAddUser(&r, &other));
    const uint32_t doc = inbox_document("Shared", "Ann", "", "5551");
    const uint32_t one = 1;
    // Marked before the poll, and for the other user only. The document must still be queued,
    // because the poll may look at nothing but the marker of the user who is logged on.
    ASSERT_EQ(DsaSetDocUserData(doc, other, kDeliveredSlot, 4, &one), 0);
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    Ref<Message> msg = new_message();
    ASSERT_EQ(logon->StartMessage(0, msg.get(), nullptr), S_OK);
    EXPECT_EQ(prop(msg.get(), PR_SENDER_NAME).bytes, "Ann");
    EXPECT_EQ(marker(doc, orvella), 1u);
}

TEST_F(Incoming, AFailedSaveLeavesTheDocumentForTheNextRun) {
    const uint32_t doc = inbox_document("Retry", "Ann", "", "5551");
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    // The refused save does not make StartMessage fail. What shows it is the marker, which stays
    // 0, and the inbound flush, which ends.
    Ref<Message> refused = new_message([](Message*) { return MAPI_E_DISK_ERROR; });
    EXPECT_EQ(logon->StartMessage(0, refused.get(), nullptr), S_OK);
    EXPECT_EQ(marker(doc, orvella), 0u);
    EXPECT_EQ(status_code() & STATUS_INBOUND_FLUSH, 0u);
    Ref<Message> msg = new_message();
    // No poll comes in between: the document must still be in the queue after the failed save.
    ASSERT_EQ(logon->StartMessage(0, msg.get(), nullptr), S_OK);
    EXPECT_EQ(prop(msg.get(), PR_SENDER_NAME).bytes, "Ann");
    EXPECT_EQ(marker(doc, orvella), 1u);
}

TEST_F(Incoming, ADocumentThatCantBeReadGoesToTheEndAfterThreeRuns) {
    const uint32_t gone = inbox_document("Gone", "Ann", "", "5551");
    const uint32_t next = inbox_document("Next", "Bob", "", "5552");
    ASSERT_EQ(logon->Poll(nullptr), S_OK);
    // Deleted after the poll, so that its entry is already queued and leads to a document that no
    // longer exists.
    ASSERT_EQ(DsaDeleteDocument(gone), 0);
    // The broken entry keeps its place for three runs, each answering 1 as if the queue were
    // empty. Only then does it move behind the next document, which the fourth run delivers.
    for (int i = 0; i < 3; ++i) {
        Ref<Message> msg = new_message();
        EXPECT_EQ(logon->StartMessage(0, msg.get(), nullptr), 1);
        EXPECT_EQ(message_save_count(msg.get()), 0u);
    }
    Ref<Message> msg = new_message();
    ASSERT_EQ(logon->StartMessage(0, msg.get(), nullptr), S_OK);
    EXPECT_EQ(prop(msg.get(), PR_SENDER_NAME).bytes, "Bob");
    EXPECT_EQ(marker(next, orvella), 1u);
}

TEST_F(Incoming, AnEmptyQueueAnswersOne) {
    Ref<Message> msg = new_message();
    EXPECT_EQ(logon->StartMessage(0, msg.get(), nullptr), 1);
    EXPECT_EQ(message_save_count(msg.get()), 0u);
    // The status row shows the run ended.
    EXPECT_EQ(status_code() & STATUS_INBOUND_ACTIVE, 0u);
    // The final row alone would not prove that a run took place: the first update has to show the
    // active flag which is gone by now.
    ASSERT_FALSE(support->status_updates.empty());
    EXPECT_NE(
        find_prop(support->status_updates.front(), PR_STATUS_CODE)->num & STATUS_INBOUND_ACTIVE, 0);
}

} // namespace
} // namespace xptest
