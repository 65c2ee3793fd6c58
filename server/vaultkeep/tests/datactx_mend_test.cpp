// Two readers of one page, a context set over an active one, attribute
// 6506 confined to one folder and loopback sessions, the Event Log kept
// across restarts, and commits that fail (full disk) or are cut short (a
// killed process) leaving the previous document readable.
#include "datactx_fixture.h"

#include "osglue/profile.h"
#include "vaultkeep/store_internal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

using namespace vktest;

namespace {

// The reads of the two handles are interleaved so that a shared file or read position would show
// up as wrong bytes in one of them.
TEST_F(DataTest, TwoReadersOfOnePageEachHaveTheirOwnWorkingFile) {
    const Page page = make_page(1728, 200, 11);
    ObjectId id = 0;
    StoreHandle w = new_document(page.width, page.height, &id);
    ASSERT_EQ(SM_OK, write_through(w, 64, 1, 3, page.bits));
    SM_OVObjCloseObject(nullptr, w);
    StoreHandle a = open_id(id, SM_RIGHT_READ, SM_RIGHT_WRITE);
    StoreHandle b = open_id(id, SM_RIGHT_READ, SM_RIGHT_WRITE);
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, a, 64, 1, 1));
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, b, 64, 1, 1));
    std::string wa = working_file(a), wb = working_file(b);
    EXPECT_NE(wa, wb);
    // Half of a, all of b and its end, then the rest of a.
    std::vector<uint8_t> got_a(page.bits.size()), block(4096);
    size_t have = 0;
    // The page has 216 bytes a row and 43200 in all, so five blocks give at most 20480 bytes and a
    // is left in the middle of its data.
    for (int i = 0; i < 5; ++i) {
        uint16_t n = 0, end = 0;
        ASSERT_EQ(SM_OK, SM_OVObjReadData(nullptr, a, 4096, block.data(), &n, &end));
        std::copy(block.begin(), block.begin() + n, got_a.begin() + have);
        have += n;
    }
    uint16_t code = 0;
    EXPECT_TRUE(drain(b, &code) == page.bits);
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, b));
    // Ending b removes only b's file; a still needs its own for the rest of the page.
    EXPECT_FALSE(std::filesystem::exists(wb));
    EXPECT_TRUE(std::filesystem::exists(wa));
    auto rest = drain(a, &code);
    ASSERT_EQ(SM_OK, code);
    std::copy(rest.begin(), rest.end(), got_a.begin() + have);
    // The length is compared as well, because got_a was sized in advance and would not show a
    // missing tail of white rows.
    EXPECT_EQ(page.bits.size(), have + rest.size());
    EXPECT_TRUE(got_a == page.bits);
    EXPECT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, a));
    SM_OVObjCloseObject(nullptr, a);
    SM_OVObjCloseObject(nullptr, b);
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
}

TEST_F(DataTest, NewContextOverAnActiveOneEndsItFirst) {
    const Page one = make_page(512, 40, 12);
    ObjectId id = 0;
    StoreHandle h = new_document(one.width, one.height, &id);
    // A write left open is committed when the next context is set.
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 1, 3));
    // A refused request leaves the active context as it was.
    EXPECT_EQ(SM_INVALID, SM_OVObjSetDataContext(nullptr, h, 0, 1, 1));
    EXPECT_EQ(SM_INVALID, SM_OVObjSetDataContext(nullptr, h, 64, 0, 1));
    // This write succeeds only if the context set before the two refusals is still active. The
    // page is 64 bytes by 40 rows, 2560 in all, and fits in one call.
    ASSERT_EQ(SM_OK, SM_OVObjWriteData(nullptr, h, uint16_t(one.bits.size()), one.bits.data()));
    std::string first = working_file(h);
    // Setting the read context has to commit the open write first; otherwise the page read below
    // would not exist yet.
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 64, 1, 1));
    EXPECT_FALSE(std::filesystem::exists(first));
    uint16_t code = 0;
    EXPECT_TRUE(drain(h, &code) == one.bits);
    // A read over a read: the first working file goes.
    std::string second = working_file(h);
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 1, 1, 1));
    EXPECT_FALSE(std::filesystem::exists(second));
    // The one file left belongs to the context just set, so neither of the two before it has
    // leaked its own.
    EXPECT_EQ(1u, files_with(doc_dir(), "~").size());
    // Closing the handle ends the last one.
    SM_OVObjCloseObject(nullptr, h);
    EXPECT_TRUE(files_with(doc_dir(), "~").empty());
    // One page in total: the write was committed once, and the read contexts that were replaced
    // added nothing.
    EXPECT_EQ(1, get32(id, OVAID_TOTAL_IMAGE_PAGES, 0));
}

