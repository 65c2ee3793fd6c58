// The in-memory message: properties (64-bit times whole), streams on text
// and binary properties, attachments in the table once saved, embedded
// messages at most eight deep, recipient rows by row id; no block left.
#include "mapilayer/mapilayer.h"
#include "mapilayer/message.h"

#include "countingmemory.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvl::mapilayer;

namespace {

// Drives the in-memory message through its interface: properties, streams on properties,
// attachments, embedded messages, recipients and saving. The fixture makes a message for each test
// and, once it is dropped, requires the count of live blocks to be back where it started, so a
// result left unreleased by a test fails it too. Values are set from stack arrays and read back
// either as properties or through a stream. Attachments and stream data follow a two-step order:
// they are written first and show in the parent only after SaveChanges or Commit.
constexpr ULONG PR_FAX_OBJECT_KIND = 0x70010003;

// Stands in for SPropTagArray, a count followed by its tags, with room for eight. n must equal the
// number of tags filled in, as the rest are zero.
struct Tags {
    ULONG n;
    ULONG t[8];
};
// The result points into t, so t must outlive the call it is passed to.
const SPropTagArray* tags(const Tags& t) {
    return reinterpret_cast<const SPropTagArray*>(&t);
}

// Borrows the string without copying it, so s must live as long as the value is used. The
// const_cast is there only because the union member is not const.
SPropValue text(ULONG tag, const char* s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s);
    return v;
}
// For 32-bit values only; the tests set 64-bit times through Value.li by hand.
SPropValue num(ULONG tag, LONG n) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = n;
    return v;
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the message is made, so that the message's own blocks count as left over if
        // they outlive it.
        base_ = mapitest::live_blocks();
        ASSERT_EQ(CreateMemoryMessage(mem, msg.out()), S_OK);
    }
    void TearDown() override {
        // The message must go before the comparison. References held in a test's body are already
        // gone, as the body ends before TearDown runs.
        msg = Ref<Message>();
        EXPECT_EQ(mapitest::live_blocks(), base_) << "a buffer was left allocated";
    }
    // Reads one string property. A missing one arrives as an error entry with the warning code,
    // not as a failed call, and gives "<error>"; the text is copied into s before its buffer is
    // released. The tag must be of a string type, because lpszA is read.
    std::string get_text(MAPIProp* obj, ULONG tag) {
        Tags t{1, {tag}};
        ULONG n = 0;
        SPropValue* v = nullptr;
        const SCODE got = obj->GetProps(tags(t), 0, &n, &v);
        EXPECT_TRUE(got == S_OK || got == MAPI_W_ERRORS_RETURNED);
        std::string s = v && PROP_TYPE(v[0].ulPropTag) != PT_ERROR ? v[0].Value.lpszA : "<error>";
        mem.release(v);
        return s;
    }
    std::string stream_of(MAPIProp* obj, ULONG tag) {
        Ref<Unknown> u;
        if (obj->OpenProperty(tag, IID_IStream, 0, 0, u.out()) != S_OK)
            return "<none>";
        std::string s;
        EXPECT_TRUE(read_whole_stream(static_cast<Stream*>(u.get()), &s));
        return s;
    }
    // With commit false the stream is dropped at the end of the helper with its bytes written but
    // not committed. A failed ASSERT leaves only this helper, and the calling test goes on.
    void write_stream(MAPIProp* obj, ULONG tag, const std::string& bytes, bool commit = true) {
        Ref<Unknown> u;
        ASSERT_EQ(obj->OpenProperty(tag, IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, u.out()), S_OK);
        auto* s = static_cast<Stream*>(u.get());
        ULONG written = 0;
        ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        EXPECT_EQ(written, bytes.size());
        if (commit) {
            ASSERT_EQ(s->Commit(0), S_OK);
        }
    }

    MemoryRoutines mem = mapitest::counting_routines();
    Ref<Message> msg;
    size_t base_ = 0;
};

