// Reading documents: open and status rules, header, page items, views,
// annotation handles and forms; checked with olefile where bytes matter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>

#include "compound/compound.h"
#include "corekit/byteorder.h"
#include "folio/folio.h"
#include "folio/records.h"
#include "folio_test_util.h"
#include "testsupport.h"

using namespace foliotest;

// An object that creates a document and closes it without adding a page must still leave a
// well-formed file. Two independent compound-file readers check the result, so a mistake shared by
// the library's own writer and reader would not hide here.
TEST(FolioAccessTest, NewEmptyDocumentAsOlefileSeesIt) {
    orvltest::TempDir dir;
    // The inner block destroys the document before the file is inspected, so the checks see what
    // is on disk and not state held in memory.
    std::string qcd = dir.file("new.qcd");
    {
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_DENY_NONE),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.Close(), IsrDefs::OK_STATUS);
    }
    std::string err;
    auto lines = dump(qcd, &err);
    // One line for DocHeader and one for DocInternal: a document without pages has no Page
    // storages to report.
    ASSERT_EQ(lines.size(), 2u) << err;
    std::string h = fact(lines, "DocHeader");
    EXPECT_EQ(field(h, "size"), "248");
    EXPECT_EQ(field(h, "version"), "1");
    EXPECT_EQ(field(h, "reserved"), "0");
    EXPECT_EQ(field(h, "title"), "Untitled");
    EXPECT_EQ(field(h, "word112"), "4");
    EXPECT_EQ(field(h, "pages"), "0");
    long now = long(time(nullptr));
    // The times are stamped during the create above, so they are compared with a 60 second
    // tolerance instead of exactly.
    EXPECT_NEAR(std::stol(field(h, "ctime")), now, 60);
    EXPECT_NEAR(std::stol(field(h, "mtime")), now, 60);
    // Pages count from 0, so -1 means that no page has been written yet. The two-page document in
    // the next test has last=1.
    EXPECT_EQ(fact(lines, "DocInternal"), "DocInternal size=12 counter=0 last=-1 status=0");

    // gsf agrees on the two streams and their sizes.
    ASSERT_TRUE(orvltest::have_program("gsf")) << "scripts/deps.sh installs it: gsf not installed";
    auto list = orvltest::run({"gsf", "list", qcd});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // The leading space anchors the number: without it a size such as 1248 would match as well.
    EXPECT_NE(list.out.find(" 248 DocHeader"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" 12 DocInternal"), std::string::npos) << list.out;
}

// Page contents live in separate files next to the document, and the streams in the page storages
// hold paths to them. The test follows both halves: the link text in the stream and the bytes of
// the file it names.
TEST(FolioAccessTest, PagesAsOlefileSeesThem) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("doc.qcd");
    ASSERT_TRUE(make_document(qcd, 2, true, false));
    std::string err;
    auto lines = dump(qcd, &err);
    ASSERT_FALSE(lines.empty()) << err;
    EXPECT_EQ(field(fact(lines, "DocHeader"), "pages"), "2");
    EXPECT_EQ(fact(lines, "DocInternal"), "DocInternal size=12 counter=1 last=1 status=0");
    EXPECT_EQ(fact(lines, "Page0"), "Page0 items=PageAnot,PageData,PageHdr,PageTimes");
    std::string link = dir.file("doc_P1.dpg");
    // The link is the full path, and the stream is one byte longer than its text, which leaves
    // room for a terminator. The temporary directory changes from run to run, so the expected size
    // is computed.
    EXPECT_EQ(fact(lines, "Page1/PageData"),
              "Page1/PageData link=" + link + " size=" + std::to_string(link.size() + 1));
    EXPECT_EQ(fact(lines, "Page1/PageAnot"),
              "Page1/PageAnot link=" + dir.file("doc_P1.art") +
                  " size=" + std::to_string(dir.file("doc_P1.art").size() + 1));
    EXPECT_EQ(fact(lines, "Page0/PageHdr"), "Page0/PageHdr size=48 width=1728 height=2200 "
                                            "xres=204 yres=196 inch=1 type=5 annot=1 reserved=0");
    // Slot 1 goes with the annotation: FormItemsRoundTrip, whose page has none, finds 0,3,5,6
    // instead, where 5 and 6 come with the form template and the fill text.
    EXPECT_EQ(fact(lines, "Page0/PageTimes"), "Page0/PageTimes size=28 set=0,1,3");
    EXPECT_EQ(orvltest::read_file(link), data(1));
    EXPECT_EQ(orvltest::read_file(dir.file("doc_P1.art")), "annotation-1");
}