TEST_F(DataTest, ServerFileAsPageDataOnlyInsideTheConfiguredFolder) {
    orvltest::TempDir outside;
    const std::string folder = server_dir() + "/direct";
    std::filesystem::create_directories(folder);
    const std::string inside = folder + "/note.ano";
    orvltest::write_file(inside, "from the folder");
    orvltest::write_file(outside.file("secret"), "secret");
    // The link lies inside the folder but its target does not, so a check of the path's beginning
    // alone would let it through.
    std::filesystem::create_symlink(outside.file("secret"), folder + "/link");
    std::filesystem::create_directories(folder + "/sub");

    const Page page = make_page(64, 10, 13);
    ObjectId id = 0;
    StoreHandle h = new_document(page.width, page.height, &id);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    auto put = [&](const std::string& path) {
        // The length includes the terminating zero.
        return SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_STRING, OVAID_DATA_FILE, 0,
                                      uint16_t(path.size() + 1), path.c_str());
    };
    // This write context stays active through all the refusals below, and the accepted path at the
    // end still needs it.
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, h, 256, 1, 3));
    // Off while no folder is configured, even for a loopback session.
    ASSERT_EQ(SM_OK, SM_OVObjSetSessionKind(nullptr, h, 1));
    EXPECT_EQ(SM_NO_RIGHT, put(inside));
    ASSERT_EQ(0, WrtProfileString("Storage Manager", "Direct File Folder", folder.c_str()));
    // The folder is configured by now, so a refusal can come only from the kind of session.
    ASSERT_EQ(SM_OK, SM_OVObjSetSessionKind(nullptr, h, 0));
    EXPECT_EQ(SM_NO_RIGHT, put(inside)); // a remote session
    ASSERT_EQ(SM_OK, SM_OVObjSetSessionKind(nullptr, h, 1));
    // Besides files outside the folder, the list holds paths with ".." that lead back to the
    // permitted note, a relative name, a missing file and a directory. Only the refusal is
    // checked, not its code, which may differ from case to case.
    for (const std::string& bad : {outside.file("secret"), folder + "/link",
                                   folder + "/sub/../note.ano", folder + "/../direct/note.ano",
                                   std::string("note.ano"), folder + "/missing", folder + "/sub"})
        EXPECT_NE(SM_OK, put(bad)) << bad;
    // An unknown kind is refused and the session stays a loopback one, as the next call shows by
    // succeeding.
    EXPECT_EQ(SM_INVALID, SM_OVObjSetSessionKind(nullptr, h, 7));
    ASSERT_EQ(SM_OK, put(inside));
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, h));
    uint16_t code = 0;
    auto got = read_through(h, 256, 1, &code);
    // Ending the context made the file's content the page data, although nothing was written
    // through SM_OVObjWriteData.
    EXPECT_EQ("from the folder", std::string(got.begin(), got.end()));
    // Without an active context there is nothing to replace.
    EXPECT_EQ(SM_DATA_STATE, put(inside));
    SM_OVObjCloseObject(nullptr, h);
}

