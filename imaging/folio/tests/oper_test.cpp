// Whole documents in the file system: delete, move and copy with their
// linked files, stored links, and a full disk while a document is saved.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "folio/folio.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;
namespace fs = std::filesystem;

namespace {

// Counts the direct entries of the folder, subfolders included, without descending into them.
size_t count_files(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

// Reads every page's data, annotation and thumbnail through the document.
void expect_all_items_readable(const std::string& qcd, int pages) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS) << qcd;
    // Extracted thumbnails go to a folder of their own, so the file counts of the tested folders
    // stay as they are.
    orvltest::TempDir out;
    for (int i = 0; i < pages; ++i) {
        const void* p = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(doc.GetPageReference(i, &p, &size), IsrDefs::OK_STATUS) << i;
        EXPECT_EQ(std::string(static_cast<const char*>(p), size), data(i));
        int h = 0;
        ASSERT_EQ(doc.GetPageAnnotationReadHandle(i, &h), IsrDefs::OK_STATUS) << i;
        ASSERT_GT(h, 0);
        char buf[64] = {};
        ssize_t n = ::read(h, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "annotation-" + std::to_string(i));
        // The handle is given back before the next page asks for one.
        doc.DetachAnnotationHandle(&h);
        // The same name serves each page, so from page 1 on the call has to replace an existing
        // file.
        std::string t = out.file("t");
        ASSERT_EQ(doc.GetPageItemFile(i, FolioDefs::ITEM_THUMBNAIL, t.c_str()), IsrDefs::OK_STATUS);
        EXPECT_EQ(orvltest::read_file(t), "thumbnail-" + std::to_string(i));
    }
}

} // namespace

TEST(FolioOperTest, DeleteWithItems) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("del.qcd");
    ASSERT_TRUE(make_document(qcd, 3, true, true));
    orvltest::write_file(dir.file("unrelated"), "stays");
    // One document, three files for each of 3 pages, and the unrelated one: 1 + 9 + 1.
    EXPECT_EQ(count_files(dir.path()), 11u);
    FolioOper* oper = new_FolioOper(qcd.c_str());
    ASSERT_NE(oper, nullptr);
    EXPECT_EQ(oper->Exists(), 1);
    EXPECT_EQ(oper->HasLinkedData(), 1);
    // Held exclusively meanwhile.
    FolioAccess reader;
    EXPECT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(oper->Delete(1, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(oper->Exists(), 0);
    // The document is already gone, so a second delete is refused as a wrong call.
    EXPECT_EQ(oper->Delete(1, 0), IsrDefs::CALL_ERROR);
    delete_FolioOper(oper);
    // Only "unrelated" is left: the delete goes by the document's links, not by the folder's
    // contents.
    EXPECT_EQ(count_files(dir.path()), 1u);
    delete_FolioOper(nullptr);
}

TEST(FolioOperTest, DeleteOfEmptyOrMissingDocument) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("empty.qcd");
    {
        // The scope ends the editor before FolioOper opens the same file, which it holds
        // exclusively.
        FolioEdit e;
        ASSERT_EQ(e.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, 0), IsrDefs::OK_STATUS);
    }
    FolioOper empty(qcd.c_str());
    // A document without pages is not deleted, and its file stays.
    EXPECT_EQ(empty.Delete(1, 0), IsrDefs::INTERNAL_ERROR);
    EXPECT_TRUE(fs::exists(qcd));
    FolioOper missing(dir.file("none.qcd").c_str());
    EXPECT_EQ(missing.Exists(), 0);
    EXPECT_EQ(missing.GetStatus(), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(missing.Delete(1, 1), IsrDefs::CALL_ERROR);
}

TEST(FolioOperTest, DeleteOfADocumentWhoseFileWentAwayAnswersFive) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("gone.qcd");
    ASSERT_TRUE(make_document(qcd, 2, true, true));
    const size_t files = count_files(dir.path());
    FolioOper oper(qcd.c_str());
    ASSERT_EQ(oper.Exists(), 1);
    // The file is unlinked behind the back of oper, which has already opened it; Delete must
    // notice this before it touches linked files.
    ASSERT_TRUE(fs::remove(qcd));
    EXPECT_EQ(oper.Delete(1, 0), IsrDefs::CALL_ERROR);
    EXPECT_EQ(oper.Delete(1, 1), IsrDefs::CALL_ERROR);
    // 7 files at first, the document and three for each of 2 pages; the 6 linked ones remain.
    EXPECT_EQ(count_files(dir.path()), files - 1) << "linked files are left alone";
}

