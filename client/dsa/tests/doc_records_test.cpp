// Documents against the independent object peer: handles, cataloguing
// with unique names, the record with and without a lock, move, duplicate,
// rename, per-user values and statistics.
#include "dsa/dsa.h"

#include "dsa_fixture.h"
#include "osglue/ovtime.h"
#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#include <cstring>
#include <string>

using dsatest::DsaPeerTest;

namespace {

// An answer that lacks the "OK " prefix comes back whole in angle brackets, so a failed assertion
// shows what the peer really said. For "OK 4 5 4d656d6f00" the search from position 3 finds the
// spaces at 4 and 6, and the hex from position 7 gives "Memo" and its terminator.
std::string peer_text(const std::string& answer) {
    // "OK 4 len hex" -> the text without its terminator.
    size_t a = answer.find(' ', 3);
    size_t b = answer.find(' ', a + 1);
    if (answer.rfind("OK ", 0) != 0 || b == std::string::npos)
        return "<" + answer + ">";
    std::vector<uint8_t> bytes = objkit::unhex(answer.substr(b + 1));
    std::string s(bytes.begin(), bytes.end());
    // Cuts at the first zero byte. Without one, find returns npos and substr keeps the whole
    // string.
    return s.substr(0, s.find('\0'));
}

// Ten characters and the terminator fit the 16 bytes. The eight digits are zero-padded, so
// 0x03000100 prints as "0x03000100", the form the peer commands here are given.
std::string hexid(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", id);
    return b;
}

// Changes go through the client calls, while results are mostly read back with the peer's own
// commands, so an error that the client makes in both directions still shows.
class DocTest : public DsaPeerTest {
protected:
    // Creates and catalogues in one step. The handle is not closed here because a successful
    // catalogue closes the document itself. A failure is recorded but does not end the test, and
    // the id stays 0 unless the call wrote one.
    uint32_t file_doc(uint32_t folder, const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        DsaDocumentRecord r{};
        strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    // Attribute 1014 at index 0 holds the name. It is read from the peer and not through
    // DsaReadDocumentAttributes, so it shows what was stored, whatever the client's reading does.
    std::string name_of(uint32_t id) { return peer_text(cmd("get " + hexid(id) + " 1014 0")); }
};

} // namespace

// Stops the build when a change to a field or its padding alters the record's size.
static_assert(sizeof(DsaDocumentRecord) == 800);

TEST_F(DocTest, CatalogueStampsTheRecordAndMakesNamesUnique) {
    login();
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->signature, DSA_SIG_DOCUMENT);
    // Masks out the one bit, so other flags on the handle do not matter here.
    EXPECT_EQ(h->flags & DSA_DOC_NEW, DSA_DOC_NEW);
    // The new document has its id before it is catalogued; the class is part of that id.
    EXPECT_EQ(ObjIdClass(h->id), OBJ_CLASS_DOCUMENT);
    DsaDocumentRecord r{};
    strcpy(r.name, "Report");
    strcpy(r.fax_number, "555 0199");
    strcpy(r.title, "Quarterly");
    r.job_type = 0;
    r.paper_size = 9;
    r.user_flags = 1;
    uint32_t first = 0;
    // The record works in both directions: the call reads the caller's fields and stamps its own
    // into the same struct, which the creator checks below rely on.
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &first), 0);
    EXPECT_EQ(cmd("parent " + hexid(first)), "OK 06000002") << "filed under Scan";
    EXPECT_EQ(name_of(first), "Report");
    // The record went in zeroed apart from the fields set above, so creator and creator_id can
    // only have been filled in by the call.
    EXPECT_STREQ(r.creator, "Orvella");
    EXPECT_EQ(r.creator_id, user_id);

    // A second document of that name in the same folder gets another name;
    // an empty name becomes the untitled default, unique too.
    uint32_t second = file_doc(OBJID_SCAN, "report");
    // "report" collides with "Report", so names are compared without regard to case. The
    // replacement name still contains the spelling that was asked for.
    EXPECT_NE(name_of(second), "report");
    EXPECT_NE(name_of(second).find("report"), std::string::npos);
    uint32_t u1 = file_doc(OBJID_SCAN, "");
    uint32_t u2 = file_doc(OBJID_SCAN, "");
    EXPECT_EQ(name_of(u1), "???");
    EXPECT_NE(name_of(u2), "???");

    DsaDocumentRecord back{};
    // A null third argument reads without taking a lock, so there is nothing to release
    // afterwards.
    ASSERT_EQ(DsaReadDocumentAttributes(first, &back, nullptr), 0);
    EXPECT_STREQ(back.name, "Report");
    EXPECT_STREQ(back.fax_number, "555 0199");
    EXPECT_STREQ(back.title, "Quarterly");
    EXPECT_STREQ(back.creator, "Orvella");
    EXPECT_EQ(back.paper_size, 9u);
    EXPECT_EQ(back.user_flags, 1u);
    // The year on the right was stamped into r by the catalogue call, so this compares the stored
    // date with the one the caller was given.
    EXPECT_EQ(back.created.year, r.created.year);
    EXPECT_STREQ(back.sender_name, ""); // never written: zero
}