TEST_F(DataTest, EventLogKeptAcrossRestartsHoldingAreaEmptied) {
    StoreHandle entry = open_new(OBJ_CLASS_LOG_ENTRY, SM_RIGHT_WRITE);
    ObjectId log_entry = 0;
    SM_OVObjGetId(nullptr, entry, &log_entry);
    put32(entry, 1000, 0, 7);
    SM_OVObjCloseObject(nullptr, entry);
    ASSERT_EQ(int64_t(OBJID_EVENT_LOG), get32(log_entry, OVAID_PARENT_ID, 0));
    // The Event Log lies under the holding user, the very area that is emptied at a start, so the
    // start has to spare it and its entries.
    ASSERT_EQ(int64_t(OBJID_USER_HOLD), get32(OBJID_EVENT_LOG, OVAID_PARENT_ID, 0));
    const Page page = make_page(64, 10, 14);
    ObjectId doc = 0;
    StoreHandle h = new_document(page.width, page.height, &doc);
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    SM_OVObjCloseObject(nullptr, h);
    // The address book stands for an object without pages that was never given a parent; it has to
    // go just as the document does.
    StoreHandle book = open_new(OBJ_CLASS_ADDRESS_BOOK, SM_RIGHT_WRITE);
    ObjectId book_id = 0;
    SM_OVObjGetId(nullptr, book, &book_id);
    SM_OVObjCloseObject(nullptr, book);

    // A working file a killed process left beside the document.
    char name[32];
    // The serial is written with at least six hex digits: 0x100 gives "_j000100".
    std::snprintf(name, sizeof name, "_j%6.6x", ObjIdSerial(doc));
    orvltest::write_file(doc_dir() + "/" + name + "~Ab12Cd.tif", "left");
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    EXPECT_EQ(7, get32(log_entry, 1000, 0));
    EXPECT_EQ(int64_t(OBJID_EVENT_LOG), get32(log_entry, OVAID_PARENT_ID, 0));
    // The children attribute is indexed by the child's id, so an answer other than -1 shows that
    // the link from the log to its entry survived too.
    EXPECT_EQ(0, get32(OBJID_EVENT_LOG, OVAID_CHILDREN, log_entry));
    // Objects under construction are gone with their files.
    EXPECT_EQ(-1, get32(doc, OVAID_TOTAL_IMAGE_PAGES, 0));
    EXPECT_EQ(-1, get32(book_id, OVAID_PARENT_ID, 0));
    EXPECT_FALSE(std::filesystem::exists(doc_dir() + "/" + name + ".qcd"));
    // The search uses the bare stem, so page files, working files and commit temporaries are
    // covered together.
    EXPECT_TRUE(files_with(doc_dir(), name).empty());
}