// A failed Open leaves its error in the object, and a later Open is refused with CALL_ERROR even
// for a good file, until ResetStatus clears it.
TEST(FolioAccessTest, OpenOfMissingFileIsStickyUntilReset) {
    orvltest::TempDir dir;
    FolioAccess doc;
    EXPECT_EQ(doc.Open(dir.file("none.qcd").c_str(), FolioDefs::ACCESS_READ, 0),
              IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::FILE_OPEN_ERROR);
    ASSERT_TRUE(make_document(dir.file("there.qcd"), 1));
    EXPECT_EQ(doc.Open(dir.file("there.qcd").c_str(), FolioDefs::ACCESS_READ, 0),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(doc.ResetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.Open(dir.file("there.qcd").c_str(), FolioDefs::ACCESS_READ, 0),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.IsOpenedAndOk(), 1);
    // The same CALL_ERROR has another cause here: the status is fine, but the object already has a
    // document open.
    EXPECT_EQ(doc.Open(dir.file("there.qcd").c_str(), FolioDefs::ACCESS_READ, 0),
              IsrDefs::CALL_ERROR);
    // A new object is needed because doc is still open and would answer CALL_ERROR before the path
    // could matter.
    FolioAccess empty_path;
    EXPECT_EQ(empty_path.Open("", FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(empty_path.GetStatus(), IsrDefs::PARAMETER_ERROR);
}

// These queries take either a path, which works on a closed object and leaves it closed, or a null
// path, which means the document already open in the object. Outputs are reset on failure, so a
// caller does not keep a stale value.
TEST(FolioAccessTest, GetPagesOnClosedAndEmptyDocuments) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("three.qcd");
    ASSERT_TRUE(make_document(qcd, 3));
    FolioAccess doc;
    // Starts at -1 so that both the 3 and the later zeros must have been written by the call.
    long count = -1;
    EXPECT_EQ(doc.GetPages(count, qcd.c_str(), FolioDefs::SHARE_DENY_WRITE), IsrDefs::OK_STATUS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(doc.IsOpenedAndOk(), 0);
    // Null path with nothing open: the count drops from 3 to 0 along with the error.
    EXPECT_EQ(doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE), IsrDefs::CALL_ERROR);
    EXPECT_EQ(count, 0);
    FolioEdit empty;
    ASSERT_EQ(empty.Open(dir.file("empty.qcd").c_str(), FolioDefs::ACCESS_CREATE, 0),
              IsrDefs::OK_STATUS);
    // Here a document is open, but it was just created and has no pages, which is answered with
    // CALL_ERROR too and not with OK and a count of 0.
    EXPECT_EQ(empty.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE), IsrDefs::CALL_ERROR);
    EXPECT_EQ(count, 0);
    FolioInfo info;
    // This succeeds although the same object has just answered CALL_ERROR, so that misuse did not
    // stick the way a failed Open does.
    EXPECT_EQ(doc.GetDocumentInfo(info, qcd.c_str(), FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(info.pageCount, 3);
    EXPECT_EQ(doc.GetDocumentInfo(info, dir.file("none.qcd").c_str(), FolioDefs::SHARE_DENY_NONE),
              IsrDefs::FILE_OPEN_ERROR);
    // The info still held 3 pages from the previous call; the failure puts back the defaults,
    // including the title "Untitled".
    EXPECT_EQ(info.pageCount, 0);
    EXPECT_STREQ(info.title, "Untitled");
}

// The longest title is 99 characters; one of 100 is refused whole rather than cut. The 99 are read
// back both through olefile and through the library, so an off-by-one on either side shows.
TEST(FolioAccessTest, TitlesOf99And100Characters) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("t.qcd");
    std::string t99(99, 'T');
    {
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_EXCLUSIVE),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(doc.SetDocumentTitle(std::string(100, 'x').c_str()), IsrDefs::PARAMETER_ERROR);
        EXPECT_EQ(doc.SetDocumentTitle(t99.c_str()), IsrDefs::OK_STATUS);
        // The refused title is a parameter mistake that leaves the document usable, unlike the
        // empty path given to Open, whose PARAMETER_ERROR stays in the status.
        EXPECT_EQ(doc.GetStatus(), IsrDefs::OK_STATUS);
    }
    // There was no Close call: leaving the block above destroyed the editor, and that alone must
    // have written the title.
    EXPECT_EQ(field(fact(dump(qcd), "DocHeader"), "title"), t99);
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    const char* title = nullptr;
    ASSERT_EQ(reader.GetDocumentTitle(&title), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(title), t99);
    EXPECT_EQ(reader.SetDocumentTitle("x"), IsrDefs::CALL_ERROR);
}

// Open checks the header before it accepts a document. The damage is made by rewriting the stream
// inside an otherwise valid file, so the refusal can come from nothing but the header.
TEST(FolioAccessTest, TruncatedHeaderIsAFailedOpen) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("cut.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    std::string header = peek_stream(qcd, "DocHeader");
    ASSERT_EQ(header.size(), 248u);
    // Keeps 200 of the 248 bytes, so the read of the header comes up 48 bytes short.
    ASSERT_TRUE(poke_stream(qcd, "DocHeader", header.substr(0, 200)));
    FolioAccess doc;
    EXPECT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(doc.IsOpenedAndOk(), 0);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::INTERNAL_ERROR);
    // A negative page count is refused the same way.
    std::string negative = header;
    // Offset 116 holds the page count, and 0xFFFFFFFF reads as -1 in a signed 32-bit field. The
    // copy starts from the full 248-byte header, so the length is right again and the count is the
    // sole defect.
    orvl::corekit::store_le32(as_bytes_of(negative), 116, 0xFFFFFFFF);
    ASSERT_TRUE(poke_stream(qcd, "DocHeader", negative));
    // A fresh object, because doc still carries INTERNAL_ERROR and would refuse an Open whatever
    // the file held.
    FolioAccess again;
    EXPECT_EQ(again.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::INTERNAL_ERROR);
}

