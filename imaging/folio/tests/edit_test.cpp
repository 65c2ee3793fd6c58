// Editing documents: pages from files, items, deleting and copying pages,
// automatic names, and links that would lead out of the document's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "compound/compound.h"
#include "corekit/byteorder.h"
#include "folio/folio.h"
#include "folio/records.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;
namespace fs = std::filesystem;

namespace {

bool exists(const std::string& p) {
    return fs::exists(p);
}

// The link comes from the dump of the file on disk, so it shows what was stored, not what an open
// FolioEdit holds. The tests close the document before they dump it.
std::string link_of(const std::vector<std::string>& lines, const std::string& item) {
    return field(fact(lines, item), "link");
}

} // namespace

// The third argument of InsertPageFile decides the fate of the given files: 1 moves them in under
// the document's automatic names, 0 links them where they lie. The refused calls come first, and
// the first accepted page must still become page 0 with files named doc_P0.
TEST(FolioEditTest, InsertPageFileMovesOrLinks) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("doc.qcd");
    orvltest::write_file(dir.file("scan1.tif"), "one");
    orvltest::write_file(dir.file("scan2.tif"), "two");
    orvltest::write_file(dir.file("note.art"), "ann");
    orvltest::write_file(dir.file("small.bmp"), "thumb");
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, 0), IsrDefs::OK_STATUS);
    FolioPageInfo info = page();
    info.hasAnnotation = 1; // replaced by what is given
    // scan1.tif exists, so this refusal can only come from the page information.
    EXPECT_EQ(doc.InsertPageFile(page(0), dir.file("scan1.tif").c_str(), 1, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(doc.InsertPageFile(info, dir.file("none.tif").c_str(), 1, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    // The missing annotation has to be noticed before the page file is moved, because the next
    // call still needs scan1.tif in its place.
    EXPECT_EQ(doc.InsertPageFile(info, dir.file("scan1.tif").c_str(), 1,
                                 dir.file("none.art").c_str(), nullptr),
              IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(doc.InsertPageFile(info, dir.file("scan1.tif").c_str(), 1,
                                 dir.file("note.art").c_str(), dir.file("small.bmp").c_str()),
              IsrDefs::OK_STATUS);
    EXPECT_FALSE(exists(dir.file("scan1.tif")));
    EXPECT_FALSE(exists(dir.file("note.art")));
    // Linked where it is (relative: made absolute), with a relative
    // annotation that stays relative.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back right
    // after the one call that needs relative names.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    orvltest::write_file(dir.file("rel.art"), "relative");
    IsrDefs::ISTAT st = doc.InsertPageFile(info, "scan2.tif", 0, "rel.art", "");
    // The way back comes before the check of st: a failing ASSERT leaves the test at once and
    // would keep later tests running inside this temporary folder.
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(st, IsrDefs::OK_STATUS);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);

    auto lines = dump(qcd);
    EXPECT_EQ(link_of(lines, "Page0/PageData"), dir.file("doc_P0.dpg"));
    EXPECT_EQ(link_of(lines, "Page0/PageAnot"), dir.file("doc_P0.art"));
    EXPECT_EQ(link_of(lines, "Page0/PageThumbnail"), dir.file("doc_P0.tmb"));
    EXPECT_EQ(field(fact(lines, "Page0/PageHdr"), "annot"), "1");
    // The relative name was made absolute from the working directory, which the system reports
    // with symbolic links resolved. The expected path is resolved too, so that a temporary folder
    // reached through a link still compares equal.
    EXPECT_EQ(link_of(lines, "Page1/PageData"), fs::canonical(dir.file("scan2.tif")).string());
    EXPECT_EQ(link_of(lines, "Page1/PageAnot"), "rel.art");
    EXPECT_EQ(fact(lines, "Page1"), "Page1 items=PageAnot,PageData,PageHdr,PageTimes");
    EXPECT_EQ(orvltest::read_file(dir.file("doc_P0.dpg")), "one");
    EXPECT_EQ(orvltest::read_file(dir.file("doc_P0.tmb")), "thumb");

    // The relative annotation is found from the document's folder.
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    std::string out = dir.file("out.art");
    // The old working directory is back in force, so the bare name rel.art leads to the file only
    // if it is looked up beside the document.
    ASSERT_EQ(reader.GetPageItemFile(1, FolioDefs::ITEM_ANNOTATION, out.c_str()),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(out), "relative");
}

// The same file is refused as a link and accepted as a move, which shows that its place matters
// and not its content. The data path for new names is held to the same folder.
TEST(FolioEditTest, FilesOutsideTheFolderAreNotLinkedInPlace) {
    orvltest::TempDir dir;
    orvltest::TempDir other;
    orvltest::write_file(other.file("scan.tif"), "x");
    FolioEdit doc;
    ASSERT_EQ(doc.Open(dir.file("doc.qcd").c_str(), FolioDefs::ACCESS_CREATE, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.InsertPageFile(page(), other.file("scan.tif").c_str(), 0, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    // Moved in, it is the document's own file.
    EXPECT_EQ(doc.InsertPageFile(page(), other.file("scan.tif").c_str(), 1, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_TRUE(exists(dir.file("doc_P0.dpg")));
    EXPECT_EQ(doc.SetDataPath("/tmp/elsewhere"), IsrDefs::PARAMETER_ERROR);
    // The last part of the data path is the stem for new names, not a folder to put them in: with
    // page 0 present, the next name is renamed_P1.dpg beside the document.
    EXPECT_EQ(doc.SetDataPath((dir.path() + "/renamed").c_str()), IsrDefs::OK_STATUS);
    char name[512];
    ASSERT_EQ(doc.GetNextPageAutoName(name, sizeof name), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(name), dir.file("renamed_P1.dpg"));
}

// An automatic name first tries the number of the page to come. If that file exists, the search
// goes on from the counter kept in DocInternal, and the number finally used is stored there.
TEST(FolioEditTest, AutomaticNamesSkipTakenNumbers) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("x.qcd");
    ASSERT_TRUE(make_document(qcd, 4));
    char name[512];
    char again[512];
    {
        // Nothing taken: the page's own number, and asking again changes nothing.
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, 0),
                  IsrDefs::OK_STATUS);
        ASSERT_EQ(doc.GetNextPageAutoName(name, sizeof name), IsrDefs::OK_STATUS);
        ASSERT_EQ(doc.GetNextPageAutoName(again, sizeof again), IsrDefs::OK_STATUS);
        EXPECT_EQ(std::string(name), dir.file("x_P4.dpg"));
        EXPECT_STREQ(name, again);
        EXPECT_FALSE(exists(name)); // not reserved
        // The buffer must hold the name, its zero and one byte more.
        long exact = long(std::strlen(name) + 1);
        EXPECT_EQ(doc.GetNextPageAutoName(name, exact), IsrDefs::PARAMETER_ERROR);
        // A refused call leaves an empty string in the buffer, so a caller who ignores the status
        // does not go on with a stale name.
        EXPECT_EQ(name[0], '\0');
        EXPECT_EQ(doc.GetNextPageAutoName(name, exact + 1), IsrDefs::OK_STATUS);
    }
    // Page 4's first candidate is taken and the counter says 9: the next
    // candidates are 10, 11, ...
    orvltest::write_file(dir.file("x_P4.dpg"), "squatter");
    orvltest::write_file(dir.file("x_P10.dpg"), "squatter");
    // The record is 12 bytes of little-endian 32-bit fields: the counter at 0, the last page at 4
    // and the status at 8, left zero. The last page is 3 because the document holds pages 0 to 3.
    // The stream is replaced only after the block above has let go of its document.
    std::string rec(12, '\0');
    orvl::corekit::store_le32(as_bytes_of(rec), 0, 9);
    orvl::corekit::store_le32(as_bytes_of(rec), 4, 3);
    ASSERT_TRUE(poke_stream(qcd, "DocInternal", rec));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, 0), IsrDefs::OK_STATUS);
    std::string d = data(4);
    ASSERT_EQ(doc.InsertPageData(page(), d.data(), d.size()), IsrDefs::OK_STATUS);
    // Page 4 tries x_P4.dpg, which is taken, then moves to the counter: 9 + 1 gives x_P10.dpg,
    // also taken, and then x_P11.dpg, which is free.
    EXPECT_EQ(orvltest::read_file(dir.file("x_P11.dpg")), d);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    auto lines = dump(qcd);
    // The counter holds the number that was used, 11, and not the page's index, 4, so the next
    // search starts after it.
    EXPECT_EQ(fact(lines, "DocInternal"), "DocInternal size=12 counter=11 last=4 status=0");
    EXPECT_EQ(field(fact(lines, "Page4/PageData"), "link"), dir.file("x_P11.dpg"));
}

// The annotation's name differs from the data file's only in its extension. The folder has a dot
// of its own, and cutting the path at that dot would give old.art next to the folder instead of
// x_P0.art inside it.
TEST(FolioEditTest, AnnotationNameInADottedFolder) {
    orvltest::TempDir dir;
    std::string folder = dir.file("old.docs");
    fs::create_directories(folder);
    std::string qcd = folder + "/x.qcd";
    ASSERT_TRUE(make_document(qcd, 1));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(doc.InsertPageItemData(FolioDefs::ITEM_ANNOTATION, 0, "a", 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    EXPECT_EQ(link_of(dump(qcd), "Page0/PageAnot"), folder + "/x_P0.art");
    EXPECT_TRUE(exists(folder + "/x_P0.art"));
    EXPECT_FALSE(exists(dir.file("old.art")));
}

TEST(FolioEditTest, ReplacingAnItemDeletesTheOldFile) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("r.qcd");
    ASSERT_TRUE(make_document(qcd, 1, true, true));
    orvltest::write_file(dir.file("new.art"), "fresh");
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    // Page data is not replaced through the item call; UpdatePageFile below does that. The refusal
    // must leave new.art where it is, since the accepted call further down moves it.
    EXPECT_EQ(doc.InsertPageItemFile(FolioDefs::ITEM_PAGE_DATA, 0, dir.file("new.art").c_str(), 1),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(doc.InsertPageItemFile(FolioDefs::ITEM_ANNOTATION, 0, dir.file("no.art").c_str(), 1),
              IsrDefs::PARAMETER_ERROR);
    ASSERT_EQ(doc.InsertPageItemFile(FolioDefs::ITEM_ANNOTATION, 0, dir.file("new.art").c_str(), 1),
              IsrDefs::OK_STATUS);
    // The old r_P0.art was deleted, so the new one takes its name.
    EXPECT_EQ(orvltest::read_file(dir.file("r_P0.art")), "fresh");
    EXPECT_FALSE(exists(dir.file("new.art")));
    // Linking a file where it is, then relinking the same file keeps it.
    orvltest::write_file(dir.file("t.bmp"), "tb");
    ASSERT_EQ(doc.InsertPageItemFile(FolioDefs::ITEM_THUMBNAIL, 0, dir.file("t.bmp").c_str(), 0),
              IsrDefs::OK_STATUS);
    EXPECT_FALSE(exists(dir.file("r_P0.tmb")));
    // Here the old file and the new one are the same. Deleting the old link's file as in the other
    // replacements would destroy the very file being linked.
    ASSERT_EQ(doc.InsertPageItemFile(FolioDefs::ITEM_THUMBNAIL, 0, dir.file("t.bmp").c_str(), 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(dir.file("t.bmp")), "tb");
    // Replacing the page data in place keeps the link.
    orvltest::write_file(dir.file("replacement"), "replaced");
    EXPECT_EQ(doc.UpdatePageFile(0, page(0), dir.file("replacement").c_str(), 0),
              IsrDefs::PARAMETER_ERROR);
    // Unlike an insertion with 0, this does not link the given file: its bytes are copied into
    // r_P0.dpg, the link stays as it was, and the source remains.
    ASSERT_EQ(doc.UpdatePageFile(0, page(10, 10, 3), dir.file("replacement").c_str(), 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(dir.file("r_P0.dpg")), "replaced");
    EXPECT_TRUE(exists(dir.file("replacement")));
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    auto lines = dump(qcd);
    EXPECT_EQ(link_of(lines, "Page0/PageData"), dir.file("r_P0.dpg"));
    EXPECT_EQ(field(fact(lines, "Page0/PageHdr"), "type"), "3");
    // The type comes from the new page information, while the annotation mark still agrees with
    // the annotation the page has kept.
    EXPECT_EQ(field(fact(lines, "Page0/PageHdr"), "annot"), "1");
}

TEST(FolioEditTest, AFailedPageFileUpdateKeepsTheOldFile) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("d.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    // The path is asked for before the update, so the later checks look at the file the page had
    // when the call began.
    const std::string target = doc.PageItemPath(0, FolioDefs::ITEM_PAGE_DATA);
    ASSERT_FALSE(target.empty());
    // A regular file whose reads fail: the copy stops at its first read.
    EXPECT_EQ(doc.UpdatePageFile(0, page(10, 10, 3), "/proc/self/mem", 0), IsrDefs::IO_ERROR);
    // The old bytes are still there although the copy had already begun, so the target must not be
    // emptied or overwritten before the new content has been read.
    EXPECT_EQ(orvltest::read_file(target), data(0));
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files.push_back(e.path().string());
    // A directory is listed in no fixed order, so the names are sorted. d.qcd comes before
    // d_P0.dpg because a dot sorts before an underscore. A third name would be a temporary left by
    // the failed copy.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{qcd, target}));
    auto lines = dump(qcd);
    // The header still has the type written by make_document, not the 3 of the failed call: file
    // and header change together or not at all.
    EXPECT_EQ(field(fact(lines, "Page0/PageHdr"), "type"), "5");
}

// Sets the size field of a stream's directory entry in the file (the one
// element of that name), leaving its sectors as they are.
static bool claim_size(const std::string& qcd, const std::string& name, uint32_t size) {
    std::string raw = orvltest::read_file(qcd);
    // Directory entries of a compound file hold names as UTF-16, low byte first, so an ASCII
    // letter such as P becomes the bytes 50 00. The closing zero pair is part of the search, so a
    // longer name that merely begins the same way does not match.
    std::string utf16;
    for (char c : name)
        utf16 += std::string{c, '\0'};
    utf16 += std::string(2, '\0');
    // The name must occur exactly once. With none or several, the function returns false and
    // leaves the file unwritten, as it could not tell which entry to change.
    const size_t at = raw.find(utf16);
    if (at == std::string::npos || raw.find(utf16, at + 1) != std::string::npos)
        return false;
    // An entry is 128 bytes long and begins with its name, so the place of the match is also the
    // start of the entry.
    orvl::corekit::store_le32(as_bytes_of(raw), at + 120, size); // the entry's size field
    orvltest::write_file(qcd, raw);
    return true;
}

// An item whose size field claims gigabytes the file does not hold: the
// edits that keep the page's items for their undo answer the read error
// before they change anything, not out of memory, and the status sticks.
TEST(FolioEditTest, AnItemClaimingMoreThanTheFileHoldsAnswersReadError) {
    orvltest::TempDir dir;
    orvltest::write_file(dir.file("replacement"), "replaced");
    const std::string replacement = dir.file("replacement");
    // The lambdas capture nothing and so convert to plain function pointers. Both share one
    // signature, and the insertion ignores the file name, so that a single loop can put the two
    // edits through the same checks.
    const struct {
        const char* what;
        IsrDefs::ISTAT (*edit)(FolioEdit&, const std::string&);
    } cases[] = {
        {"InsertPageItemData",
         [](FolioEdit& doc, const std::string&) {
             return doc.InsertPageItemData(FolioDefs::ITEM_THUMBNAIL, 0, "t", 1);
         }},
        {"UpdatePageFile",
         [](FolioEdit& doc, const std::string& file) {
             return doc.UpdatePageFile(0, page(10, 10, 3), file.c_str(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string qcd = dir.file(std::string(c.what) + ".qcd");
        ASSERT_TRUE(make_document(qcd, 1));
        // One page means one PageTimes entry, which claim_size needs to find its target. Neither
        // edit writes this item by request; they meet it only because they keep the page's items
        // for an undo.
        ASSERT_TRUE(claim_size(qcd, "PageTimes", 0xF0000000u));
        // The bytes are taken after the size was changed, so the comparison below covers what the
        // edit and the close do, and not the preparation.
        const std::string before = orvltest::read_file(qcd);
        const auto files = [&] {
            std::vector<std::string> out;
            for (const auto& e : fs::directory_iterator(dir.path()))
                out.push_back(e.path().string());
            std::sort(out.begin(), out.end());
            return out;
        };
        const std::vector<std::string> files_before = files();
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
        const std::string data_file = doc.PageItemPath(0, FolioDefs::ITEM_PAGE_DATA);
        EXPECT_EQ(c.edit(doc, replacement), IsrDefs::DATA_READ_ERROR);
        EXPECT_EQ(doc.GetStatus(), IsrDefs::DATA_READ_ERROR);
        // The result of Close is not checked, as the error is still set. What counts is that
        // closing writes nothing, which the next comparison shows.
        doc.Close();
        EXPECT_EQ(orvltest::read_file(qcd), before);
        EXPECT_EQ(orvltest::read_file(data_file), data(0));
        EXPECT_EQ(files(), files_before); // no new item file left
    }
    EXPECT_EQ(orvltest::read_file(replacement), "replaced");
}

TEST(FolioEditTest, DeletePagesFromTheLastDown) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("d.qcd");
    ASSERT_TRUE(make_document(qcd, 3, true, true));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    // Pages count from 0, so with three pages index 3 is already past the end.
    EXPECT_EQ(doc.DeletePages(3, 1), IsrDefs::PARAMETER_ERROR);
    // The second argument is a count, and one that runs past the end is cut: 5 pages from page 1
    // means pages 1 and 2 here.
    ASSERT_EQ(doc.DeletePages(1, 5), IsrDefs::OK_STATUS);
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    auto lines = dump(qcd);
    EXPECT_EQ(field(fact(lines, "DocHeader"), "pages"), "1");
    EXPECT_NE(fact(lines, "Page0"), "");
    EXPECT_EQ(fact(lines, "Page1"), "");
    EXPECT_EQ(fact(lines, "Page2"), "");
    for (const char* gone : {"d_P1.dpg", "d_P1.art", "d_P1.tmb", "d_P2.dpg", "d_P2.art"})
        EXPECT_FALSE(exists(dir.file(gone))) << gone;
    EXPECT_TRUE(exists(dir.file("d_P0.dpg")));

    // Deleting the first of three renames the others down.
    std::string q2 = dir.file("e.qcd");
    ASSERT_TRUE(make_document(q2, 3));
    FolioEdit e;
    ASSERT_EQ(e.Open(q2.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(e.DeletePages(0, 1), IsrDefs::OK_STATUS);
    const void* p = nullptr;
    unsigned long size = 0;
    // Page 1 is now the former page 2, so its bytes are those of data(2).
    ASSERT_EQ(e.GetPageReference(1, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), data(2));
    ASSERT_EQ(e.Close(), IsrDefs::OK_STATUS);
    auto l2 = dump(q2);
    // Only the pages are renumbered; their files keep their names. Page 0 now links e_P1.dpg, so a
    // file's number says nothing certain about its page.
    EXPECT_EQ(link_of(l2, "Page0/PageData"), dir.file("e_P1.dpg"));
    EXPECT_EQ(link_of(l2, "Page1/PageData"), dir.file("e_P2.dpg"));
}

TEST(FolioEditTest, CopyPagesFromAnotherDocument) {
    orvltest::TempDir dir;
    std::string target = dir.file("t.qcd");
    ASSERT_TRUE(make_document(target, 2));
    std::string four = dir.file("four.qcd");
    std::string five = dir.file("five.qcd");
    ASSERT_TRUE(make_document(four, 4, true));
    ASSERT_TRUE(make_document(five, 5, true, true));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(target.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, 0), IsrDefs::OK_STATUS);
    // Pages 2, 3 and 4 are asked of a document that ends at page 3. A range too long is refused
    // here, not cut as DeletePages does.
    EXPECT_EQ(doc.CopyPages(0, four.c_str(), 2, 3, 1, 0), IsrDefs::PARAMETER_ERROR);
    // The target has two pages, so a copy can go in at 0, 1 or 2 (the end), but not at 3.
    EXPECT_EQ(doc.CopyPages(3, five.c_str(), 0, 1, 1, 0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(doc.CopyPages(0, dir.file("none.qcd").c_str(), 0, 1, 1, 0), IsrDefs::FILE_OPEN_ERROR);
    long count = 0;
    doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(doc.CopyPages(0, five.c_str(), 2, 3, 1, 0), IsrDefs::OK_STATUS);
    doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE);
    EXPECT_EQ(count, 5);
    const void* p = nullptr;
    unsigned long size = 0;
    // Source pages 2, 3 and 4 go in before target page 0, which pushes the old pages 0 and 1 to
    // places 3 and 4.
    const char* want[] = {"2", "3", "4", "0", "1"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(doc.GetPageReference(i, &p, &size), IsrDefs::OK_STATUS) << i;
        std::string got(static_cast<const char*>(p), size);
        EXPECT_EQ(got, data(std::stoi(want[i]))) << i;
    }
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    auto lines = dump(target);
    EXPECT_EQ(fact(lines, "Page0"), "Page0 items=PageAnot,PageData,PageHdr,PageTimes");
    EXPECT_EQ(fact(lines, "Page3"), "Page3 items=PageData,PageHdr,PageTimes");
    EXPECT_EQ(field(fact(lines, "Page0/PageHdr"), "annot"), "1");
    // Target page 1 came from source page 3, and its annotation must have come with it.
    EXPECT_EQ(orvltest::read_file(link_of(lines, "Page1/PageAnot")), "annotation-3");
    // Every linked file lies in the target's folder; no temporary is left.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string n = e.path().filename().string();
        // rfind with position 0 looks only at the start of the name, so this tests that the name
        // has neither prefix.
        EXPECT_TRUE(n.rfind("img", 0) != 0 && n.rfind("ano", 0) != 0) << n;
        ++files;
    }
    // The 34 files are 3 documents, 8 for four.qcd (data and annotation of 4 pages), 15 for
    // five.qcd (which has thumbnails too) and 8 for the target: its own 2 data files, and data and
    // annotation of the 3 copied pages.
    EXPECT_EQ(files, 3u + 6 + 9 + 16); // three documents and their items
}

// The bytes of every page of a closed document; empty when it does not read.
std::vector<std::string> page_bytes(const std::string& qcd) {
    std::vector<std::string> out;
    FolioAccess doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return out;
    long count = 0;
    doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_WRITE);
    for (long i = 0; i < count; ++i) {
        const void* p = nullptr;
        unsigned long size = 0;
        if (doc.GetPageReference(i, &p, &size) != IsrDefs::OK_STATUS)
            return {};
        // The bytes are copied because doc, through which they were reached, ends with this
        // function.
        out.emplace_back(static_cast<const char*>(p), size);
    }
    return out;
}

TEST(FolioEditTest, ADeleteThatCannotRemoveAPageAnswersAndChangesNothing) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("d.qcd");
    ASSERT_TRUE(make_document(qcd, 3));
    // The middle page's storage has gone from the file.
    {
        // The block ends the exclusive opening before FolioEdit opens the same file. The header is
        // left alone, so the document still counts three pages although Page1 is gone.
        std::unique_ptr<orvl::compound::Storage> root;
        ASSERT_EQ(
            orvl::compound::open_file(
                qcd, orvl::compound::mode::ReadWrite | orvl::compound::mode::ShareExclusive, &root),
            orvl::compound::Status::Ok);
        ASSERT_EQ(root->destroy_element(u"Page1"), orvl::compound::Status::Ok);
        ASSERT_EQ(root->commit(), orvl::compound::Status::Ok);
    }
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    // The range takes in page 0, which is whole, and page 1, which is missing. The failure on page
    // 1 has to be met before page 0 or its file is given up.
    const IsrDefs::ISTAT r = doc.DeletePages(0, 2);
    EXPECT_NE(r, IsrDefs::OK_STATUS);
    EXPECT_NE(doc.GetStatus(), IsrDefs::OK_STATUS); // kept: the document is not written
    // The kept error is cleared so that the calls below answer for the state of the document and
    // not for the failed deletion.
    doc.ResetStatus();
    long count = 0;
    doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE);
    EXPECT_EQ(count, 3);
    // Page 0 and its file are still there.
    const void* p = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(doc.GetPageReference(0, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), data(0));
    EXPECT_TRUE(exists(dir.file("d_P0.dpg")));
}

TEST(FolioEditTest, ACopyThatFailsPartWayCopiesNothing) {
    orvltest::TempDir dir;
    // The source has a folder of its own, so the listing of the target's folder shows only what
    // the copy itself puts there.
    orvltest::TempDir source_dir;
    std::string target = dir.file("t.qcd");
    std::string source = source_dir.file("s.qcd");
    ASSERT_TRUE(make_document(target, 2, true, true));
    ASSERT_TRUE(make_document(source, 3, true, true));
    // The source's last page has lost its data file.
    ASSERT_TRUE(fs::remove(source_dir.file("s_P2.dpg")));
    std::vector<std::string> files_before;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files_before.push_back(e.path().filename().string());
    std::sort(files_before.begin(), files_before.end());
    FolioEdit doc;
    ASSERT_EQ(doc.Open(target.c_str(), FolioDefs::ACCESS_READ_WRITE_CREATE, 0), IsrDefs::OK_STATUS);
    // Pages 0 and 1 copy; page 2 does not.
    EXPECT_EQ(doc.CopyPages(1, source.c_str(), 0, 3, 1, 1), IsrDefs::IO_ERROR);
    // With the error cleared, Close succeeds, and the file read back below shows that the two
    // pages already copied were taken out again.
    doc.ResetStatus();
    ASSERT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    EXPECT_EQ(page_bytes(target), (std::vector<std::string>{data(0), data(1)}));
    std::vector<std::string> files_after;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files_after.push_back(e.path().filename().string());
    std::sort(files_after.begin(), files_after.end());
    EXPECT_EQ(files_after, files_before); // no copied page file or temporary left
    auto lines = dump(target);
    EXPECT_EQ(field(fact(lines, "DocHeader"), "pages"), "2");
    EXPECT_EQ(fact(lines, "Page2"), "");
}

TEST(FolioEditTest, BadLinkStreamsAnswerEmptyLink) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("b.qcd");
    ASSERT_TRUE(make_document(qcd, 1, true));
    std::string out = dir.file("out");
    // The wanted status tells a link refused for its form (INTERNAL_ERROR) from one that is
    // accepted but names no existing file (IO_ERROR). The length limit lies between 299 bytes, 298
    // letters and a zero, and 300. The last link begins with the document's own folder yet climbs
    // out of it, so comparing the beginning of the path is not enough.
    struct Case {
        const char* what;
        std::string link;
        IsrDefs::ISTAT want;
    } cases[] = {
        {"0 bytes", "", IsrDefs::INTERNAL_ERROR},
        {"300 bytes", std::string(299, 'a') + '\0', IsrDefs::INTERNAL_ERROR},
        {"299 bytes, no file", std::string(298, 'a') + '\0', IsrDefs::IO_ERROR},
        {"only a zero", std::string(1, '\0'), IsrDefs::INTERNAL_ERROR},
        {"parent folder", "../secret.txt" + std::string(1, '\0'), IsrDefs::INTERNAL_ERROR},
        {"parent inside", dir.path() + "/sub/../../secret.txt" + std::string(1, '\0'),
         IsrDefs::INTERNAL_ERROR},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(poke_stream(qcd, "Page0/PageAnot", c.link)) << c.what;
        FolioAccess doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_ANNOTATION, out.c_str()), c.want)
            << c.what;
        // Starting from -1 shows that the call itself sets the handle to 0 when it fails.
        int h = -1;
        IsrDefs::ISTAT st = doc.GetPageAnnotationReadHandle(0, &h);
        EXPECT_NE(st, IsrDefs::OK_STATUS) << c.what;
        EXPECT_EQ(h, 0) << c.what;
    }
}

// A crafted document whose links name files elsewhere reaches only files
// of the same name in its own folder: nothing outside is read, replaced or
// deleted.
TEST(FolioEditTest, CraftedLinksCannotReachOutside) {
    orvltest::TempDir dir;
    orvltest::TempDir victim_dir;
    std::string victim = victim_dir.file("victim.txt");
    orvltest::write_file(victim, "precious");
    std::string qcd = dir.file("evil.qcd");
    ASSERT_TRUE(make_document(qcd, 1, true, true));
    std::string abs_link = victim + std::string(1, '\0');
    // This link climbs one level and goes down into the victim's folder by that folder's own name,
    // while the other two links give the full path.
    std::string rel_link = "../" + fs::path(victim_dir.path()).filename().string() + "/victim.txt" +
                           std::string(1, '\0');
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageData", abs_link));
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageAnot", rel_link));
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageThumbnail", abs_link));
    {
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
        const void* p = nullptr;
        unsigned long size = 0;
        // The full path is reduced to victim.txt in the document's folder. No such file exists
        // there yet, so reading the page fails instead of returning the victim's bytes.
        EXPECT_EQ(doc.GetPageReference(0, &p, &size), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
        std::string out = dir.file("copy");
        EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_PAGE_DATA, out.c_str()),
                  IsrDefs::IO_ERROR);
        std::string big(20, 'Z');
        EXPECT_EQ(doc.SetPageData(0, page(), big.data(), big.size()), IsrDefs::OK_STATUS);
        // What it wrote went to the document's own folder.
        EXPECT_EQ(orvltest::read_file(dir.file("victim.txt")), big);
        // The relative link contains a step to the parent folder, so it is refused outright and
        // not reduced to its file name.
        EXPECT_EQ(doc.EraseAnnotation(0), IsrDefs::INTERNAL_ERROR);
        // The thumbnail's link also comes down to victim.txt in the document's folder, the file
        // SetPageData has just written, so erasing it cannot touch the one outside.
        EXPECT_EQ(doc.ErasePageItem(0, FolioDefs::ITEM_THUMBNAIL), IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.DeletePages(0, 1), IsrDefs::OK_STATUS);
    }
    EXPECT_EQ(orvltest::read_file(victim), "precious");
    // The document is made anew because its only page was deleted above. The same link is then put
    // to FolioOper, which deletes pages by the document's file name, without a FolioEdit opened
    // here.
    ASSERT_TRUE(make_document(qcd, 1));
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageData", abs_link));
    FolioOper oper(qcd.c_str());
    EXPECT_EQ(oper.Delete(1, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(victim), "precious");
}