TEST(FolioOperTest, DeleteStopsOrGoesOnPastAMissingLink) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("gap.qcd");
    ASSERT_TRUE(make_document(qcd, 2, false, true));
    // Page 0 loses its data link: the document is damaged.
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageData", std::string()));
    {
        // With 0 as second argument the delete stops at the lost link. The scope then frees the
        // document for go_on, which passes 1 to carry on past it.
        FolioOper stop(qcd.c_str());
        EXPECT_EQ(stop.Delete(1, 0), IsrDefs::INTERNAL_ERROR);
    }
    EXPECT_TRUE(fs::exists(qcd));
    EXPECT_TRUE(fs::exists(dir.file("gap_P1.dpg")));
    FolioOper go_on(qcd.c_str());
    EXPECT_EQ(go_on.Delete(1, 1), IsrDefs::OK_STATUS);
    // Of 5 files the document, page 1's data and both thumbnails go.
    EXPECT_FALSE(fs::exists(qcd));
    // Thumbnails go too, although the pages have no annotation.
    EXPECT_EQ(count_files(dir.path()), 1u); // gap_P0.dpg, whose link was lost
}

TEST(FolioOperTest, MoveKeepsEveryLinkResolvable) {
    orvltest::TempDir a;
    orvltest::TempDir b;
    std::string qcd = a.file("doc.qcd");
    ASSERT_TRUE(make_document(qcd, 3, true, true));
    std::string target = b.file("moved.qcd");
    {
        FolioOper oper(qcd.c_str());
        ASSERT_EQ(oper.Move(target.c_str()), IsrDefs::OK_STATUS);
        // After the move oper does not follow the document to its new place.
        EXPECT_EQ(oper.Exists(), 0);
    }
    EXPECT_EQ(count_files(a.path()), 0u);
    EXPECT_EQ(count_files(b.path()), 10u);
    auto lines = dump(target);
    for (int i = 0; i < 3; ++i) {
        std::string p = "Page" + std::to_string(i);
        // The stored links must name the new folder and the new base name: page 0's data of
        // moved.qcd is in moved_P0.dpg.
        EXPECT_EQ(field(fact(lines, p + "/PageData"), "link"),
                  b.file("moved_P" + std::to_string(i) + ".dpg"));
        EXPECT_EQ(field(fact(lines, p + "/PageAnot"), "link"),
                  b.file("moved_P" + std::to_string(i) + ".art"));
        EXPECT_EQ(field(fact(lines, p + "/PageThumbnail"), "link"),
                  b.file("moved_P" + std::to_string(i) + ".tmb"));
    }
    expect_all_items_readable(target, 3);
    // A taken target is refused before anything moves.
    std::string taken = a.file("back.qcd");
    orvltest::write_file(taken, "taken");
    {
        FolioOper oper(target.c_str());
        EXPECT_EQ(oper.Move(""), IsrDefs::PARAMETER_ERROR);
        EXPECT_EQ(oper.Move(taken.c_str()), IsrDefs::IO_ERROR);
    }
    EXPECT_EQ(orvltest::read_file(taken), "taken");
    // Only back.qcd is there, so no page file was moved ahead of the refusal.
    EXPECT_EQ(count_files(a.path()), 1u);
    expect_all_items_readable(target, 3);
}

TEST(FolioOperTest, CopiedFolderKeepsEveryLinkResolvable) {
    orvltest::TempDir a;
    orvltest::TempDir b;
    std::string qcd = a.file("doc.qcd");
    ASSERT_TRUE(make_document(qcd, 3, true, true));
    fs::copy(a.path(), b.path(), fs::copy_options::recursive);
    // The original goes away: the copy must stand on its own files.
    {
        // Emptying the first folder means the items read below can come only from the files copied
        // beside the document.
        FolioOper oper(qcd.c_str());
        ASSERT_EQ(oper.Delete(1, 0), IsrDefs::OK_STATUS);
    }
    EXPECT_EQ(count_files(a.path()), 0u);
    std::string copy = b.file("doc.qcd");
    expect_all_items_readable(copy, 3);
    // Moving the copy rewrites its links to where its files now are.
    orvltest::TempDir c;
    {
        FolioOper oper(copy.c_str());
        ASSERT_EQ(oper.Move(c.file("final.qcd").c_str()), IsrDefs::OK_STATUS);
    }
    // An empty folder shows that the move took the copy's own linked files along.
    EXPECT_EQ(count_files(b.path()), 0u);
    expect_all_items_readable(c.file("final.qcd"), 3);
}