// The record reaches the server in one request and is stored attribute by
// attribute in the form single writes give it: a text with its terminator,
// numbers as DWORD, dates as 16-byte structs, the per-user flags as a
// 4-byte little-endian struct under the user's index.
TEST_F(DocTest, CatalogueWritesTheRecordInOneRequestAsSingleWritesStoreIt) {
    login();
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    // Copied now because the catalogue uses up the handle, and h must not be read after it.
    const uint32_t id = h->id;
    DsaDocumentRecord r{};
    strcpy(r.name, "Whole record");
    strcpy(r.sender_name, "Sender");
    strcpy(r.fax_number, "555 0123");
    strcpy(r.connection_id, "conn-7");
    strcpy(r.title, "Title text");
    r.job_type = 3;
    // Four different bytes, as in user_flags below, so that a swapped byte order cannot go
    // unnoticed.
    r.routing_type = 0x01020304;
    r.paper_size = 9;
    r.shared_count = 2;
    r.user_flags = 0xA1B2C3D4;
    // Taken after DsaCreateDocument, so the loops below look only at the requests of the catalogue
    // call.
    const size_t before = requests().size();
    uint32_t back_id = 0;
    ASSERT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, &back_id), 0);
    ASSERT_EQ(back_id, id);
    const std::vector<dsatest::TracedRequest> all = requests();
    int single = 0, multiple = 0;
    for (size_t i = before; i < all.size(); ++i) {
        // Adds the comparison as 0 or 1: op 5 is a single attribute write, op 21 the write of
        // several.
        single += all[i].op == 5;
        multiple += all[i].op == 21;
    }
    EXPECT_EQ(multiple, 1) << "the name and the record's fields in one request";
    EXPECT_EQ(single, 0) << "nothing written alone";
    std::string ops;
    for (size_t i = before; i < all.size(); ++i)
        ops += std::to_string(all[i].op) + " ";
    // The document's parent and name, the folder opened with its type read,
    // the unique name, the folder's close, the record, the parent set, the
    // document's close.
    EXPECT_EQ(ops, "22 22 41 4 21 14 4 ");

    // Builds the peer's answer for a text, with the terminator counted: "conn-7" has six
    // characters, so the answer starts "OK 4 7 " and seven bytes of hex follow.
    auto text = [](const char* t) {
        const size_t n = strlen(t) + 1;
        return "OK 4 " + std::to_string(n) + " " +
               objkit::hex(reinterpret_cast<const uint8_t*>(t), n);
    };
    // Lowest byte first: 0x01020304 becomes "OK 3 4 04030201".
    auto dword = [](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return "OK 3 4 " + objkit::hex(b, 4);
    };
    auto date = [](const OvDatetime& d) {
        uint8_t b[16];
        OvDatetimePack(&d, b);
        return "OK 5 16 " + objkit::hex(b, 16);
    };
    // The bytes of 0xA1B2C3D4 as they must be stored, lowest first, written out by hand so that
    // the check does not depend on the client's own packing.
    const uint8_t flags[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    // Built after the catalogue on purpose: the two dates are taken from r, which holds the
    // stamped times only once the call has returned. Index 0 is used except for the per-user
    // flags, which are kept under the user's id.
    const struct {
        uint32_t attribute, index;
        std::string want;
    } stored[] = {
        {OVAID_GIVEN_NAME, 0, text("Whole record")},
        {OVAID_MODIFY_DATE_TIME, 0, date(r.modified)},
        {OVAID_CREATION_DATE_TIME, 0, date(r.created)},
        {OVAID_CREATOR, 0, text("Orvella")},
        {OVAID_CREATOR_ID, 0, dword(user_id)},
        {OVAID_JOB_TYPE, 0, dword(3)},
        {OVAID_SENDER_NAME, 0, text("Sender")},
        {OVAID_RECIP_FAX_NO, 0, text("555 0123")},
        {OVAID_CONNECTION_ID, 0, text("conn-7")},
        {OVAID_FAX_ROUTING_TYPE, 0, dword(0x01020304)},
        {OVAID_PAPER_SIZE, 0, dword(9)},
        {OVAID_LOG_TITLE, 0, text("Title text")},
        {OVAID_SHARE_COUNT, 0, dword(2)},
        {OvPerUserAttr(1), user_id, "OK 5 4 " + objkit::hex(flags, 4)},
    };
    for (const auto& s : stored)
        EXPECT_EQ(cmd("get " + hexid(id) + " " + std::to_string(s.attribute) + " " +
                      std::to_string(s.index)),
                  s.want)
            << "attribute " << s.attribute;
}

