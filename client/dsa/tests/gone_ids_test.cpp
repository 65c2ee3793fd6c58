// Ids of objects that were deleted or never made, asked for through the
// client API against the document server: opening the document or asking
// for its parent fails, and the server is not left holding anything.
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include "serverfixture.h"

#include <cstring>
#include <string>

namespace {

class GoneIdsTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_server_and_client());
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
    }
    uint32_t make_folder(const char* name) {
        DsaFolderRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolder(&r, user_id, &id), 0);
        return id;
    }
    uint32_t make_document(uint32_t folder, const char* name) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    // Whether DsaOpenDocument (for reading, or for update with a lock) and
    // DsaGetParent find the object; both or neither must.
    void expect_found(uint32_t id, bool found, uint32_t parent = 0) {
        for (bool with_lock : {false, true}) {
            DsaDocHandle* h = nullptr;
            DsaLock* lock = nullptr;
            const DsaResult rc = DsaOpenDocument(id, &h, with_lock ? &lock : nullptr);
            if (found) {
                EXPECT_EQ(rc, 0) << std::hex << id << " lock " << with_lock;
                if (h) {
                    EXPECT_EQ(DsaClose(h), 0);
                }
            } else {
                EXPECT_EQ(rc, DSAERR_DATABASE_FAULT) << std::hex << id << " lock " << with_lock;
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(lock, nullptr);
            }
        }
        uint32_t p = 0xDEADBEEF;
        const DsaResult rc = DsaGetParent(id, &p);
        if (found) {
            EXPECT_EQ(rc, 0) << std::hex << id;
            EXPECT_EQ(p, parent) << std::hex << id;
        } else {
            EXPECT_NE(rc, 0) << std::hex << id;
            EXPECT_EQ(p, 0xDEADBEEFu) << "no parent is given for " << std::hex << id;
        }
    }
};

TEST_F(GoneIdsTest, DeletedAndUnknownIdsOpenNothing) {
    const uint32_t folder = make_folder("Kept");
    const uint32_t kept = make_document(folder, "kept");
    const uint32_t doomed = make_document(folder, "doomed");
    const uint32_t empty_folder = make_folder("Doomed");
    ASSERT_NE(kept, 0u);
    ASSERT_NE(doomed, 0u);
    ASSERT_NE(empty_folder, 0u);
    expect_found(doomed, true, folder);

    ASSERT_EQ(DsaDeleteDocument(doomed), 0);
    ASSERT_EQ(DsaDeleteFolder(empty_folder), 0);

    expect_found(kept, true, folder);
    expect_found(doomed, false);
    uint32_t p = 0;
    EXPECT_NE(DsaGetParent(empty_folder, &p), 0);
    // Ids the server never gave: past the counter, and of a class it holds.
    for (uint32_t id : {doomed + 1000, 0x03FFFFF0u, 0x06ABCDEFu})
        expect_found(id, false);
    // Deleting what is gone fails too and makes nothing.
    EXPECT_NE(DsaDeleteDocument(doomed), 0);
    expect_found(doomed, false);
    // A new document still gets an id of its own and opens.
    const uint32_t later = make_document(folder, "later");
    ASSERT_NE(later, 0u);
    EXPECT_NE(later, doomed);
    expect_found(later, true, folder);
}

} // namespace
