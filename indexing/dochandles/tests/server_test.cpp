// The server document handles against the document server's request
// engine: attributes, page and annotation exports judged by djpeg and
// tiffinfo, the shared login, and writing pages and annotations back.
#include "server_fixture.h"

#include "crossproc/crossproc.h"
#include "osglue/ovtime.h"
#include "wordlists/dctimgreader.h"

#include <sys/stat.h>

using dhtest::ServerDocTest;

namespace {

std::string read_all(const std::string& path) {
    return orvltest::read_file(path);
}

// Any stat() failure gives false, not only a missing file; stat() also follows symbolic links.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int32_t login_holders() {
    return orvl::dochandles::server_login_stats().holders;
}

// Exports page `page` (1-based) of a document as `format`; the client
// API's answer.
DsaResult export_page(uint32_t id, uint32_t page, const std::string& path, uint32_t format) {
    // The handles count pages from 0 and the server from 1, so what SetDocPageData(0, ...) wrote
    // is read back here as page 1.
    return DsaExportRawPage(id, page, path.c_str(), format);
}

} // namespace

// Both ids must give the same answers. The outputs start with values no failing call may leave
// behind (pages 99, "stale", IMAGE_JPEG, the 5s), so the checks prove that a failure resets them
// rather than leaving them alone.
TEST_F(ServerDocTest, HandlesOnAMissingOrEmptyDocumentAreInvalid) {
    const uint32_t empty = empty_doc("Nothing");
    for (uint32_t id : {0x03FFFFF0u, empty}) {
        HYLClientDocHandle h{int32_t(id)};
        EXPECT_EQ(h.Exists(), 0) << id;
        // The id is the one given to the constructor and stays readable even when Exists() is 0.
        EXPECT_EQ(h.GetDocId(), int32_t(id));
        int32_t pages = 99;
        EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::CALL_ERROR);
        EXPECT_EQ(pages, 0);
        char path[300] = "stale";
        IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_JPEG;
        int32_t w = 5, hh = 5, xr = 5, yr = 5;
        EXPECT_EQ(h.GetDocPageData(0, path, sizeof path, &type, &w, &hh, &xr, &yr),
                  IsrDefs::CALL_ERROR);
        EXPECT_EQ(type, IsrDefs::IMAGE_UNKNOWN);
        // One sum covers all four outputs; had none been reset it would be 20.
        EXPECT_EQ(w + hh + xr + yr, 0);
        EXPECT_STREQ(path, "");
        char text[48];
        EXPECT_EQ(h.GetDocTitle(text, sizeof text), IsrDefs::CALL_ERROR);
        EXPECT_EQ(h.GetDocCreator(text, sizeof text), IsrDefs::CALL_ERROR);
        EXPECT_EQ(h.GetDocOwner(text, sizeof text), IsrDefs::CALL_ERROR);
        int32_t t = 0;
        EXPECT_EQ(h.GetDocCreateTime(t), IsrDefs::CALL_ERROR);
        IsrDocDefs::DOCTYPE type2 = IsrDocDefs::DOC_TYPE_3;
        EXPECT_EQ(h.GetDocType(type2), IsrDefs::CALL_ERROR);
        EXPECT_EQ(h.GetDocPageAnnotation(0, path, sizeof path), IsrDefs::CALL_ERROR);
        HYLClientDocModify m(int32_t(id), nullptr, nullptr);
        EXPECT_EQ(m.Exists(), 0);
    }
}