TEST_F(MessageTest, PropertiesKeepTheirValuesAndMissingOnesAreErrors) {
    SPropValue when{};
    when.ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    when.Value.li = 0x01DB123456789ABCLL; // needs all 64 bits
    SPropValue set[] = {text(PR_SUBJECT, "Fax"), num(PR_MESSAGE_DOWNLOAD_TIME, 1234), when};
    ASSERT_EQ(msg->SetProps(3, set, nullptr), S_OK);

    Tags t{4, {PR_SUBJECT, PR_MESSAGE_DOWNLOAD_TIME, PR_MESSAGE_DELIVERY_TIME, PR_DISPLAY_TO}};
    ULONG n = 0;
    SPropValue* v = nullptr;
    ASSERT_EQ(msg->GetProps(tags(t), 0, &n, &v), MAPI_W_ERRORS_RETURNED);
    // The missing property still takes its place, so results line up with the tags asked for.
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(v[0].Value.lpszA, "Fax");
    EXPECT_EQ(v[1].Value.l, 1234);
    EXPECT_EQ(v[2].Value.li, 0x01DB123456789ABCLL);
    // The error entry keeps the property's number and changes only its type: 0x0E04001E becomes
    // 0x0E04000A.
    EXPECT_EQ(v[3].ulPropTag, CHANGE_PROP_TYPE(PR_DISPLAY_TO, PT_ERROR));
    EXPECT_EQ(v[3].Value.err, MAPI_E_NOT_FOUND);
    mem.release(v);

    // Replacing keeps one value per property; deleting removes it.
    SPropValue again = text(PR_SUBJECT, "Second");
    ASSERT_EQ(msg->SetProps(1, &again, nullptr), S_OK);
    EXPECT_EQ(get_text(msg.get(), PR_SUBJECT), "Second");
    SPropTagArray* list = nullptr;
    ASSERT_EQ(msg->GetPropList(0, &list), S_OK);
    // Three properties were set and the subject was set again, so a count of 4 would mean that the
    // second subject was added beside the first.
    EXPECT_EQ(list->cValues, 3u);
    mem.release(list);
    Tags del{1, {PR_SUBJECT}};
    ASSERT_EQ(msg->DeleteProps(tags(del), nullptr), S_OK);
    EXPECT_EQ(get_text(msg.get(), PR_SUBJECT), "<error>");
}

TEST_F(MessageTest, BodyStreamIsStoredOnCommitOnly) {
    Ref<Unknown> none;
    EXPECT_EQ(msg->OpenProperty(PR_BODY, IID_IStream, 0, 0, none.out()), MAPI_E_NOT_FOUND);

    write_stream(msg.get(), PR_BODY, "unsaved", /*commit=*/false);
    // The uncommitted stream was opened with MAPI_CREATE, yet not even an empty body may remain.
    EXPECT_EQ(stream_of(msg.get(), PR_BODY), "<none>");

    write_stream(msg.get(), PR_BODY, "Hello\nworld");
    EXPECT_EQ(get_text(msg.get(), PR_BODY), "Hello\nworld");
    EXPECT_EQ(stream_of(msg.get(), PR_BODY), "Hello\nworld");

    // A read-only stream's commit changes nothing.
    Ref<Unknown> ro;
    ASSERT_EQ(msg->OpenProperty(PR_BODY, IID_IStream, 0, 0, ro.out()), S_OK);
    auto* s = static_cast<Stream*>(ro.get());
    // Moves to the end so that a wrongly stored write would show as "world!" in the last check.
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
    ASSERT_EQ(s->Commit(0), S_OK);
    EXPECT_EQ(get_text(msg.get(), PR_BODY), "Hello\nworld");
}

TEST_F(MessageTest, StreamOutlivingItsMessageCommitsNowhere) {
    Ref<Unknown> u;
    ASSERT_EQ(msg->OpenProperty(PR_BODY, IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, u.out()), S_OK);
    // Drops the message while u still holds the stream. The write and the commit must then succeed
    // with no message to store into, and TearDown still checks that all blocks are gone.
    msg = Ref<Message>();
    auto* s = static_cast<Stream*>(u.get());
    ASSERT_EQ(s->Write("x", 1, nullptr), S_OK);
    EXPECT_EQ(s->Commit(0), S_OK);
}