TEST(FolioOperTest, GetItemLinkNeedsRoomForPathZeroAndOneMore) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("l.qcd");
    ASSERT_TRUE(make_document(qcd, 1, true));
    // Cut to exactly 20 characters whatever the length of the folder's path; the link need not
    // name an existing file.
    std::string link20 = dir.path() + "/" + std::string(19 - 0, 'n');
    link20 = link20.substr(0, 20);
    ASSERT_EQ(link20.size(), 20u);
    // Stored with its closing zero, and before oper opens the document exclusively.
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageAnot", link20 + std::string(1, '\0')));
    FolioOper oper(qcd.c_str());
    char buf[64];
    // 20 characters and the zero make 21, which is still refused; 22 is the smallest size
    // accepted.
    EXPECT_EQ(oper.GetItemLink(0, FolioDefs::ITEM_ANNOTATION, buf, 21), IsrDefs::PARAMETER_ERROR);
    // buf was never initialised, so the zero shows that the refused call cleared it.
    EXPECT_EQ(buf[0], '\0');
    ASSERT_EQ(oper.GetItemLink(0, FolioDefs::ITEM_ANNOTATION, buf, 22), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(buf), link20);
    // The three refusals differ: page 0 has no thumbnail, page 1 is past the end, and a page
    // header is not a linked item.
    EXPECT_EQ(oper.GetItemLink(0, FolioDefs::ITEM_THUMBNAIL, buf, 64), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(oper.GetItemLink(1, FolioDefs::ITEM_PAGE_DATA, buf, 64), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(oper.GetItemLink(0, FolioDefs::ITEM_PAGE_HEADER, buf, 64), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(oper.GetItemLink(0, FolioDefs::ITEM_PAGE_DATA, nullptr, 64),
              IsrDefs::PARAMETER_ERROR);
}

// Saving a document on a full disk (a file size limit in a child process)
// fails with 19 and leaves the stored document as it was.
TEST(FolioOperTest, FullDiskWhileSavingKeepsTheOldDocument) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("full.qcd");
    ASSERT_TRUE(make_document(qcd, 40));
    std::string before = orvltest::read_file(qcd);
    // The document must be larger than the 4096 byte limit set below, or saving it might never
    // reach the limit.
    ASSERT_GT(before.size(), 8192u);
    // The limit is set in a child because it holds for the whole process and, with the hard limit
    // lowered too, could not normally be raised again.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal kills the process at the limit; ignored, it lets the write fail
        // with an error that the document code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        FolioEdit doc;
        if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, FolioDefs::SHARE_DENY_NONE) !=
            IsrDefs::OK_STATUS)
            ::_exit(10);
        if (doc.SetDocumentTitle("Renamed") != IsrDefs::OK_STATUS)
            ::_exit(11);
        // The failure is expected only here, at the save. The exit code tells the parent which
        // step went wrong: 10 open, 11 title, 20 plus the status for another answer of Close.
        // _exit keeps the child out of the test runner's exit handlers.
        IsrDefs::ISTAT st = doc.Close();
        ::_exit(st == IsrDefs::MEMORY_ALLOCATION_PROBLEM ? 0 : 20 + int(st));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked first because the exit status means something only for a child that ended by itself,
    // not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(orvltest::read_file(qcd), before);
    EXPECT_EQ(field(fact(dump(qcd), "DocHeader"), "title"), "Untitled");
    // The document and 40 page files, so the failed save left no temporary file behind.
    EXPECT_EQ(count_files(dir.path()), 41u);
}

// A reader that opened the document before a writer committed and closed it
// still keeps the exclusive opener of FolioOper out, so nothing is deleted
// under the reader.
TEST(FolioOperTest, ReaderStillOpenAfterAnotherWritersCommitKeepsDeleteOut) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("held.qcd");
    ASSERT_TRUE(make_document(qcd, 2));
    // Opened before the writer and kept open past its commit; this order is the case under test.
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    {
        FolioEdit writer;
        ASSERT_EQ(
            writer.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, FolioDefs::SHARE_DENY_NONE),
            IsrDefs::OK_STATUS);
        ASSERT_EQ(writer.SetDocumentTitle("changed"), IsrDefs::OK_STATUS);
        ASSERT_EQ(writer.Close(), IsrDefs::OK_STATUS);
    }
    const size_t before = count_files(dir.path());
    {
        FolioOper oper(qcd.c_str());
        // The constructor opens the document, so a refusal shows in the status before any
        // operation is called.
        EXPECT_EQ(oper.GetStatus(), IsrDefs::FILE_OPEN_ERROR);
        EXPECT_NE(oper.Delete(1, 0), IsrDefs::OK_STATUS);
    }
    EXPECT_EQ(count_files(dir.path()), before);
    const void* p = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(reader.GetPageReference(1, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(reader.Close(), IsrDefs::OK_STATUS);
    // A new object is needed, as the earlier one failed to open; with the reader closed the same
    // delete succeeds.
    FolioOper oper(qcd.c_str());
    EXPECT_EQ(oper.GetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(oper.Delete(1, 0), IsrDefs::OK_STATUS);
}