TEST_F(ServerDocTest, AttributesComeFromTheDocumentRecord) {
    // Each row files a document with this job type and names the type its handle must report.
    // Types 16 and 32 share DOC_TYPE_3, while 1 and 0 fall to DOC_OTHER. Row 16, for example,
    // files "Doc 16" and expects DOC_TYPE_3.
    struct Case {
        uint32_t job_type;
        IsrDocDefs::DOCTYPE type;
    } cases[] = {{4, IsrDocDefs::DOC_TYPE_2},  {8, IsrDocDefs::DOC_TYPE_1},
                 {16, IsrDocDefs::DOC_TYPE_3}, {32, IsrDocDefs::DOC_TYPE_3},
                 {1, IsrDocDefs::DOC_OTHER},   {0, IsrDocDefs::DOC_OTHER}};
    for (const Case& c : cases) {
        const uint32_t id = mixed_doc(("Doc " + std::to_string(c.job_type)).c_str(), c.job_type);
        // The record is read straight through the client API and serves as the reference for the
        // creation time below.
        DsaDocumentRecord rec{};
        ASSERT_EQ(DsaReadDocumentAttributes(id, &rec, nullptr), 0);
        HYLClientDocHandle h{int32_t(id)};
        ASSERT_EQ(h.Exists(), 1);
        IsrDocDefs::DOCTYPE type = IsrDocDefs::DOC_OTHER;
        EXPECT_EQ(h.GetDocType(type), IsrDefs::OK_STATUS);
        EXPECT_EQ(type, c.type) << c.job_type;
        char text[48] = {};
        EXPECT_EQ(h.GetDocTitle(text, sizeof text), IsrDefs::OK_STATUS);
        EXPECT_EQ(std::string(text), "Doc " + std::to_string(c.job_type));
        EXPECT_EQ(h.GetDocCreator(text, sizeof text), IsrDefs::OK_STATUS);
        EXPECT_STREQ(text, "Orvella");
        // The owner is not available even for a document that exists; on a missing one the same
        // call answers CALL_ERROR.
        EXPECT_EQ(h.GetDocOwner(text, sizeof text), IsrDefs::INFO_NOT_AVAILABLE);
        int32_t pages = 0, when = 0;
        EXPECT_EQ(h.GetNumofPages(pages), IsrDefs::OK_STATUS);
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(h.GetDocCreateTime(when), IsrDefs::OK_STATUS);
        EXPECT_EQ(when, ConvertToCUTime(&rec.created));
        // The line above uses the same conversion for its expected value, so an error in it would
        // go unseen there. This one ties the time to the clock.
        EXPECT_GT(when, GetCurrentCUTime() - 3600);
        EXPECT_EQ(h.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);
        int annotated = 0;
        EXPECT_EQ(h.IsAnnotated(&annotated), IsrDefs::OK_STATUS);
        // A document from mixed_doc answers 1 here, although its first page has no annotation in
        // MissingAnnotationAnswers2AndLeavesNoFile. So 1 does not promise that
        // GetDocPageAnnotation finds one.
        EXPECT_EQ(annotated, 1);
        EXPECT_EQ(h.IsAnnotated(nullptr), IsrDefs::PARAMETER_ERROR);
        // A duplicate reads the same document anew.
        std::unique_ptr<IsrHostDocHandle> dup(h.Duplicate());
        // Duplicate() returns a plain pointer that the caller owns, hence the unique_ptr.
        ASSERT_TRUE(dup);
        EXPECT_EQ(dup->GetDocId(), int32_t(id));
        EXPECT_EQ(dup->Exists(), 1);
    }
}

TEST_F(ServerDocTest, TitleIsCutToTheBufferAtACharacterBoundary) {
    // 30 ASCII characters, and one with a two-byte character across byte 9.
    const uint32_t plain = mixed_doc("abcdefghijklmnopqrstuvwxyz0123");
    // The letter after \xA9 must not be a hex digit, because a hex escape takes in all that
    // follow; the i ends it.
    const uint32_t wide = mixed_doc("abcdefgh\xC3\xA9ijklmnopqrstuvwxyz");
    char buf[10];
    HYLClientDocHandle a{int32_t(plain)};
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(a.GetDocTitle(buf, sizeof buf), IsrDefs::OK_STATUS);
    // All 10 bytes are compared against a buffer filled with X, so this also proves that the call
    // wrote the terminator: nine letters and the zero.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("abcdefghi") + '\0');
    HYLClientDocHandle b{int32_t(wide)};
    EXPECT_EQ(b.GetDocTitle(buf, sizeof buf), IsrDefs::OK_STATUS);
    // Nine bytes fit before the terminator: eight letters and the first byte of the two-byte
    // character. Half a character must not be handed out, so the title ends after "h".
    EXPECT_STREQ(buf, "abcdefgh");
    char two[20];
    EXPECT_EQ(b.GetDocTitle(two, sizeof two), IsrDefs::OK_STATUS);
    // Here 19 bytes fit: 8 letters, the 2-byte character and 9 more letters, up to "q".
    EXPECT_STREQ(two, "abcdefgh\xC3\xA9ijklmnopq");
}