// The same record is asked about under three ways of opening. An exclusive open has no concurrent
// writer to wait for and reports existing pages ready, a shared read-write open may not ask, and a
// shared reader gets the answer from the record.
TEST(FolioAccessTest, PageIsReadyNeedsAReaderUnlessExclusive) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("r.qcd");
    ASSERT_TRUE(make_document(qcd, 2));
    // Make the record claim page 1 pending: an exclusive open ignores it.
    std::string rec(12, '\0');
    // The 12-byte record holds a counter at offset 0, the last page at 4 and the status at 8. Last
    // 1 with status 1 means page 0 is done and page 1 is still being written.
    orvl::corekit::store_le32(as_bytes_of(rec), 4, 1);
    orvl::corekit::store_le32(as_bytes_of(rec), 8, 1);
    ASSERT_TRUE(poke_stream(qcd, "DocInternal", rec));
    FolioDefs::QCD_PAGE_STATUS state;
    {
        // The block matters: the exclusive open has to end before the file can be opened again
        // below.
        FolioAccess ex;
        ASSERT_EQ(ex.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_EXCLUSIVE),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(ex.PageIsReady(&state, 1), IsrDefs::OK_STATUS);
        EXPECT_EQ(state, FolioDefs::PAGE_READY);
        // The document has pages 0 and 1, so 2 is out of range. The state is set to PAGE_FAILED
        // even then, so a caller that ignores the return value does not take the page for ready.
        EXPECT_EQ(ex.PageIsReady(&state, 2), IsrDefs::PARAMETER_ERROR);
        EXPECT_EQ(state, FolioDefs::PAGE_FAILED);
    }
    {
        FolioAccess rw;
        ASSERT_EQ(rw.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, FolioDefs::SHARE_DENY_NONE),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(rw.PageIsReady(&state, 0), IsrDefs::CALL_ERROR);
    }
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(reader.PageIsReady(&state, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(state, FolioDefs::PAGE_READY);
    EXPECT_EQ(reader.PageIsReady(&state, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(state, FolioDefs::PAGE_PENDING);
}

// With status 1 or 2, pages below `last` are ready, and pages from `last` on are pending for 1 or
// failed for 2. With status 0, page `last` itself is ready as well. For example, last 2 with
// status 1 gives pages 0 and 1 ready and pages 2 to 4 pending.
TEST(FolioAccessTest, ReadinessRuleOfTheRecord) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("rule.qcd");
    ASSERT_TRUE(make_document(qcd, 5));
    // The third case has no write in progress, so page 4, equal to `last`, is ready. The fourth is
    // the lower edge: no page lies below 0, so even page 0 is pending.
    struct Case {
        int32_t last;
        uint32_t status;
        FolioDefs::QCD_PAGE_STATUS want[5];
    } cases[] = {
        {2,
         1,
         {FolioDefs::PAGE_READY, FolioDefs::PAGE_READY, FolioDefs::PAGE_PENDING,
          FolioDefs::PAGE_PENDING, FolioDefs::PAGE_PENDING}},
        {2,
         2,
         {FolioDefs::PAGE_READY, FolioDefs::PAGE_READY, FolioDefs::PAGE_FAILED,
          FolioDefs::PAGE_FAILED, FolioDefs::PAGE_FAILED}},
        {4,
         0,
         {FolioDefs::PAGE_READY, FolioDefs::PAGE_READY, FolioDefs::PAGE_READY,
          FolioDefs::PAGE_READY, FolioDefs::PAGE_READY}},
        {0,
         1,
         {FolioDefs::PAGE_PENDING, FolioDefs::PAGE_PENDING, FolioDefs::PAGE_PENDING,
          FolioDefs::PAGE_PENDING, FolioDefs::PAGE_PENDING}},
    };
    for (const auto& c : cases) {
        std::string rec(12, '\0');
        orvl::corekit::store_le32(as_bytes_of(rec), 4, uint32_t(c.last));
        orvl::corekit::store_le32(as_bytes_of(rec), 8, c.status);
        ASSERT_TRUE(poke_stream(qcd, "DocInternal", rec));
        // A new reader for each case, opened after the record was replaced, so no answer can rest
        // on the previous record.
        FolioAccess reader;
        ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
                  IsrDefs::OK_STATUS);
        for (int p = 0; p < 5; ++p) {
            FolioDefs::QCD_PAGE_STATUS state;
            ASSERT_EQ(reader.PageIsReady(&state, p), IsrDefs::OK_STATUS);
            EXPECT_EQ(state, c.want[p])
                << "last " << c.last << " status " << c.status << " page " << p;
        }
    }
}

// Page data is reached through pointers into mapped views of the page files. Read access gives
// const references, write access gives writable data, and changes made through the pointer reach
// the file without a separate save call.
TEST(FolioAccessTest, PageDataThroughViews) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("v.qcd");
    ASSERT_TRUE(make_document(qcd, 2));
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    const void* p = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(reader.GetPageReference(1, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), data(1));
    const void* again = nullptr;
    // The size pointer may be null when the caller wants the address alone.
    ASSERT_EQ(reader.GetPageReference(1, &again, nullptr), IsrDefs::OK_STATUS);
    EXPECT_EQ(again, p); // the cached view
    void* w = nullptr;
    // A writable view needs a document opened for writing. The refusal does not stick: the next
    // calls answer for their own bad page numbers.
    EXPECT_EQ(reader.GetPageData(1, &w, &size), IsrDefs::CALL_ERROR);
    // Two pages make 0 and 1 the valid numbers, so 2 and -1 test just past either end.
    EXPECT_EQ(reader.GetPageReference(2, &p, &size), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(reader.GetPageReference(-1, &p, &size), IsrDefs::PARAMETER_ERROR);
    reader.Close();

    // Writing through a view and replacing the data.
    FolioEdit editor;
    ASSERT_EQ(editor.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(editor.GetPageData(0, &w, &size), IsrDefs::OK_STATUS);
    // Overwrites four bytes in place; the check after Close expects them at the start of v_P0.dpg.
    std::memcpy(w, "PAGE", 4);
    FolioPageInfo info = page(100, 50, 3);
    std::string fresh = "new content";
    // Replaces the contents of the page file and the page header together, so the width 100 and
    // type 3 read back below come from this call.
    ASSERT_EQ(editor.SetPageData(1, info, fresh.data(), fresh.size()), IsrDefs::OK_STATUS);
    ASSERT_EQ(editor.Close(), IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(dir.file("v_P0.dpg")).substr(0, 4), "PAGE");
    EXPECT_EQ(orvltest::read_file(dir.file("v_P1.dpg")), fresh);
    auto lines = dump(qcd);
    EXPECT_EQ(field(fact(lines, "Page1/PageHdr"), "width"), "100");
    EXPECT_EQ(field(fact(lines, "Page1/PageHdr"), "type"), "3");

    // A missing page file answers 15 and is not made up.
    ::unlink(dir.file("v_P1.dpg").c_str());
    FolioAccess r2;
    // Opened for writing on purpose: this is the mode in which a missing page file could be
    // created by mistake while mapping it.
    ASSERT_EQ(r2.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(r2.GetPageReference(1, &p, &size), IsrDefs::CORRUPTED_DOCUMENT_ERROR);
    EXPECT_FALSE(std::ifstream(dir.file("v_P1.dpg")).good());
    // A lost page file concerns one page and leaves the status clean, whereas a lost link stream
    // damages the whole document, as MissingPageDataStreamDamagesTheDocument shows.
    EXPECT_EQ(r2.GetStatus(), IsrDefs::OK_STATUS);
    // In create mode only pages inserted since the open are mapped.
    FolioEdit created;
    ASSERT_EQ(created.Open(dir.file("c.qcd").c_str(), FolioDefs::ACCESS_CREATE, 0),
              IsrDefs::OK_STATUS);
    std::string d = data(7);
    // This insert is what makes page 0 available to the reference below, since the document is
    // still open in create mode.
    ASSERT_EQ(created.InsertPageData(page(), d.data(), d.size()), IsrDefs::OK_STATUS);
    ASSERT_EQ(created.GetPageReference(0, &p, &size), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), d);
}

// An item that is absent or of an unknown type is an ordinary answer for the queries here. The
// exception is GetPageFormTemplate, which turns a missing template into an error of the document.
TEST(FolioAccessTest, ItemsAbsentPresentAndCopiedOut) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("i.qcd");
    ASSERT_TRUE(make_document(qcd, 1, true, false));
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_PAGE_DATA), 1);
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_ANNOTATION), 1);
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_THUMBNAIL), 0);
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_FORM_TEMPLATE), 0);
    // 7 lies past the item types in use; it counts as absent and, as the status check after it
    // shows, raises no error.
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_TYPE(7)), 0);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::OK_STATUS);
    std::string target = dir.file("copy.out");
    EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_THUMBNAIL, target.c_str()),
              IsrDefs::INFO_NOT_AVAILABLE);
    // The target must not appear when there is nothing to copy, or a caller would find an empty
    // file and take it for the item.
    EXPECT_FALSE(std::ifstream(target).good());
    EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_ANNOTATION, target.c_str()),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(target), "annotation-0");
    // Copies over the annotation already in the target; the full comparison below fails if any of
    // the old text survives.
    EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_PAGE_DATA, target.c_str()),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(orvltest::read_file(target), data(0));
    // The directory "no" does not exist, so the target cannot be created. That is a fault of the
    // target and not of the document, and GetPageInfo still works afterwards.
    EXPECT_EQ(doc.GetPageItemFile(0, FolioDefs::ITEM_PAGE_DATA, dir.file("no/dir").c_str()),
              IsrDefs::IO_ERROR);
    FolioPageInfo info;
    ASSERT_EQ(doc.GetPageInfo(0, info), IsrDefs::OK_STATUS);
    EXPECT_EQ(info.hasAnnotation, 1u);
    EXPECT_EQ(info.width, 1728u);
    int form = -1;
    EXPECT_EQ(doc.IsFormPage(&form, 0, nullptr, FolioDefs::SHARE_DENY_NONE), IsrDefs::OK_STATUS);
    EXPECT_EQ(form, 0);
    // A missing form template is a document failure that sticks.
    const void* blob = nullptr;
    EXPECT_EQ(doc.GetPageFormTemplate(0, &blob), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(blob, nullptr);
    // The page is intact, but the call returns the earlier failure unchanged until ResetStatus is
    // called.
    EXPECT_EQ(doc.GetPageInfo(0, info), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(doc.ResetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.GetPageInfo(0, info), IsrDefs::OK_STATUS);
}

// Packs labels and fill texts into raw blobs, stores them as page items and reads them back. A
// page counts as a form in use once it has fill text; the template alone is not enough.
TEST(FolioAccessTest, FormItemsRoundTrip) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("f.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    const char* labels[] = {"Name", "Date"};
    // The empty second text must keep its place, or the fills would no longer line up with the
    // labels.
    const char* fills[] = {"Ann", ""};
    void* raw_labels = nullptr;
    void* raw_fills = nullptr;
    long n1 = 0, n2 = 0;
    ASSERT_EQ(FormDataConvert::LabelsToRawData(labels, 2, &raw_labels, &n1), 1);
    ASSERT_EQ(FormDataConvert::FillTextToRawData(fills, 2, &raw_fills, &n2), 1);
    {
        FolioEdit doc;
        ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
        ASSERT_EQ(doc.InsertPageItemData(FolioDefs::ITEM_FORM_TEMPLATE, 0, raw_labels, n1),
                  IsrDefs::OK_STATUS);
        int usage = -1;
        EXPECT_EQ(doc.IsFormUsagePage(&usage, 0, nullptr, FolioDefs::SHARE_DENY_NONE),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(usage, 0);
        ASSERT_EQ(doc.InsertPageItemData(FolioDefs::ITEM_FORM_FILL, 0, raw_fills, n2),
                  IsrDefs::OK_STATUS);
    }
    auto lines = dump(qcd);
    // Eight bytes of total and count come before the null-terminated strings. Labels: 8 + 5 + 5 =
    // 18. Fill texts: 8 + 4 for "Ann" + 1 for the empty one = 13.
    EXPECT_EQ(fact(lines, "Page0/PageATempl"), "Page0/PageATempl size=18 total=18 count=2");
    EXPECT_EQ(fact(lines, "Page0/PageAFillTempl"), "Page0/PageAFillTempl size=13 total=13 count=2");
    EXPECT_EQ(field(fact(lines, "Page0/PageTimes"), "set"), "0,3,5,6");
    FolioAccess doc;
    int usage = 0;
    EXPECT_EQ(doc.IsFormUsagePage(&usage, 0, qcd.c_str(), FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(usage, 1);
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    const void* blob = nullptr;
    ASSERT_EQ(doc.GetPageFormTemplate(0, &blob), IsrDefs::OK_STATUS);
    EXPECT_EQ(std::memcmp(blob, raw_labels, size_t(n1)), 0);
    char** texts = nullptr;
    long count = 0;
    // Labels and fill texts share one layout, so the fill-text reader can unpack the template as
    // well.
    ASSERT_EQ(FormDataConvert::RawDataToFillText(blob, &texts, &count), 1);
    EXPECT_STREQ(texts[1], "Date");
    // The strings are checked before this point, while both the array and the blob they came from
    // are still alive.
    std::free(texts);
    FolioAccess::ReleaseFormData(&blob);
    EXPECT_EQ(blob, nullptr);
    FormDataConvert::ReleaseRawData(&raw_labels);
    FormDataConvert::ReleaseRawData(&raw_fills);
}

// The total stored in the blob is a claim about its length and must be checked against what the
// stream really delivers.
TEST(FolioAccessTest, FormBlobLongerThanItsStreamIsAShortRead) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("fb.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    // Claims 0x40 = 64 bytes where there are 12. The literal is split because "\x00A" would be
    // read as a single hex escape, and the length is explicit because the string would otherwise
    // end at the first zero byte.
    std::string blob("\x40\x00\x00\x00\x02\x00\x00\x00"
                     "A\0B\0",
                     12);
    ASSERT_TRUE(poke_stream(qcd, "Page0/PageATempl", blob));
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    const void* out = nullptr;
    EXPECT_EQ(doc.GetPageFormTemplate(0, &out), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(out, nullptr);
}

// Annotation handles are plain file descriptors, with 0 standing for none. A write handle excludes
// other handles, read handles exclude writers, and DetachAnnotationHandle ends the claim and
// zeroes the caller's variable.
TEST(FolioAccessTest, AnnotationHandles) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("a.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    FolioEdit doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ_WRITE, 0), IsrDefs::OK_STATUS);
    // The impossible start value -5 proves that the 0 expected next was stored by the call. The
    // same trick is used for `other` and `writer`.
    int h = -5;
    EXPECT_EQ(doc.GetPageAnnotationReadHandle(0, &h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(doc.GetPageAnnotationWriteHandle(0, &h), IsrDefs::OK_STATUS);
    ASSERT_GT(h, 0);
    ASSERT_EQ(::write(h, "marks", 5), 5);
    // Shared with no one: a reader must wait for the detach.
    int other = -5;
    EXPECT_EQ(doc.GetPageAnnotationReadHandle(0, &other), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(other, 0);
    // The refused handle left FILE_OPEN_ERROR in the status, which would make the following calls
    // fail too.
    ASSERT_EQ(doc.ResetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.DetachAnnotationHandle(&h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, 0);
    FolioPageInfo info;
    ASSERT_EQ(doc.GetPageInfo(0, info), IsrDefs::OK_STATUS);
    EXPECT_EQ(info.hasAnnotation, 1u);
    EXPECT_EQ(orvltest::read_file(dir.file("a_P0.art")), "marks");
    ASSERT_EQ(doc.GetPageAnnotationReadHandle(0, &h), IsrDefs::OK_STATUS);
    char buf[8] = {};
    // The buffer holds 8 bytes, so a result of 5 also shows that nothing follows "marks" in the
    // file.
    EXPECT_EQ(::read(h, buf, sizeof buf), 5);
    // Readers share with readers, and keep writers out.
    ASSERT_EQ(doc.GetPageAnnotationReadHandle(0, &other), IsrDefs::OK_STATUS);
    EXPECT_GT(other, 0);
    int writer = -5;
    EXPECT_EQ(doc.GetPageAnnotationWriteHandle(0, &writer), IsrDefs::FILE_OPEN_ERROR);
    ASSERT_EQ(doc.ResetStatus(), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.DetachAnnotationHandle(&other), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.DetachAnnotationHandle(&h), IsrDefs::OK_STATUS);
    // A second write handle empties the file.
    ASSERT_EQ(doc.GetPageAnnotationWriteHandle(0, &h), IsrDefs::OK_STATUS);
    // Nothing was written through this handle, so the empty file found next is the effect of
    // opening it.
    doc.DetachAnnotationHandle(&h);
    EXPECT_EQ(orvltest::read_file(dir.file("a_P0.art")), "");
    // Erasing removes file, stream and flag.
    ASSERT_EQ(doc.EraseAnnotation(0), IsrDefs::OK_STATUS);
    EXPECT_FALSE(std::ifstream(dir.file("a_P0.art")).good());
    EXPECT_EQ(doc.PageItemExists(0, FolioDefs::ITEM_ANNOTATION), 0);
    ASSERT_EQ(doc.GetPageInfo(0, info), IsrDefs::OK_STATUS);
    EXPECT_EQ(info.hasAnnotation, 0u);
    // Erasing an item that is not there succeeds, while page data may not be erased this way at
    // all, since a page cannot do without it.
    EXPECT_EQ(doc.ErasePageItem(0, FolioDefs::ITEM_THUMBNAIL), IsrDefs::OK_STATUS);
    EXPECT_EQ(doc.ErasePageItem(0, FolioDefs::ITEM_PAGE_DATA), IsrDefs::CALL_ERROR);
    int zero = 0;
    EXPECT_EQ(doc.DetachAnnotationHandle(&zero), IsrDefs::OK_STATUS);
    doc.Close();
    FolioAccess reader;
    ASSERT_EQ(reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(reader.GetPageAnnotationWriteHandle(0, &h), IsrDefs::CALL_ERROR);
    EXPECT_EQ(h, 0);
}

// The answer is the later of two times: the one recorded in the document and the last write of the
// linked file. This way edits made directly to the file are noticed, and an old file time cannot
// hide a recorded write.
TEST(FolioAccessTest, ModifyTimeFollowsTheLinkedFile) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("m.qcd");
    ASSERT_TRUE(make_document(qcd, 1));
    FolioAccess doc;
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 0), IsrDefs::OK_STATUS);
    long written = 0;
    ASSERT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_PAGE_HEADER, written), IsrDefs::OK_STATUS);
    EXPECT_NEAR(written, long(time(nullptr)), 60);
    long t = 0;
    // Absent items differ: a form item answers OK with time 0, an annotation answers
    // INFO_NOT_AVAILABLE.
    EXPECT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_FORM_FILL, t), IsrDefs::OK_STATUS);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_ANNOTATION, t), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_TYPE(7), t), IsrDefs::PARAMETER_ERROR);
    // The file changed later outside the library: its time wins.
    struct utimbuf later = {time_t(written + 5000), time_t(written + 5000)};
    ASSERT_EQ(::utime(dir.file("m_P0.dpg").c_str(), &later), 0);
    ASSERT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_PAGE_DATA, t), IsrDefs::OK_STATUS);
    EXPECT_EQ(t, written + 5000);
    // An older file: the recorded write time wins.
    struct utimbuf earlier = {time_t(1000), time_t(1000)};
    ASSERT_EQ(::utime(dir.file("m_P0.dpg").c_str(), &earlier), 0);
    ASSERT_EQ(doc.GetItemModifyTime(0, FolioDefs::ITEM_PAGE_DATA, t), IsrDefs::OK_STATUS);
    // Compared loosely because `written` is the time of the page header, which may have been
    // stamped a moment apart from the page data.
    EXPECT_NEAR(t, written, 2);
}

