// Deleting objects: data files, entries and attributes; folders with
// children refused; a job's own and shared source documents.
#include "links_fixture.h"

#include "vaultkeep/store_internal.h"

#include <filesystem>

using vktest::FileWritesRefused;
using vktest::TreeTest;

namespace {

TEST_F(TreeTest, DeleteTakesTheDocumentWithItsFiles) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId keep = document("keep", f, 1);
    ObjectId doc = document("gone", f, 2);
    // One compound file per document plus one file per page: 2 for "keep" and 3 for "gone".
    ASSERT_EQ(5u, files().size());
    StoreHandle h = open_id(doc, SM_RIGHT_READ);
    EXPECT_EQ(SM_NO_RIGHT, SM_OVObjDeleteObject(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);

    h = open_id(doc, SM_RIGHT_DELETE);
    EXPECT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    std::vector<std::string> left = files();
    ASSERT_EQ(2u, left.size());
    // Cutting the four characters of ".qcd" leaves the path up to the document's stem, which its
    // page file shares, so one comparison fits both remaining files.
    for (const std::string& s : left)
        EXPECT_EQ(qcd_of(keep).substr(0, qcd_of(keep).size() - 4),
                  s.substr(0, qcd_of(keep).size() - 4));
    EXPECT_EQ("", name_of(doc));
    EXPECT_EQ(-1, get32(doc, OVAID_PARENT_ID, 0));
    EXPECT_EQ(std::vector<ObjectId>{keep}, children(f, OBJ_CLASS_DOCUMENT));
}

TEST_F(TreeTest, ADeleteWhoseCommitFailsKeepsTheFiles) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId doc = document("kept", f, 2);
    const std::vector<std::string> before = files();
    ASSERT_EQ(3u, before.size());
    StoreHandle h = open_id(doc, SM_RIGHT_DELETE);
    {
        // Writes are refused for the length of this block, so the records can not be committed.
        // The files may go only after the commit: removed earlier, they would be missing from a
        // document that the records still hold.
        FileWritesRefused refused;
        EXPECT_NE(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    }
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    // The records still hold the document, and its files are all there.
    EXPECT_EQ(int64_t(f), get32(doc, OVAID_PARENT_ID, 0));
    EXPECT_EQ(std::vector<ObjectId>{doc}, children(f, OBJ_CLASS_DOCUMENT));
    EXPECT_EQ(before, files());
    EXPECT_EQ(2, pages_of(doc));
}

TEST_F(TreeTest, DeleteSignalsAtOnceAndAgainAtClose) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId doc = document("d", f, 1);
    EMRegistrationSpec wanted{EM_KIND_COLLECTOR, 0, OBJ_CLASS_DOCUMENT};
    uint16_t n = 0;
    uint32_t reg = 0;
    ASSERT_EQ(EM_OK, EMEventsRegister(0x55, 1, &wanted, &n, &reg));
    // Fetches what is queued for collector 0x55 as pairs of object id and event. A query empties
    // the queue, which lets the test tell the event of the delete from that of the close.
    auto take = [] {
        uint32_t w[16];
        uint16_t count = 0, collector = 0;
        EMEventsQuery(0x55, 16, &count, w, &collector);
        return std::vector<uint32_t>(w, w + count);
    };
    StoreHandle h = open_id(doc, SM_RIGHT_DELETE);
    // Discards whatever opening the handle may have queued, so that the next call shows the delete
    // alone.
    take();
    ASSERT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    EXPECT_EQ((std::vector<uint32_t>{doc, SM_EVENT_DELETED}), take());
    EXPECT_EQ(SM_OK, SM_OVObjCloseObject(nullptr, h));
    EXPECT_EQ((std::vector<uint32_t>{doc, SM_EVENT_DELETED}), take());
    EMEventsUnRegister(1, &reg);
}

TEST_F(TreeTest, AFolderWithChildrenIsNotDeleted) {
    ObjectId f = folder("F", OBJID_USER_MAIN);
    ObjectId doc = document("no files", f); // the folder's directory stays empty
    std::string dir;
    ASSERT_EQ(SM_OK, orvl::vaultkeep::form_path(f, 0, true, true, &dir));
    StoreHandle h = open_id(f, SM_RIGHT_DELETE);
    // The directory is empty and the file system would let it go, so the refusal has to come from
    // the child's record.
    EXPECT_EQ(SM_REMOVE_FAILED, SM_OVObjDeleteObject(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_EQ("F", name_of(f));
    EXPECT_EQ(int64_t(f), get32(doc, OVAID_PARENT_ID, 0));

    h = open_id(doc, SM_RIGHT_DELETE);
    EXPECT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    h = open_id(f, SM_RIGHT_DELETE);
    EXPECT_EQ(SM_OK, SM_OVObjDeleteObject(nullptr, h));
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ("", name_of(f));
}

TEST_F(TreeTest, DeletingAJobReleasesItsSources) {
    ObjectId own = document("own", OBJID_OUT_BOX, 1);
    ObjectId shared = document("shared", OBJID_OUT_BOX, 1);
    StoreHandle s = open_id(shared, SM_RIGHT_WRITE);
    // The count of 3 stands for the three jobs removed below, each of which gives up one share.
    put32(s, OVAID_SHARE_COUNT, 0, 3);
    SM_OVObjCloseObject(nullptr, s);
    // Source 0 is the job's own document and source 1 the shared one; passing 0 as the own
    // document leaves that place without a source.
    auto job = [&](ObjectId own_doc, ObjectId shared_doc) {
        ObjectId j = document("job", OBJID_OUT_BOX);
        StoreHandle h = open_id(j, SM_RIGHT_WRITE);
        put32(h, OVAID_JOB_SOURCES, 0, own_doc);
        put32(h, OVAID_JOB_SOURCES, 1, shared_doc);
        SM_OVObjCloseObject(nullptr, h);
        return j;
    };
    auto remove = [&](ObjectId j) {
        StoreHandle h = open_id(j, SM_RIGHT_DELETE);
        uint16_t r = SM_OVObjDeleteObject(nullptr, h);
        SM_OVObjCloseObject(nullptr, h);
        return r;
    };
    // The own document goes with its job at once, while the shared one drops from 3 to 2 and keeps
    // its page.
    EXPECT_EQ(SM_OK, remove(job(own, shared)));
    EXPECT_EQ("", name_of(own));
    EXPECT_EQ(-1, pages_of(own));
    EXPECT_EQ(2, get32(shared, OVAID_SHARE_COUNT, 0));
    EXPECT_EQ(SM_OK, remove(job(0, shared)));
    EXPECT_EQ(1, get32(shared, OVAID_SHARE_COUNT, 0));
    EXPECT_EQ(1, pages_of(shared));
    // The last share is given up here: the count was 1, so the shared document is deleted with its
    // files. For a document that is gone, pages_of gives -1.
    EXPECT_EQ(SM_OK, remove(job(0, shared)));
    EXPECT_EQ("", name_of(shared));
    EXPECT_EQ(-1, pages_of(shared));
    EXPECT_TRUE(files().empty());
}

} // namespace