TEST_F(ServerDocTest, TwoHandlesLogInOnceAndLogOutAfterTheSecond) {
    const uint32_t id = mixed_doc("Shared login");
    // The process must start logged out, or the first handle's login could not be told from one
    // that was already there.
    logout();
    ASSERT_FALSE(process_logged_in());
    // Logins and logouts are running totals, so the test compares differences from this snapshot.
    // The number of holders is a current count and is compared directly.
    const auto before = orvl::dochandles::server_login_stats();
    auto first = std::make_unique<HYLClientDocHandle>(int32_t(id));
    EXPECT_EQ(first->Exists(), 1);
    EXPECT_TRUE(process_logged_in());
    auto second = std::make_unique<HYLClientDocHandle>(int32_t(id));
    EXPECT_EQ(second->Exists(), 1);
    auto now = orvl::dochandles::server_login_stats();
    EXPECT_EQ(now.logins - before.logins, 1);
    EXPECT_EQ(now.holders, 2);
    first.reset();
    now = orvl::dochandles::server_login_stats();
    EXPECT_EQ(now.logouts - before.logouts, 0);
    EXPECT_TRUE(process_logged_in());
    char title[48] = {};
    // The remaining handle must still reach the server after the first one has gone.
    EXPECT_EQ(second->GetDocTitle(title, sizeof title), IsrDefs::OK_STATUS);
    second.reset();
    now = orvl::dochandles::server_login_stats();
    EXPECT_EQ(now.logouts - before.logouts, 1);
    EXPECT_EQ(now.holders, 0);
    EXPECT_FALSE(process_logged_in());
    // Without a display the login is the local one: the workstation's shared
    // login state stays untouched.
    int32_t in_progress = -1, logged_in = -1;
    // Both values start at -1, so the zeros below were written by this call.
    SD_GetConnectionInfo(&in_progress, &logged_in, nullptr, nullptr);
    EXPECT_EQ(in_progress, 0);
    EXPECT_EQ(logged_in, 0);
}

TEST_F(ServerDocTest, WithADisplayTheOrdinaryLoginIsUsed) {
    const uint32_t id = mixed_doc("Desktop");
    logout();
    // The handle logs in while it is constructed, so the variable must be set before that. It
    // holds for the whole process and has to be removed again for the tests that follow.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        // The inner block destroys the handle, and with it the login, before the display setting
        // is taken away. Its checks are all EXPECT, so a failed one still gets to unsetenv.
        HYLClientDocHandle h{int32_t(id)};
        EXPECT_EQ(h.Exists(), 1);
        int32_t in_progress = -1, logged_in = -1;
        char server_name[SD_NAME_SIZE] = {}, user[SD_NAME_SIZE] = {};
        SD_GetConnectionInfo(&in_progress, &logged_in, server_name, user);
        EXPECT_EQ(logged_in, 1);
        EXPECT_STREQ(user, "Orvella");
    }
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_FALSE(process_logged_in());
}

