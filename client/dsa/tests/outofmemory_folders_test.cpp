// Out of memory at each C++ allocation of the folder delete, the folder record
// write and the address book delete, against the document server in a
// process of its own, judged strictly: a run answers DSAERR_OUT_OF_MEMORY or
// success when the work got done, and a failed run leaves things as they
// were (no server job left running, no lock given back or kept against the
// call's rule, no member of a book deleted).
#include "dsasets.h"
#include "oom_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Case = orvltest::FailCase<long>;

class FolderOutOfMemory : public dsaoom::DsaOutOfMemory {
protected:
    static void run(std::initializer_list<Case> cases) {
        orvltest::run_fail_cases<long>(cases, 0, [](const char*) {});
    }
    static bool exists(uint32_t id) {
        uint32_t parent = 0;
        return DsaGetParent(id, &parent) == 0;
    }
    uint32_t make_folder(const char* name, uint32_t parent) {
        DsaFolderRecord f{};
        std::strcpy(f.name, name);
        f.folder_type = DSA_FOLDER_PLAIN;
        uint32_t id = 0;
        EXPECT_EQ(DsaCreateFolderWithParent(&f, user_id, parent, &id), 0);
        return id;
    }
    // No folder job of the session is queued or running on the server.
    static bool no_folder_job() {
        uint16_t st = 0xFFFF;
        return OVObjIsDeleteFolderComplete(DsaGetConnection(), &st) == OBJ_OK &&
               st != OBJ_JOB_RUNNING && st != OBJ_JOB_RUNNING_2;
    }
    static std::string folder_name(uint32_t id) {
        DsaFolderRecord r{};
        if (DsaReadFolderAttributes(id, &r, nullptr) != 0)
            return "?";
        return r.name;
    }
    // Whether nothing holds the folder: it can be locked and let go.
    static bool free_to_lock(uint32_t id) {
        DsaFolderRecord r{};
        DsaLock* lock = nullptr;
        return DsaReadFolderAttributes(id, &r, &lock) == 0 && DsaReleaseLock(lock) == 0;
    }
};

// The delete's job is seen to its end whatever ran out: a failed run leaves
// the folder tree and no job, so that the session's next folder job starts.
TEST_F(FolderOutOfMemory, DeleteFolder) {
    uint32_t tree = 0, below = 0;
    run({{"DsaDeleteFolder",
          [&] {
              if (tree == 0) {
                  tree = make_folder("Tree", folder);
                  below = make_folder("Below", tree);
              }
          },
          [&] { return long(DsaDeleteFolder(tree)); },
          {DSAERR_OUT_OF_MEMORY},
          [&](long rc) {
              const bool ok = no_folder_job() &&
                              (rc == 0 ? !exists(tree) && !exists(below)
                                       : exists(tree) && exists(below) && free_to_lock(tree));
              if (rc == 0)
                  tree = 0;
              return ok;
          }}});
}

// A written record releases the lock; a failed write, running out of memory
// included, keeps it for the caller to release and leaves the record as it
// was.
TEST_F(FolderOutOfMemory, WriteFolderAttributes) {
    const uint32_t id = make_folder("Before", folder);
    DsaLock* lock = nullptr;
    run({{"DsaWriteFolderAttributes",
          [&] {
              DsaFolderRecord r{};
              ASSERT_EQ(DsaReadFolderAttributes(id, &r, &lock), 0);
          },
          [&] {
              DsaFolderRecord r{};
              std::strcpy(r.name, "After");
              return long(DsaWriteFolderAttributes(lock, &r));
          },
          {DSAERR_OUT_OF_MEMORY},
          [&](long rc) {
              if (rc != 0)
                  return folder_name(id) == "Before" && DsaReleaseLock(lock) == 0 &&
                         free_to_lock(id);
              bool ok = DsaReleaseLock(lock) == DSAERR_INVALID_PARAMETER &&
                        folder_name(id) == "After" && free_to_lock(id);
              // Back to the old name for the next run.
              DsaFolderRecord r{};
              DsaLock* again = nullptr;
              ok = ok && DsaReadFolderAttributes(id, &r, &again) == 0;
              std::strcpy(r.name, "Before");
              return ok && DsaWriteFolderAttributes(again, &r) == 0;
          }}});
}