// Files left by a killed run beside a document that lives on: its working
// files and commit temporaries go at the next start, as does the compound
// document of an object the database does not hold; a working file that
// turns up later goes when the document is next given a data context by
// its only open handle.
TEST_F(DataTest, LeftoversGoAtStartAndWhenTheDocumentIsNextOpened) {
    const Page page = make_page(64, 10, 15);
    ObjectId doc = 0;
    StoreHandle h = open_new(OBJ_CLASS_DOCUMENT, 15);
    ASSERT_EQ(SM_OK, SM_OVObjGetId(nullptr, h, &doc));
    put_record(h, 1, page.width, page.height);
    // The document needs a real parent: left under the holding user it would be removed by the
    // next start, and nothing could be read back.
    ASSERT_EQ(SM_OK, SM_OVObjSetParent(nullptr, h, OBJID_IN_BOX));
    ASSERT_EQ(SM_OK, write_through(h, 64, 1, 3, page.bits));
    SM_OVObjCloseObject(nullptr, h);
    char name[32];
    std::snprintf(name, sizeof name, "_j%6.6x", ObjIdSerial(doc));
    std::string dir;
    for (auto& e : std::filesystem::recursive_directory_iterator(server_dir() + "/Root"))
        if (e.path().filename() == std::string(name) + ".qcd")
            dir = e.path().parent_path().string();
    ASSERT_FALSE(dir.empty());
    const std::string work = dir + "/" + name + "~Zq81aB.tif";
    const std::string temp = dir + "/." + name + ".qcd.a1b2c3d4";
    // No object made in this test has this serial, so the start finds a compound document without
    // a row in the database to match it.
    const std::string orphan = dir + "/_j0fedcb.qcd";
    const std::string orphan_temp = dir + "/._j0fedcb.qcd.zz11yy22";
    for (const std::string& f : {work, temp, orphan, orphan_temp})
        orvltest::write_file(f, "left");
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    for (const std::string& f : {work, temp, orphan, orphan_temp})
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    StoreHandle r = open_id(doc, SM_RIGHT_READ, 0);
    uint16_t code = 0;
    EXPECT_TRUE(read_through(r, 64, 1, &code) == page.bits);
    EXPECT_EQ(SM_OK, code);
    SM_OVObjCloseObject(nullptr, r);

    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    // The file appears after the start has swept and before this run's first data context, so only
    // the check made by a context can remove it.
    orvltest::write_file(work, "left");
    // While another handle has the document open the file may be its own.
    StoreHandle other = open_id(doc, SM_RIGHT_READ, 0);
    r = open_id(doc, SM_RIGHT_READ, 0);
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, r, 64, 1, 1));
    EXPECT_TRUE(std::filesystem::exists(work));
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, r));
    SM_OVObjCloseObject(nullptr, other);
    // With other closed, r is the only handle left, and setting a context now clears the file that
    // the same call spared before.
    ASSERT_EQ(SM_OK, SM_OVObjSetDataContext(nullptr, r, 64, 1, 1));
    EXPECT_FALSE(std::filesystem::exists(work));
    ASSERT_EQ(SM_OK, SM_OVObjEndDataContext(nullptr, r));
    SM_OVObjCloseObject(nullptr, r);
}

// A document of `pages` small pages in the In Box, written by a store
// started here.
void make_document(ObjectId* id, int pages, const Page& page) {
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    StoreHandle h = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, OBJID_IN_BOX, 0, 2, 0));
    SM_OVObjCloseObject(nullptr, h);
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_NEW, OBJ_CLASS_DOCUMENT, 0, 0, 3, 0));
    SM_OVObjGetId(nullptr, h, id);
    uint16_t linked = SM_DB_FAILURE;
    {
        // The internal link_object runs under the store lock. The block releases the lock before
        // the public calls that follow, and the result is carried out in linked to be checked
        // there.
        orvl::vaultkeep::StoreLock lock;
        ASSERT_TRUE(lock.ok());
        linked = orvl::vaultkeep::link_object(*id, OBJID_IN_BOX);
    }
    ASSERT_EQ(SM_OK, linked);
    put_record(h, 1, page.width, page.height);
    for (int i = 0; i < pages; ++i)
        ASSERT_EQ(SM_OK, write_through(h, 64, 0, 2, page.bits));
    SM_OVObjCloseObject(nullptr, h);
    // The tests fork after this, and the child starts a store of its own, so none may be running
    // in the parent.
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
}

// Page 1 and the page count of the document, read by a store started here.
void check_document(ObjectId id, long pages, const Page& a, const Page* b) {
    ASSERT_EQ(SM_OK, SM_OVObjInitialize(2));
    StoreHandle h = nullptr;
    ASSERT_EQ(SM_OK, SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, SM_RIGHT_READ, 0));
    std::string qcd;
    uint16_t code = 0;
    auto got = read_through(h, 64, 1, &code);
    EXPECT_EQ(SM_OK, code);
    // Without b the page must be exactly a. With b either version will do, since a kill can fall
    // before or after a commit, but never a mixture of the two.
    EXPECT_TRUE(got == a.bits || (b && got == b->bits));
    for (long p = 2; p <= pages; ++p) {
        read_through(h, 64, uint32_t(p), &code);
        EXPECT_EQ(SM_OK, code) << p;
    }
    // The page after the last must be missing, which together with the loop fixes the count at
    // exactly pages.
    read_through(h, 64, uint32_t(pages + 1), &code);
    EXPECT_EQ(SM_NO_PAGE_ITEM, code);
    SM_OVObjCloseObject(nullptr, h);
    ASSERT_EQ(SM_OK, SM_OVObjShutdown());
}