TEST_F(MessageTest, AttachmentsJoinTheTableWhenSaved) {
    // Both start at the same number, so the comparison below also fails if neither call stores
    // one.
    ULONG first = 99, second = 99;
    Ref<Attach> a, b;
    ASSERT_EQ(msg->CreateAttach(nullptr, MAPI_DEFERRED_ERRORS, &first, a.out()), S_OK);
    ASSERT_EQ(msg->CreateAttach(nullptr, 0, &second, b.out()), S_OK);
    EXPECT_NE(first, second);
    // The length is given because the data holds zero bytes; without it the string would end after
    // "II*".
    std::string tiff("II*\0\x08\0\0\0", 8);
    write_stream(a.get(), PR_ATTACH_DATA_BIN, tiff);
    SPropValue props[] = {num(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                          text(PR_DISPLAY_NAME, "Page.tif")};
    ASSERT_EQ(a->SetProps(2, props, nullptr), S_OK);

    Ref<MAPITable> table;
    ASSERT_EQ(msg->GetAttachmentTable(0, table.out()), S_OK);
    ULONG count = 9;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u) << "an unsaved attachment is not in the table";

    ASSERT_EQ(a->SaveChanges(0), S_OK);
    ASSERT_EQ(a->SaveChanges(0), S_OK); // saved twice, listed once
    // The table is asked for again after the save, so the test does not depend on whether the
    // earlier table follows changes.
    ASSERT_EQ(msg->GetAttachmentTable(0, table.out()), S_OK);
    Tags cols{3, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_DISPLAY_NAME}};
    SRowSet* rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), tags(cols), nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    // Values come in the order of cols: number, method, name.
    EXPECT_EQ(static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l), first);
    EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, static_cast<LONG>(ATTACH_BY_VALUE));
    EXPECT_STREQ(rows->aRow[0].lpProps[2].Value.lpszA, "Page.tif");
    FreeProws(mem, rows);

    Ref<Attach> opened;
    ASSERT_EQ(msg->OpenAttach(first, nullptr, 0, opened.out()), S_OK);
    EXPECT_EQ(stream_of(opened.get(), PR_ATTACH_DATA_BIN), tiff);
    // b is still held but was never saved, so its number opens nothing.
    EXPECT_EQ(msg->OpenAttach(second, nullptr, 0, opened.out()), MAPI_E_NOT_FOUND);

    ASSERT_EQ(msg->DeleteAttach(first, 0, nullptr, 0), S_OK);
    ASSERT_EQ(msg->GetAttachmentTable(0, table.out()), S_OK);
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(MessageTest, EmbeddedMessagesNestEightDeep) {
    Ref<Message> at = msg;
    // Runs one level past the limit: with a limit of 8, depths 1 to 8 must succeed and depth 9
    // must be refused, which ends the loop.
    for (int depth = 1; depth <= kMaxMessageNesting + 1; ++depth) {
        Ref<Attach> a;
        ASSERT_EQ(at->CreateAttach(nullptr, 0, nullptr, a.out()), S_OK);
        Ref<Unknown> inner;
        const SCODE s = a->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0,
                                        MAPI_CREATE | MAPI_MODIFY, inner.out());
        if (depth > kMaxMessageNesting) {
            EXPECT_EQ(s, MAPI_E_TOO_COMPLEX) << "depth " << depth;
            break;
        }
        ASSERT_EQ(s, S_OK) << "depth " << depth;
        ASSERT_EQ(a->SaveChanges(0), S_OK);
        // Hands the reference over from inner to at, so the next round nests inside the message
        // just made.
        at = Ref<Message>(static_cast<Message*>(inner.detach()));
        SPropValue subj = text(PR_SUBJECT, "inner");
        ASSERT_EQ(at->SetProps(1, &subj, nullptr), S_OK);
    }
    // The first level opens again to the same embedded message.
    Ref<Attach> a;
    // The loop did not ask for attachment numbers; this relies on a message's first attachment
    // having number 0.
    ASSERT_EQ(msg->OpenAttach(0, nullptr, 0, a.out()), S_OK);
    Ref<Unknown> inner;
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, IID_IMessage, 0, 0, inner.out()), S_OK);
    EXPECT_EQ(get_text(static_cast<Message*>(inner.get()), PR_SUBJECT), "inner");
}