TEST_F(DocTest, CatalogueOfAnOpenedDocumentIs19AndCloseOfNewDeletes) {
    login();
    uint32_t id = file_doc(OBJID_SCAN, "Kept");
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &h, nullptr), 0);
    DsaDocumentRecord r{};
    // Only a new document can be catalogued. One opened by id is refused, and the refusal leaves
    // its handle usable, so the caller still has to close it.
    EXPECT_EQ(DsaCatalogDocument(h, OBJID_SCAN, &r, nullptr), DSAERR_NOT_TEMP_DOCUMENT);
    EXPECT_EQ(h->signature, DSA_SIG_DOCUMENT); // still open
    ASSERT_EQ(DsaClose(h), 0);
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &h, &lock), 0);
    ASSERT_NE(lock, nullptr);
    // Marking the opened document as temporary puts it in the state of a new, unfiled one: the
    // next close deletes it instead of keeping it.
    ASSERT_EQ(DsaMarkDocumentAsTemp(h), 0);
    ASSERT_EQ(DsaClose(h), 0);
    EXPECT_EQ(cmd("exists " + hexid(id)), "OK 0");
    // The handle was used up by the close above; a second close is answered with an error.
    EXPECT_EQ(DsaClose(h), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaCreateDocument(nullptr), DSAERR_INVALID_PARAMETER);
    // One handle remains open at the end of a test, so a document handle or lock left behind would
    // show as a higher count.
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DocTest, LockedReadThenWriteKeepsServerFieldsAndMovesTime) {
    login();
    uint32_t id = file_doc(OBJID_SCAN, "Letter");
    // The peer's set takes id, attribute, index, type and value. Type 4 is a text and type 3 a
    // number, so this gives the document a comment and the next line a page count of 4.
    ASSERT_EQ(cmd("set " + hexid(id) + " 1025 0 4 the comment"), "OK set");
    ASSERT_EQ(cmd("set " + hexid(id) + " 1017 0 3 4"), "OK set");
    DsaDocumentRecord r{};
    DsaLock* lock = nullptr;
    ASSERT_EQ(DsaReadDocumentAttributes(id, &r, &lock), 0);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->object_id, id);
    EXPECT_STREQ(r.comment, "the comment");
    EXPECT_EQ(r.page_count, 4u);
    // Another writer is refused while the lock is held.
    strcpy(r.comment, "changed here");
    // The comment and the page count are changed only in the record. The write must leave both on
    // the server as they were, while the sender name changed below does go through.
    r.page_count = 99;
    strcpy(r.sender_name, "Front desk");
    r.modified = OvDatetime{1990, 1, 2, 3, 4, 5, 0, 0}; // the write stamps its own time
    ASSERT_EQ(DsaWriteDocumentAttributes(lock, &r), 0);
    DsaDocumentRecord after{};
    ASSERT_EQ(DsaReadDocumentAttributes(id, &after, nullptr), 0);
    // The record said 1990, so a year of 2020 or later shows that the write used the current time
    // and not the caller's.
    EXPECT_GE(after.modified.year, 2020) << "the modification time did not move";
    EXPECT_NE(after.modified.month, 0);
    EXPECT_EQ(peer_text(cmd("get " + hexid(id) + " 1025 0")), "the comment");
    EXPECT_EQ(cmd("get " + hexid(id) + " 1017 0"), "OK 3 4 04000000");
    EXPECT_EQ(peer_text(cmd("get " + hexid(id) + " 1310 0")), "Front desk");
    // The document already holds "Letter" in this folder. Writing it back must not count as a
    // clash with itself, or each write would rename the document.
    EXPECT_EQ(name_of(id), "Letter"); // its own name stays its own
    // The successful write released the lock, so the same pointer is refused the second time.
    EXPECT_EQ(DsaWriteDocumentAttributes(lock, &r), DSAERR_INVALID_PARAMETER); // consumed
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DocTest, MoveKeepsNamesInKeepingFoldersAndRenamesElsewhere) {
    login();
    uint32_t a = file_doc(OBJID_SCAN, "Memo");
    uint32_t trash_twin = file_doc(OBJID_TRASH, "Memo");
    uint32_t box_twin = file_doc(OBJID_IN_BOX, "Memo");
    uint32_t sent_twin = file_doc(OBJID_SENT_FAX, "Memo");
    // Confirms the starting point: the twins must really hold "Memo", or the moves below would
    // prove nothing about clashes.
    ASSERT_EQ(name_of(trash_twin), "Memo");
    ASSERT_EQ(name_of(box_twin), "Memo");
    ASSERT_EQ(DsaMoveDocument(a, OBJID_TRASH), 0);
    EXPECT_EQ(cmd("parent " + hexid(a)), "OK 06000004");
    // Trash and In Box allow two documents of one name, so the moved one keeps "Memo" beside its
    // twin. Sent Fax does not, and there the arriving document is renamed while the resident keeps
    // its name.
    EXPECT_EQ(name_of(a), "Memo");
    ASSERT_EQ(DsaMoveDocument(a, OBJID_IN_BOX), 0);
    EXPECT_EQ(name_of(a), "Memo");
    ASSERT_EQ(DsaMoveDocument(a, OBJID_SENT_FAX), 0);
    EXPECT_EQ(cmd("parent " + hexid(a)), "OK 06000003");
    EXPECT_NE(name_of(a), "Memo");
    EXPECT_EQ(name_of(sent_twin), "Memo");
}