// Unlike DataTest, this fixture starts no store: parent and child each initialize and shut down
// their own in turn.
class Commit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(EM_OK, EMInitialize()); }
    void TearDown() override { EMShutdown(); }
    // The In Box's directory, where make_document links its document, and not that of the holding
    // user.
    std::string doc_dir() const { return inst_.home() + "/server/Root/_u000000/_f000001"; }
    orvltest::ScopedInstance inst_;
};

TEST_F(Commit, FullDiskDuringACommitKeepsThePreviousDocument) {
    const Page old_page = make_page(400, 60, 21);
    const Page new_page = make_page(400, 60, 22);
    ObjectId id = 0;
    make_document(&id, 40, old_page);
    const std::string qcd = doc_dir() + "/_j000100.qcd";
    const off_t limit = 12288;
    // If the compound document fitted under the limit, the commit could succeed and the test would
    // prove nothing.
    ASSERT_GT(std::filesystem::file_size(qcd), uintmax_t(limit));
    const auto before = files_with(doc_dir(), "_j000100");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit alone, so it never runs the parent's checks or teardown. Its
    // status carries the result: 0 for the expected SM_DATA_STATE, 10 for a failed preparation.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        StoreHandle h = nullptr;
        if (SM_OVObjInitialize(2) != SM_OK ||
            SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, 3, 0) != SM_OK ||
            SM_OVObjSetDataContext(nullptr, h, 64, 1, 3) != SM_OK ||
            SM_OVObjWriteData(nullptr, h, uint16_t(new_page.bits.size()), new_page.bits.data()) !=
                SM_OK)
            _exit(10);
        // The limit comes only after the 3000 bytes of the page are written, so it is the commit
        // that meets it. With SIGXFSZ ignored, a write beyond 12288 bytes returns an error instead
        // of killing the child, much as on a full disk. The parent's own limit is unaffected.
        struct rlimit lim = {rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_FSIZE, &lim);
        uint16_t r = SM_OVObjEndDataContext(nullptr, h);
        _exit(r == SM_DATA_STATE ? 0 : 20 + r);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    check_document(id, 40, old_page, nullptr);
    // Nothing left behind: the new files went, the old ones stand.
    EXPECT_EQ(before, files_with(doc_dir(), "_j000100"));
}

TEST_F(Commit, KilledDuringCommitsLeavesAReadableDocument) {
    const Page a = make_page(400, 60, 23);
    const Page b = make_page(400, 60, 24);
    ObjectId id = 0;
    make_document(&id, 6, a);
    for (int round = 0; round < 6; ++round) {
        // The child sends one byte once its store and document are open, so the delay before the
        // kill is spent in commits and not in the start.
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            StoreHandle h = nullptr;
            if (SM_OVObjInitialize(2) != SM_OK ||
                SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, id, 0, 3, 0) != SM_OK)
                _exit(10);
            char go = 1;
            if (write(fds[1], &go, 1) != 1)
                _exit(11);
            // The loop has no end of its own: the child writes a and b in turn until it is killed,
            // or exits with 12 when a write fails.
            for (int i = 0;; ++i)
                if (write_through(h, 64, 1, 3, (i & 1 ? b : a).bits) != SM_OK)
                    _exit(12);
        }
        // Without this the parent would hold a write end itself, and the read would block forever
        // if the child died before sending its byte.
        close(fds[1]);
        char go = 0;
        ASSERT_EQ(1, read(fds[0], &go, 1));
        close(fds[0]);
        // The delay grows from 20 ms in the first round to 105 ms in the sixth, so the kills fall
        // at different points of a commit.
        usleep(useconds_t(20000 + round * 17000));
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // A normal exit means that the child failed to prepare or to write, and its status is
        // printed to tell which.
        ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
        // The check starts a store on whatever the killed one left, and the next round builds on
        // the same document, so damage from an earlier round would show later too.
        check_document(id, 6, a, &b);
    }
}

} // namespace