// Compares two missing link streams in one page: without the annotation's the document carries on,
// without the page data's the whole object is put into a failed state.
TEST(FolioAccessTest, MissingPageDataStreamDamagesTheDocument) {
    orvltest::TempDir dir;
    std::string qcd = dir.file("dmg.qcd");
    ASSERT_TRUE(make_document(qcd, 2, true));
    {
        // Root is declared before pg, so pg is destroyed first and the page storage closes ahead
        // of the file that contains it. Both are gone at the end of the block, which frees the
        // exclusive open for the reader below.
        std::unique_ptr<orvl::compound::Storage> root, pg;
        namespace m = orvl::compound::mode;
        ASSERT_EQ(orvl::compound::open_file(qcd, m::ReadWrite | m::ShareExclusive, &root),
                  orvl::compound::Status::Ok);
        ASSERT_EQ(root->open_storage(u"Page1", m::ReadWrite | m::ShareExclusive, &pg),
                  orvl::compound::Status::Ok);
        ASSERT_EQ(pg->destroy_element(u"PageData"), orvl::compound::Status::Ok);
        ASSERT_EQ(pg->destroy_element(u"PageAnot"), orvl::compound::Status::Ok);
    }
    FolioAccess doc;
    // Open still succeeds, so the damage goes unnoticed until something asks for the data of page
    // 1.
    ASSERT_EQ(doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE),
              IsrDefs::OK_STATUS);
    int h = -1;
    // An absent annotation is an ordinary answer...
    EXPECT_EQ(doc.GetPageAnnotationReadHandle(1, &h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, 0);
    long t = 0;
    EXPECT_EQ(doc.GetItemModifyTime(1, FolioDefs::ITEM_ANNOTATION, t), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::OK_STATUS);
    // ...a missing page data link damages the document.
    const void* p = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(doc.GetPageReference(1, &p, &size), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::FILE_OPEN_ERROR);
    // Page 0 has its stream, but the error from page 1 now blocks it as well.
    EXPECT_EQ(doc.GetPageReference(0, &p, &size), IsrDefs::FILE_OPEN_ERROR);
    // Close reports the earlier failure instead of OK and does not clear it, so a caller that
    // checks nothing but Close still learns of the damage.
    EXPECT_EQ(doc.Close(), IsrDefs::FILE_OPEN_ERROR);
    EXPECT_EQ(doc.GetStatus(), IsrDefs::FILE_OPEN_ERROR);
}