TEST_F(ServerDocTest, JpegPageComesOutAsADatFileOfType3) {
    const uint32_t id = mixed_doc("Jpeg");
    HYLClientDocHandle h{int32_t(id)};
    char path[300] = {};
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
    int32_t w = 0, hh = 0, xr = 0, yr = 0;
    ASSERT_EQ(h.GetDocPageData(0, path, sizeof path, &type, &w, &hh, &xr, &yr), IsrDefs::OK_STATUS);
    const std::string file = path;
    EXPECT_EQ(type, IsrDefs::IMAGE_JPEG);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(hh, 48);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(file.rfind(tmp_folder() + "/Pag", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".dat");
    // Equal bytes show that the JPEG is handed out as it was stored, without being coded again.
    EXPECT_EQ(read_all(file), read_all(files.file("p1.jpg")));
    auto dj = orvltest::run({"djpeg", "-pnm", file});
    ASSERT_EQ(dj.exit_code, 0) << dj.err;
    // djpeg gives its own reading of the size: P6 is the header of a colour image, followed by
    // width and height. It does not depend on the numbers the handle returned.
    EXPECT_EQ(dj.out.rfind("P6\n64 48\n", 0), 0u) << dj.out.substr(0, 16);
    // The file is the caller's: a second export makes another one.
    char again[300] = {};
    // Every output after the path may be null; the page is exported all the same.
    ASSERT_EQ(h.GetDocPageData(0, again, sizeof again, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::OK_STATUS);
    EXPECT_STRNE(again, path);
    EXPECT_TRUE(exists(file));
}

TEST_F(ServerDocTest, FaxPageComesOutAsAPageImageContainerInDpi) {
    // With metric 0 the written value is 1000 times the dpi: 200000 for 200. With metric 1 the
    // values fit dots per metre: 7700 * 0.0254 is 195.6, expected as 196. But 8000 * 0.0254 is
    // 203.2 and 204 is expected, so rounding the written value would not pass; the expected dpi
    // goes with the server's code, 128 for 204.
    struct Case {
        uint32_t metric, x, y;   // as written
        uint32_t x_code, y_code; // as the server keeps them
        int32_t x_dpi, y_dpi;    // as the handle gives them
    } cases[] = {
        {0, 200000, 100000, 2, 1, 200, 100},
        {1, 8000, 7700, 128, 1024, 204, 196},
        {0, 300000, 600000, 8, 64, 300, 600},
        {1, 16000, 15400, 256, 2048, 406, 391},
    };
    DsaDocHandle* make = nullptr;
    ASSERT_EQ(DsaCreateDocument(&make), 0);
    // Server pages run from 1 to 4 in the order of the table, so cases[i] is page i of the handle
    // and page i + 1 of the server.
    uint32_t page = 1;
    for (const Case& c : cases)
        write_fax_page(make, page++, 40, c.metric, c.x, c.y);
    const uint32_t id = file(make, "Fax", 4);
    HYLClientDocHandle h{int32_t(id)};
    ASSERT_EQ(h.Exists(), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        DsaDocHandle* doc = nullptr;
        ASSERT_EQ(DsaOpenDocument(id, &doc, nullptr), 0);
        DsaPageRecord rec{};
        uint32_t format = 0;
        ASSERT_EQ(DsaGetPageInfo(doc, uint32_t(i + 1), &rec, &format), 0);
        // Closed before the codes are checked, because a failing ASSERT leaves the test at once
        // and would leave the document open.
        DsaClose(doc);
        // If the server kept other codes, the dpi expected below would have no ground, so the test
        // stops here instead of going on.
        ASSERT_EQ(rec.x_resolution, c.x_code) << i;
        ASSERT_EQ(rec.y_resolution, c.y_code) << i;

        char path[300] = {};
        IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
        int32_t w = 0, hh = 0, xr = 0, yr = 0;
        ASSERT_EQ(h.GetDocPageData(int32_t(i), path, sizeof path, &type, &w, &hh, &xr, &yr),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(type, IsrDefs::IMAGE_FAX);
        EXPECT_EQ(w, 1728);
        EXPECT_EQ(hh, 40);
        EXPECT_EQ(xr, c.x_dpi) << i;
        EXPECT_EQ(yr, c.y_dpi) << i;
        // This local hides the fixture's file(), used above to file the document, for the rest of
        // the loop body.
        const std::string file = path;
        EXPECT_EQ(file.substr(file.size() - 4), ".dat");
        auto ti = orvltest::run({"tiffinfo", path});
        ASSERT_EQ(ti.exit_code, 0) << ti.err << ti.out;
        EXPECT_NE(ti.out.find("Image Width: 1728 Image Length: 40"), std::string::npos) << ti.out;
        // The exported page goes to the OCR engine as it is: no new coding
        // and no converted copy, whatever its name.
        const std::string conv = file + ".ocr.tif";
        // Starts at -1 so that the 0 expected below is known to come from InsureOCRFormat.
        int converted = -1;
        EXPECT_EQ(DctImgReader::InsureOCRFormat(conv.c_str(), path, &converted), IsrDefs::OK_STATUS)
            << i;
        EXPECT_EQ(converted, 0) << i;
        EXPECT_FALSE(exists(conv)) << i;
    }

    // Out of range and missing buffers.
    char path[300] = {};
    IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_FAX;
    // Four pages were written, so 3 is the last valid index and 4 the first one refused. The type
    // is reset even then.
    EXPECT_EQ(h.GetDocPageData(4, path, sizeof path, &type, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(type, IsrDefs::IMAGE_UNKNOWN);
    EXPECT_EQ(h.GetDocPageData(-1, path, sizeof path, nullptr, nullptr, nullptr, nullptr, nullptr),
              IsrDefs::PARAMETER_ERROR);
    // A buffer too short for any unique name: 14, and nothing is left.
    const size_t before = dhtest::files_in(tmp_folder()).size();
    // A name made of the folder, "/Pag", one hex digit, "_", one hex digit and ".dat" takes folder
    // + 11 characters, which with the terminator just fills this buffer. MakeUniqueTmpFile does
    // not accept one-digit names, and two digits a side would need folder + 14 bytes.
    std::vector<char> tight(tmp_folder().size() + 12);
    EXPECT_EQ(h.GetDocPageData(1, tight.data(), int32_t(tight.size()), nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(tight[0], '\0');
    // The number of files is compared, not emptiness, since the exports above left their files in
    // the folder.
    EXPECT_EQ(dhtest::files_in(tmp_folder()).size(), before);
}

TEST_F(ServerDocTest, MissingAnnotationAnswers2AndLeavesNoFile) {
    const uint32_t id = mixed_doc("No notes");
    HYLClientDocHandle h{int32_t(id)};
    const std::string tmp = tmp_folder();
    char path[300] = "stale";
    EXPECT_EQ(h.GetDocPageAnnotation(0, path, sizeof path), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_STREQ(path, "");
    // The failed export must take away any file made for it; nothing else was exported here, so
    // the folder has to be empty.
    EXPECT_TRUE(dhtest::files_in(tmp).empty());
    // A mixed_doc has two pages, 0 and 1. A page out of range is a parameter error, distinct from
    // a valid page without an annotation.
    EXPECT_EQ(h.GetDocPageAnnotation(2, path, sizeof path), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(h.GetDocPageAnnotation(0, nullptr, 300), IsrDefs::PARAMETER_ERROR);
}

namespace {

// Passed as userData to record_callback. The first three fields record what the callback was
// given; answer is the id it gives back, and its default 0 stands for a cancelled save.
struct CallbackLog {
    int calls = 0;
    int32_t seen_id = 0;
    std::string seen_title;
    int32_t answer = 0;
};

// Copies the title into the log, so the test does not depend on how long the caller's pointer
// stays valid.
void record_callback(int32_t documentId, const char* title, void* userData,
                     int32_t* newDocumentId) {
    auto* log = static_cast<CallbackLog*>(userData);
    ++log->calls;
    log->seen_id = documentId;
    log->seen_title = title;
    *newDocumentId = log->answer;
}

} // namespace

TEST_F(ServerDocTest, CancelledSaveAsNewAllowsNothing) {
    const uint32_t id = mixed_doc("Original");
    CallbackLog log;
    HYLClientDocModify m(int32_t(id), record_callback, &log);
    int allowed = 7;
    // With 1 the question is about saving as a new document and goes to the callback. The call
    // itself succeeds; only the allowed flag carries the cancellation.
    EXPECT_EQ(m.CanModifyDoc(1, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.seen_id, int32_t(id));
    EXPECT_EQ(log.seen_title, "Original");
    // The callback is asked again, since the answer from CanModifyDoc is not reused. A cancelled
    // start still returns OK_STATUS, so callers learn of it only when a page call is refused.
    EXPECT_EQ(m.StartNewDocSave(1), IsrDefs::OK_STATUS);
    EXPECT_EQ(log.calls, 2);
    const std::string jpg = make_jpeg("n.jpg", 32, 32, 90);
    EXPECT_EQ(m.SetDocPageData(0, jpg.c_str(), IsrDefs::IMAGE_JPEG, 32, 32, 100, 100),
              IsrDefs::CALL_ERROR);
    // With no new document made, the saved id remains that of the original.
    EXPECT_EQ(m.GetSavedDocId(), int32_t(id));
    char title[48];
    EXPECT_EQ(m.GetNewTitle(title, sizeof title), IsrDefs::INFO_NOT_AVAILABLE);
    // Without a callback a save as new cannot be asked for.
    HYLClientDocModify none(int32_t(id), nullptr, nullptr);
    EXPECT_EQ(none.CanModifyDoc(1, &allowed), IsrDefs::CALL_ERROR);
    EXPECT_EQ(allowed, 0);
    // Changing the document itself needs no callback, so the object without one may do it.
    EXPECT_EQ(none.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
    EXPECT_EQ(allowed, 1);
}

// Follows one update from start to end: page calls are refused before StartDocUpdate and after
// EndDocUpdate. In between, each change is checked on the server and through separate reader
// handles.
TEST_F(ServerDocTest, ModifyWritesAPageAndAnAnnotationAndErasesIt) {
    const uint32_t id = mixed_doc("Edited");
    HYLClientDocModify m(int32_t(id), nullptr, nullptr);
    ASSERT_EQ(m.Exists(), 1);
    EXPECT_EQ(m.GetInfoTransferMode(), IsrDocDefs::TRANSFER_FILE_OWNED);
    int allowed = 0;
    ASSERT_EQ(m.CanModifyDoc(0, &allowed), IsrDefs::OK_STATUS);
    ASSERT_EQ(allowed, 1);
    const std::string jpg = make_jpeg("new.jpg", 80, 60, 20);
    const std::string notes = files.file("notes.art");
    // The length is given because the data holds a zero byte: 17 characters of text and 4 more
    // bytes make 21. Without it the string would end after 19, and the copy would not be tested
    // past a zero.
    orvltest::write_file(notes, std::string("annotation bytes \x01\x02\x00\xFF", 21));
    // No save started: page calls are refused.
    EXPECT_EQ(m.SetDocPageData(0, jpg.c_str(), IsrDefs::IMAGE_JPEG, 80, 60, 100, 100),
              IsrDefs::CALL_ERROR);
    ASSERT_EQ(m.StartDocUpdate(0), IsrDefs::OK_STATUS); // the document's two pages
    // Valid pages are 0 and 1. The modify object answers CALL_ERROR here, where the reading handle
    // gives PARAMETER_ERROR for a page out of range.
    EXPECT_EQ(m.SetDocPageData(2, jpg.c_str(), IsrDefs::IMAGE_JPEG, 80, 60, 100, 100),
              IsrDefs::CALL_ERROR);
    EXPECT_EQ(m.SetDocPageData(0, "", IsrDefs::IMAGE_JPEG, 80, 60, 100, 100), IsrDefs::CALL_ERROR);
    EXPECT_EQ(m.SetDocPageData(0, static_cast<const char*>(nullptr), IsrDefs::IMAGE_JPEG, 80, 60,
                               100, 100),
              IsrDefs::CALL_ERROR);
    // The 1s given here must not stick: the reader below gets 80 x 60 for this page.
    EXPECT_EQ(m.SetDocPageDataInfo(0, IsrDefs::IMAGE_JPEG, 1, 1, 1, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageData(0, jpg.c_str(), IsrDefs::IMAGE_JPEG, 80, 60, 100, 100),
              IsrDefs::OK_STATUS);
    ASSERT_EQ(m.SetDocPageAnnotation(1, notes.c_str()), IsrDefs::OK_STATUS);

    // On the server: the new JPEG page and the annotation.
    const std::string back = files.file("back.jpg"), ann = files.file("back.art");
    // EndDocUpdate has not been called yet, so this shows that each page call writes to the server
    // at once and is not held back until the end.
    ASSERT_EQ(export_page(id, 1, back, DSA_FMT_JPEG), 0);
    EXPECT_EQ(read_all(back), read_all(jpg));
    ASSERT_EQ(export_page(id, 2, ann, DSA_FMT_ANNOTATION), 0);
    EXPECT_EQ(read_all(ann), read_all(notes));
    {
        HYLClientDocHandle reader{int32_t(id)};
        char path[300] = {};
        IsrDefs::IMAGE_TYPE type = IsrDefs::IMAGE_UNKNOWN;
        int32_t w = 0, hh = 0;
        ASSERT_EQ(reader.GetDocPageData(0, path, sizeof path, &type, &w, &hh, nullptr, nullptr),
                  IsrDefs::OK_STATUS);
        EXPECT_EQ(type, IsrDefs::IMAGE_JPEG);
        EXPECT_EQ(w, 80);
        EXPECT_EQ(hh, 60);
        // The annotation was set on page 1 of the handle, which is page 2 in the export above.
        ASSERT_EQ(reader.GetDocPageAnnotation(1, path, sizeof path), IsrDefs::OK_STATUS);
        const std::string art = path;
        EXPECT_EQ(art.substr(art.size() - 4), ".art");
        EXPECT_EQ(read_all(art), read_all(notes));
    }

    ASSERT_EQ(m.EraseDocPageAnnotation(1), IsrDefs::OK_STATUS);
    // The file from the earlier export still exists, so the error code, not the file, is what
    // shows that the annotation has gone.
    EXPECT_EQ(export_page(id, 2, ann, DSA_FMT_ANNOTATION), DSAERR_PAGE_FORMAT_NOT_AVAILABLE);
    HYLClientDocHandle reader{int32_t(id)};
    char path[300] = {};
    EXPECT_EQ(reader.GetDocPageAnnotation(1, path, sizeof path), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(m.EraseDocPageAnnotation(2), IsrDefs::CALL_ERROR);

    EXPECT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    // Ending the update closes the object for writing again, with the same answer as before the
    // start.
    EXPECT_EQ(m.SetDocPageAnnotation(1, notes.c_str()), IsrDefs::CALL_ERROR);
    EXPECT_EQ(m.EraseDocPageAnnotation(0), IsrDefs::CALL_ERROR);
    char title[48];
    // A new title exists only after a save as new; this update changed the document in place.
    EXPECT_EQ(m.GetNewTitle(title, sizeof title), IsrDefs::INFO_NOT_AVAILABLE);
    EXPECT_EQ(m.GetSavedDocId(), int32_t(id));
}

namespace {

// Passed as userData to duplicate_callback: folder says where the copy is filed, and calls counts
// how often the callback ran.
struct DuplicateRequest {
    uint32_t folder = 0;
    int calls = 0;
};

// Makes the new document as a copy of the old one under another name.
void duplicate_callback(int32_t documentId, const char* title, void* userData,
                        int32_t* newDocumentId) {
    auto* req = static_cast<DuplicateRequest*>(userData);
    ++req->calls;
    uint32_t created = 0;
    const std::string name = std::string(title) + " copy";
    // The new id is written only when the copy succeeded; otherwise *newDocumentId keeps the value
    // the caller put there.
    if (DsaDuplicateDocument(uint32_t(documentId), req->folder, name.c_str(), 0, &created) == 0)
        *newDocumentId = int32_t(created);
}

} // namespace

TEST_F(ServerDocTest, SaveAsNewWritesIntoTheDocumentTheCallbackMade) {
    const uint32_t id = mixed_doc("Source");
    // Only folder is given, taken from the fixture; calls keeps its default 0.
    DuplicateRequest req{folder};
    HYLClientDocModify m(int32_t(id), duplicate_callback, &req);
    ASSERT_EQ(m.StartNewDocSave(0), IsrDefs::OK_STATUS);
    EXPECT_EQ(req.calls, 1);
    // The id of the new document is known as soon as the save has started, whereas its title has
    // to wait for EndDocUpdate.
    const int32_t created = m.GetSavedDocId();
    ASSERT_GT(created, 0);
    ASSERT_NE(created, int32_t(id));
    const std::string jpg = make_jpeg("over.jpg", 40, 40, 60);
    // Page calls now go to the copy, not to the document the object was constructed with.
    ASSERT_EQ(m.SetDocPageData(1, jpg.c_str(), IsrDefs::IMAGE_JPEG, 40, 40, 100, 100),
              IsrDefs::OK_STATUS);
    char title[48];
    // The update is still open, so the title is not available yet, although the copy already
    // carries it on the server.
    EXPECT_EQ(m.GetNewTitle(title, sizeof title), IsrDefs::INFO_NOT_AVAILABLE);
    ASSERT_EQ(m.EndDocUpdate(), IsrDefs::OK_STATUS);
    ASSERT_EQ(m.GetNewTitle(title, sizeof title), IsrDefs::OK_STATUS);
    EXPECT_STREQ(title, "Source copy");

    const std::string back = files.file("back.jpg");
    ASSERT_EQ(export_page(uint32_t(created), 2, back, DSA_FMT_JPEG), 0);
    EXPECT_EQ(read_all(back), read_all(jpg));
    // The original keeps its fax page.
    DsaDocHandle* doc = nullptr;
    ASSERT_EQ(DsaOpenDocument(id, &doc, nullptr), 0);
    DsaPageRecord rec{};
    uint32_t format = 0;
    EXPECT_EQ(DsaGetPageInfo(doc, 2, &rec, &format), 0);
    DsaClose(doc);
    EXPECT_NE(format, uint32_t(DSA_FMT_JPEG));
    // The replacement is 40 wide, so a width of 1728 shows that the write did not reach the
    // original.
    EXPECT_EQ(rec.width, 1728u);
}

// A handle whose login failed holds no share of the login: destroying it
// must not log out the handles that hold it.
class NoUserTest : public ServerDocTest {
protected:
    // The fixture then starts without the user; the test adds it later with add_system_user().
    bool create_user() const override { return false; }
};

TEST_F(NoUserTest, AFailedLoginHoldsNoShareOfTheLogin) {
    logout();
    const auto before = orvl::dochandles::server_login_stats();
    // The workstation's user is unknown to the server: the login fails.
    auto failed = std::make_unique<HYLClientDocHandle>(0x03000001);
    EXPECT_EQ(failed->Exists(), 0);
    EXPECT_EQ(login_holders(), 0);
    EXPECT_FALSE(process_logged_in());
    // No handle holds a login at this point, so adding the user needs a session of its own. It is
    // shut down again so that the login seen below is the one made by the second handle.
    ASSERT_EQ(DsaInitialize(), 0);
    add_system_user();
    ASSERT_EQ(DsaShutdown(), 0);
    auto good = std::make_unique<HYLClientDocHandle>(0x03000001);
    // Counted right after construction, with no other call made: the constructor takes the share.
    // Exists() is not asked, because this test files no document.
    EXPECT_EQ(login_holders(), 1);
    EXPECT_TRUE(process_logged_in());
    failed.reset();
    EXPECT_EQ(login_holders(), 1);
    EXPECT_TRUE(process_logged_in());
    good.reset();
    EXPECT_FALSE(process_logged_in());
    const auto after = orvl::dochandles::server_login_stats();
    // The failed attempt counts neither as a login nor as a logout, so only the second handle
    // shows in the totals.
    EXPECT_EQ(after.logins - before.logins, 1);
    EXPECT_EQ(after.logouts - before.logouts, 1);
}

// In the server's own process a handle made on a job thread logs in
// without any dialog (there is no display) and logs out when it goes.
TEST(InServerTest, AJobThreadOfTheServerLogsInWithoutADialog) {
    // Declared before the child process so that it is destroyed after it.
    orvltest::ScopedInstance instance;
    orvltest::Child in_server({orvltest::bin_path("dochandles_in_server")});
    // The child's lines are read one by one and compared whole, so their order and exact wording
    // are part of the test.
    EXPECT_EQ(in_server.line(), "INIT ok");
    EXPECT_EQ(in_server.line(), "HANDLE 1 1 Indexed");
    EXPECT_EQ(in_server.line(), "STATS 1 1 0");
    EXPECT_EQ(in_server.line(), "STOPPED 0");
}