TEST_F(DocTest, DuplicateWithAndWithoutReplace) {
    login();
    uint32_t src = file_doc(OBJID_SCAN, "Source");
    uint32_t other = file_doc(OBJID_SENT_FAX, "Copy");
    // Starts at a value other than 0, so that the check after the failed call shows that the
    // output was cleared.
    uint32_t made = 7;
    // Without replace a taken name is 17 and no copy stays behind.
    EXPECT_EQ(DsaDuplicateDocument(src, OBJID_SENT_FAX, "copy", 0, &made),
              DSAERR_GIVEN_NAME_IN_USE);
    EXPECT_EQ(made, 0u);
    // 0x0600000F is the temporary folder. The answer for an empty folder is a count of 0 followed
    // by a space, which the expected text must include.
    EXPECT_EQ(cmd("children 0x0600000F"), "OK 0 ") << "the copy was left in the temporary folder";
    EXPECT_EQ(cmd("exists " + hexid(other)), "OK 1");
    // With replace the other document goes first.
    ASSERT_EQ(DsaDuplicateDocument(src, OBJID_SENT_FAX, "copy", 1, &made), 0);
    EXPECT_NE(made, 0u);
    EXPECT_NE(made, src);
    // "copy" matched "Copy" without regard to case, so the older document was deleted; the new one
    // carries the spelling from the call.
    EXPECT_EQ(cmd("exists " + hexid(other)), "OK 0");
    EXPECT_EQ(cmd("parent " + hexid(made)), "OK 06000003");
    EXPECT_EQ(name_of(made), "copy");
    EXPECT_EQ(cmd("exists " + hexid(src)), "OK 1");
    // The source's own folder under its own name: 17 even with replace.
    uint32_t again = 5;
    // Here the document in the way is the source itself, and replacing it would delete what is
    // being copied.
    EXPECT_EQ(DsaDuplicateDocument(src, OBJID_SCAN, "SOURCE", 1, &again), DSAERR_GIVEN_NAME_IN_USE);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(cmd("exists " + hexid(src)), "OK 1");
    // A name longer than the record holds is refused before any copy.
    std::string seventy(70, 'n');
    EXPECT_EQ(DsaDuplicateDocument(src, OBJID_SENT_FAX, seventy.c_str(), 1, &again),
              DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(cmd("children 0x0600000F"), "OK 0 ");
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DocTest, RenameIsUniqueRefusesTakenNamesAndLongNames) {
    login();
    uint32_t a = file_doc(OBJID_SCAN, "Alpha");
    uint32_t b = file_doc(OBJID_SCAN, "Beta");
    ASSERT_EQ(DsaWriteDocumentName(b, "Gamma"), 0);
    EXPECT_EQ(name_of(b), "Gamma");
    // A rename to a taken name is refused (options 1, 1, 0).
    EXPECT_EQ(DsaWriteDocumentName(b, "alpha"), DSAERR_GIVEN_NAME_IN_USE);
    // "alpha" is taken by the document Alpha in the same folder. Unlike a catalogue, a rename
    // makes up no other name; it fails and the old name stays.
    EXPECT_EQ(name_of(b), "Gamma");
    std::string seventy(70, 'x');
    EXPECT_EQ(DsaWriteDocumentName(a, seventy.c_str()), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(name_of(a), "Alpha");
    // 47 characters and a terminator make 48 bytes. This length is accepted and the 70 above is
    // refused.
    std::string max47(47, 'y');
    ASSERT_EQ(DsaWriteDocumentName(a, max47.c_str()), 0);
    EXPECT_EQ(name_of(a), max47);
    uint32_t found = 9;
    // The return value tells only whether the check ran; the answer is in found, 1 or 0. It starts
    // at 9 so that an untouched output would show.
    ASSERT_EQ(DsaCheckDocNameExistance(OBJID_SCAN, "GAMMA", &found), 0);
    EXPECT_EQ(found, 1u);
    ASSERT_EQ(DsaCheckDocNameExistance(OBJID_SCAN, "Delta", &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_TRUE(wait_for("handles", "OK 1"));
}

TEST_F(DocTest, PerUserValuesAndStatisticsWithPageMix) {
    login();
    uint32_t id = file_doc(OBJID_SCAN, "Mixed");
    const uint8_t pos[8] = {10, 0, 0, 0, 20, 0, 0, 0};
    ASSERT_EQ(DsaSetDocUserData(id, user_id, 0, sizeof pos, pos), 0);
    uint8_t back[8] = {};
    ASSERT_EQ(DsaGetDocUserData(id, user_id, 0, sizeof back, back), 0);
    EXPECT_EQ(memcmp(back, pos, 8), 0);
    uint8_t four[4];
    // Eight bytes were stored, and a read must ask for exactly that length: four bytes are
    // refused, not filled with the first half.
    EXPECT_EQ(DsaGetDocUserData(id, user_id, 0, 4, four), DSAERR_DATABASE_FAULT); // length differs
    EXPECT_EQ(DsaSetDocUserData(id, user_id, 0, 0, pos), DSAERR_INVALID_PARAMETER);

    uint16_t pages = 9, mix = 9;
    uint32_t size = 9;
    ASSERT_EQ(DsaGetDocStatsEx(id, &pages, &size, &mix), 0);
    EXPECT_EQ(pages, 0);
    // With no pages there is nothing to classify, so the 9 put in beforehand survives. Callers
    // need to set the value themselves or check the page count first.
    EXPECT_EQ(mix, 9) << "no pages leaves the mix unset";
    // Two bilevel page records: mix 0; a colour third page: mix 2.
    const std::string rec1 = "0200000002000000100000001000000001000000"
                             "01000000";
    const std::string rec4 = "0200000002000000100000001000000004000000"
                             "18000000";
    // The count goes to 2 but only a record for page 1 follows. A page without its own record
    // takes that of an earlier page.
    ASSERT_EQ(cmd("set " + hexid(id) + " 1017 0 3 2"), "OK set");
    ASSERT_EQ(cmd("set " + hexid(id) + " 1012 1 5 " + rec1), "OK set");
    ASSERT_EQ(DsaGetDocStatsEx(id, &pages, &size, &mix), 0);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(mix, 0) << "page 2 shares page 1's record";
    ASSERT_EQ(cmd("set " + hexid(id) + " 1017 0 3 3"), "OK set");
    // Page 3 gets its own colour record while page 2 still follows page 1, so the document holds
    // both kinds and the mix becomes 2.
    ASSERT_EQ(cmd("set " + hexid(id) + " 1012 3 5 " + rec4), "OK set");
    ASSERT_EQ(DsaGetDocStatsEx(id, &pages, &size, &mix), 0);
    EXPECT_EQ(mix, 2);
    // Replacing page 1's record changes page 2 as well. All three pages are now colour, which is
    // mix 1.
    ASSERT_EQ(cmd("set " + hexid(id) + " 1012 1 5 " + rec4), "OK set");
    ASSERT_EQ(DsaGetDocStatsEx(id, &pages, &size, &mix), 0);
    EXPECT_EQ(mix, 1);
}

// Uses plain TEST and not the fixture, so no login takes place. Both calls must fail for that
// reason alone, whatever the handle or id they are given.
TEST(DocNoLogin, CallsBeforeStartAnswerThree) {
    orvltest::ScopedInstance instance;
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(DsaCreateDocument(&h), DSAERR_NOT_INITIALIZED);
    DsaDocumentRecord r{};
    EXPECT_EQ(DsaReadDocumentAttributes(0x03000100, &r, nullptr), DSAERR_NOT_INITIALIZED);
}