TEST_F(MessageTest, RecipientRowsKeepTheirPropertiesAndAreModifiedByRowId) {
    SPropValue r1[] = {text(PR_DISPLAY_NAME, "Jane Roe"), text(PR_EMAIL_ADDRESS, "5551234"),
                       num(PR_RECIPIENT_TYPE, 1)};
    SPropValue r2[] = {text(PR_DISPLAY_NAME, "Sales"), num(PR_FAX_OBJECT_KIND, 8)};
    ADRLIST* list = static_cast<ADRLIST*>(mem.alloc(adr_list_size(2)));
    list->cRows = 2;
    // The entries point at the arrays on the stack, so the list is a single block and one release
    // frees it.
    list->aRow[0] = {0, 3, r1};
    list->aRow[1] = {0, 2, r2};
    ASSERT_EQ(msg->ModifyRecipients(MODRECIP_ADD, list), S_OK);
    mem.release(list);

    Ref<MAPITable> table;
    ASSERT_EQ(msg->GetRecipientTable(0, table.out()), S_OK);
    // The default columns carry every property a row holds.
    SRowSet* rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    const SRow& second = rows->aRow[1];
    // Looked up by tag, because the order of the default columns is not fixed here.
    const SPropValue* kind = PpropFindProp(second.lpProps, second.cValues, PR_FAX_OBJECT_KIND);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->Value.l, 8);
    const SPropValue* id1 = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_ROWID);
    const SPropValue* id2 = PpropFindProp(second.lpProps, second.cValues, PR_ROWID);
    ASSERT_NE(id1, nullptr);
    ASSERT_NE(id2, nullptr);
    EXPECT_NE(id1->Value.l, id2->Value.l);

    // Write the second row back with a time and responsibility set.
    SPropValue back[3] = {*id2, num(PR_FAX_OBJECT_KIND, 8), {}};
    back[2].ulPropTag = PR_REPORT_TIME;
    back[2].Value.li = 0x01DB000011112222LL;
    ADRLIST* mod = static_cast<ADRLIST*>(mem.alloc(adr_list_size(1)));
    mod->cRows = 1;
    mod->aRow[0] = {0, 3, back};
    ASSERT_EQ(msg->ModifyRecipients(MODRECIP_MODIFY, mod), S_OK);
    mem.release(mod);
    FreeProws(mem, rows);

    ASSERT_EQ(msg->GetRecipientTable(0, table.out()), S_OK);
    Tags cols{3, {PR_ROWID, PR_DISPLAY_NAME, PR_REPORT_TIME}};
    ASSERT_EQ(HrQueryAllRows(table.get(), tags(cols), nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "Jane Roe");
    // The row written back had no name, so the old name "Sales" must not survive; the first row,
    // whose id was not given, keeps its own.
    EXPECT_EQ(PROP_TYPE(rows->aRow[1].lpProps[1].ulPropTag), PT_ERROR)
        << "a modified row is replaced whole";
    EXPECT_EQ(rows->aRow[1].lpProps[2].Value.li, 0x01DB000011112222LL);
    FreeProws(mem, rows);
}

TEST_F(MessageTest, SaveChangesIsCounted) {
    EXPECT_EQ(message_save_count(msg.get()), 0u);
    ASSERT_EQ(msg->SaveChanges(0), S_OK);
    EXPECT_EQ(message_save_count(msg.get()), 1u);
}

// An incoming message's save is its delivery: the hook sees the message
// and its result is the call's.
TEST_F(MessageTest, SaveHookAnswersSaveChanges) {
    std::string seen;
    SCODE answer = MAPI_E_DISK_ERROR;
    Ref<Message> in;
    ASSERT_EQ(CreateMemoryMessage(
                  mem,
                  [&](Message* m) {
                      // The hook captures seen and answer by reference. Both are declared before
                      // the message and so outlive it, and changing answer later changes what the
                      // next save returns.
                      seen = get_text(m, PR_SUBJECT);
                      return answer;
                  },
                  in.out()),
              S_OK);
    SPropValue subj = text(PR_SUBJECT, "Fax");
    ASSERT_EQ(in->SetProps(1, &subj, nullptr), S_OK);
    EXPECT_EQ(in->SaveChanges(0), MAPI_E_DISK_ERROR);
    EXPECT_EQ(seen, "Fax");
    answer = S_OK;
    EXPECT_EQ(in->SaveChanges(0), S_OK);
    // The save that the hook refused counts as well: one failed and one successful call make 2.
    EXPECT_EQ(message_save_count(in.get()), 2u);
}

} // namespace