// A lock that is none, gone or of another class answers 1 and leaves what it
// names held as it was.
TEST_F(FolderOutOfMemory, WriteFolderAttributesChecksItsLock) {
    DsaFolderRecord r{};
    std::strcpy(r.name, "Never");
    EXPECT_EQ(DsaWriteFolderAttributes(nullptr, &r), DSAERR_INVALID_PARAMETER);
    DsaNameRecord b{};
    DsaLock* book_lock = nullptr;
    ASSERT_EQ(DsaReadAdrsBook(book, &b, &book_lock), 0);
    EXPECT_EQ(DsaWriteFolderAttributes(book_lock, &r), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(DsaReleaseLock(book_lock), 0) << "the book's lock is its owner's to release";
    DsaLock* gone = nullptr;
    ASSERT_EQ(DsaReadFolderAttributes(folder, &r, &gone), 0);
    ASSERT_EQ(DsaReleaseLock(gone), 0);
    EXPECT_EQ(DsaWriteFolderAttributes(gone, &r), DSAERR_INVALID_PARAMETER);
    EXPECT_EQ(folder_name(folder), "Memory");
}

// A book with two groups and two contacts, one contact in both groups: a run
// out of memory deletes none of them and leaves the memberships.
TEST_F(FolderOutOfMemory, DeleteAdrsBook) {
    uint32_t second = 0, ada = 0, alan = 0, g1 = 0, g2 = 0;
    const auto members = [](uint32_t group) {
        std::vector<uint32_t> ids(4, 0);
        uint32_t n = 0;
        DsaNameRecord r{};
        if (DsaReadGroup(group, &r, nullptr, 4, ids.data(), &n) != 0)
            return std::vector<uint32_t>{0xDEAD};
        ids.resize(n);
        return ids;
    };
    run({{"DsaDeleteAdrsBook",
          [&] {
              if (second != 0)
                  return;
              DsaNameRecord named{};
              std::strcpy(named.name, "Doomed");
              ASSERT_EQ(DsaCreateAdrsBook(&named, user_id, &second), 0);
              DsaContactRecord c{};
              std::strcpy(c.last_name, "Lovelace");
              ASSERT_EQ(DsaCreateContact(&c, second, &ada), 0);
              std::strcpy(c.last_name, "Turing");
              ASSERT_EQ(DsaCreateContact(&c, second, &alan), 0);
              ASSERT_EQ(DsaCreateGroup(&named, second, &g1), 0);
              ASSERT_EQ(DsaCreateGroup(&named, second, &g2), 0);
              for (uint32_t g : {g1, g2}) {
                  DsaLock* lock = nullptr;
                  ASSERT_EQ(DsaReadGroup(g, &named, &lock, 0, nullptr, nullptr), 0);
                  const uint32_t ids[] = {ada, alan};
                  ASSERT_EQ(DsaWriteGroup(lock, &named, g == g1 ? 2 : 1, ids), 0);
              }
          },
          [&] { return long(DsaDeleteAdrsBook(second)); },
          {DSAERR_OUT_OF_MEMORY},
          [&](long rc) {
              if (rc == 0) {
                  const bool gone = !exists(second) && !exists(ada) && !exists(alan) &&
                                    !exists(g1) && !exists(g2);
                  second = 0;
                  return gone;
              }
              return exists(second) && exists(ada) && exists(alan) && exists(g1) && exists(g2) &&
                     members(g1) == std::vector<uint32_t>{ada, alan} &&
                     members(g2) == std::vector<uint32_t>{ada};
          }}});
}

} // namespace
