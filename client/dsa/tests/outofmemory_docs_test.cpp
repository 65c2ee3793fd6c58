// Out of memory at each C++ allocation of the client API's calls, against the
// document server in a process of its own (see outofmemory_test.cpp):
// document, page, address book and job calls.
//
// The line page writes, conversions, copies and page changes are in
// outofmemory_pages_test.cpp. Not in the tables yet: the group and
// second-book calls, DsaCreateFaxJob with its job-state calls and
// DsaCreatePhoneJob.
#include "oom_fixture.h"

#include "pagecodec/imgtypes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dsaoom::Call;
using dsaoom::DsaOutOfMemory;

// Each entry's closure runs once with no failure and then again for each allocation made to fail,
// all against the one document and folder SetUp made. So a closure has to put away what it creates
// or opens on its way out, or the next run starts from a different state. Only the answers are
// judged here; the values read are not compared.
TEST_F(DsaOutOfMemory, DocumentAndPageCalls) {
    const std::vector<Call> calls = {
        {"DsaCreateDocument",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaCreateDocument(&h);
             if (rc)
                 return long(rc);
             DsaDocumentRecord r{};
             std::strcpy(r.name, "Filed");
             uint32_t id = 0;
             // Cataloging decides how the document is put away. Once it is filed the run deletes
             // it by its id and does not close h, just as the fixture's make_document does not; if
             // it was not filed there is no id to delete, and the handle is closed instead.
             rc = DsaCatalogDocument(h, folder, &r, &id);
             if (rc == 0)
                 rc = DsaDeleteDocument(id);
             else
                 DsaClose(h);
             return long(rc);
         }},
        {"DsaOpenDocument",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaOpenDocument(document, &h, nullptr);
             if (rc)
                 return long(rc);
             DsaPageRecord page{};
             uint32_t format = 0;
             // Page 1 is the only page make_document writes. The handle is closed whatever this
             // answers, and the answer of the close is dropped, so the entry reports the open or
             // the page read.
             rc = DsaGetPageInfo(h, 1, &page, &format);
             DsaClose(h);
             return long(rc);
         }},
        {"DsaReadDocumentAttributes",
         [this] {
             DsaDocumentRecord r{};
             DsaLock* lock = nullptr;
             // Passing the address of a lock asks for the record together with a lock on it, which
             // the write below needs. The record goes back just as it was read, so the document is
             // the same for the next run.
             DsaResult rc = DsaReadDocumentAttributes(document, &r, &lock);
             if (rc)
                 return long(rc);
             rc = DsaWriteDocumentAttributes(lock, &r);
             // Called after a failed write as well, since a lock still held would be in the way of
             // the next run's read. Its answer is dropped, so it does not matter here whether the
             // write has already given the lock back.
             DsaReleaseLock(lock);
             return long(rc);
         }},
        {"DsaGetDocStatsEx",
         [this] {
             uint16_t pages = 0, mix = 0;
             uint32_t size = 0;
             return long(DsaGetDocStatsEx(document, &pages, &size, &mix));
         }},
        {"DsaSetDocUserData",
         [this] {
             const uint8_t v[4] = {1, 0, 0, 0};
             return long(DsaSetDocUserData(document, user_id, 1, 4, v));
         }},
        {"DsaCheckDocNameExistance",
         [this] {
             uint32_t found = 0;
             // The fixture filed its document in this folder under this name. Whether it was found
             // is not checked, only that the call answers 0 or out of memory.
             return long(DsaCheckDocNameExistance(folder, "Pages", &found));
         }},
    };
    // The count of failed runs that fail_each returns is not used, so a call that makes no C++
    // allocation in this process passes on its clean runs alone.
    for (const Call& c : calls)
        fail_each(c);
}

// These calls work on the book and contact from SetUp and add nothing to them, so no entry has
// anything to delete afterwards.
TEST_F(DsaOutOfMemory, AddressBookAndJobCalls) {
    const std::vector<Call> calls = {
        {"DsaReadContact",
         [this] {
             DsaContactRecord r{};
             DsaLock* lock = nullptr;
             DsaResult rc = DsaReadContact(contact, &r, &lock);
             if (rc)
                 return long(rc);
             // The unchanged record is written back, which keeps the contact the same from run to
             // run. The release that follows runs on either answer, so a failed write does not
             // leave the contact locked for the next run.
             rc = DsaWriteContact(lock, &r);
             DsaReleaseLock(lock);
             return long(rc);
         }},
        {"DsaReadAdrsBook",
         [this] {
             DsaNameRecord r{};
             // With null for the lock the book is only read, so there is nothing to release on any
             // path.
             return long(DsaReadAdrsBook(book, &r, nullptr));
         }},
        {"DsaCountUnexaminedFailedJobs",
         [] {
             uint16_t n = 0;
             return long(DsaCountUnexaminedFailedJobs(OBJID_OUT_BOX, &n));
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// An entry named with plus signs runs several calls as one, and the first failure among them is
// its answer. A later call is skipped when the one it depends on failed.
TEST_F(DsaOutOfMemory, DocumentCalls) {
    const std::vector<Call> calls = {
        {"DsaMarkDocumentAsTemp+DsaGetDocIDFromHandle+DsaGetOpenDocStats",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaCreateDocument(&h);
             if (rc)
                 return long(rc);
             rc = DsaMarkDocumentAsTemp(h);
             // Closed before rc is looked at, so a failed mark does not leave the handle open. The
             // answer of the close is kept for the end of the run.
             DsaResult closed = DsaClose(h);
             if (rc)
                 return long(rc);
             DsaDocHandle* open = nullptr;
             rc = DsaOpenDocument(document, &open, nullptr);
             if (rc)
                 return long(rc);
             uint32_t back = 0;
             uint16_t pages = 0;
             uint32_t size = 0;
             rc = DsaGetDocIDFromHandle(open, &back);
             if (rc == 0)
                 rc = DsaGetOpenDocStats(open, &pages, &size);
             DsaResult c = DsaClose(open);
             // The id and stats calls come first, then the close of the temporary document, then
             // this close. With rc 0, closed out of memory and c 0, the run answers out of memory
             // instead of hiding the earlier failure.
             return long(rc ? rc : closed ? closed : c);
         }},
        {"DsaGetDocStats+DsaGetDocUserData",
         [this] {
             uint16_t pages = 0;
             uint32_t size = 0;
             uint8_t v[4];
             DsaResult rc = DsaGetDocStats(document, &pages, &size);
             // Nothing in this test sets user data on the document, and v is not looked at; the
             // clean run still has to answer 0.
             if (rc == 0)
                 rc = DsaGetDocUserData(document, user_id, 1, 4, v);
             return long(rc);
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

TEST_F(DsaOutOfMemory, PageCalls) {
    orvltest::TempDir files;
    const std::string tif = files.file("page.tif");
    // The three export entries below write to this same path, run after run, so each meets the
    // file an earlier run left there. Its contents are not read back.
    const std::string out = files.file("out.bin");
    // Makes the image file that DsaWriteRawPageByHandle reads below. It is done here, before any
    // allocation is made to fail, so that entry has a complete input on each run.
    ASSERT_EQ(DsaExportImgPage(document, 1, tif.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    // A new document with the page written by the call under test, then
    // dropped again.
    auto on_new = [](auto write) {
        DsaDocHandle* h = nullptr;
        DsaResult rc = DsaCreateDocument(&h);
        if (rc)
            return long(rc);
        rc = write(h);
        // The close runs whether or not the write worked, so a failed write leaves no open handle
        // behind. The write's failure takes precedence in the answer, and a failed close shows
        // only after a good write.
        DsaResult closed = DsaClose(h);
        return long(rc ? rc : closed);
    };
    const std::vector<Call> calls = {
        {"DsaInitializeWriteImage+DsaWriteImageData+DsaEndImage",
         [&] {
             return on_new([](DsaDocHandle* h) {
                 // The first three bytes are set and the other thirteen are zero. The clean run
                 // must answer 0, so the calls have to take these bytes as page data as they
                 // stand.
                 const uint8_t data[16] = {1, 2, 3};
                 DsaResult rc =
                     DsaInitializeWriteImage(h, 1, 1728, 4, 0, 204000, 196000, DSA_FMT_MMR);
                 if (rc == 0)
                     rc = DsaWriteImageData(h, data, sizeof data);
                 if (rc == 0)
                     rc = DsaEndImage(h);
                 return rc;
             });
         }},
        {"DsaWriteRawPageByHandle",
         [&] {
             return on_new([&](DsaDocHandle* h) {
                 return DsaWriteRawPageByHandle(h, 1, tif.c_str(), DSA_FMT_IMAGE_FILE);
             });
         }},
        {"DsaSelectPage+DsaGetLRIAttributes+DsaReadLRI+DsaIsRawAvailableByHandle",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaOpenDocument(document, &h, nullptr);
             if (rc)
                 return long(rc);
             rc = DsaSelectPage(h, 1);
             DsaLRIAttributes a{};
             // The answers of this call and of DsaReadLRI are dropped, and both run even when the
             // page select failed. They are here to meet failing allocations on an open handle;
             // the entry's answer comes from the select, the raw check and the close.
             DsaGetLRIAttributes(h, &a);
             uint8_t lri[64];
             DsaReadLRI(h, lri, sizeof lri);
             uint32_t yes = 0;
             if (rc == 0)
                 rc = DsaIsRawAvailableByHandle(h, 1, DSA_FMT_MMR, &yes);
             DsaResult closed = DsaClose(h);
             return long(rc ? rc : closed);
         }},
        {"DsaConvertForExport+DsaReadExportData+DsaEndExport",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaOpenDocument(document, &h, nullptr);
             if (rc)
                 return long(rc);
             rc = DsaConvertForExport(h, DSA_FMT_MMR, 1);
             // Only a conversion that worked is read and ended. One read of at most 512 bytes is
             // made, not a loop to the end of the data, and the export is ended even when that
             // read fails, before the handle is closed.
             if (rc == 0) {
                 uint8_t b[512];
                 uint16_t got = 0;
                 rc = DsaReadExportData(h, b, sizeof b, &got);
                 DsaEndExport(h);
             }
             DsaResult closed = DsaClose(h);
             return long(rc ? rc : closed);
         }},
        {"DsaExportRawPage",
         [&] { return long(DsaExportRawPage(document, 1, out.c_str(), DSA_FMT_MMR)); }},
        {"DsaExportRawFile",
         [&] { return long(DsaExportRawFile(document, out.c_str(), DSA_FMT_IMAGE_FILE)); }},
        {"DsaExportImgPage",
         [&] {
             uint32_t w = 0, h = 0, x = 0, y = 0;
             return long(DsaExportImgPage(document, 1, out.c_str(), &w, &h, &x, &y));
         }},
        {"DsaIsRawAvailable",
         [this] {
             uint32_t yes = 0;
             return long(DsaIsRawAvailable(document, DSA_FMT_MMR, &yes));
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

// Each run creates its own job and deletes it again, so jobs do not pile up on the server over the
// many runs. DsaChangeJobState is the exception: its expected answer is DSAERR_NOT_IMPLEMENTED, so
// a clean run that answered 0 would fail the test.
TEST_F(DsaOutOfMemory, JobCalls) {
    const std::vector<Call> calls = {
        {"DsaCreateFaxJobEx+DsaOpenJobAndRead",
         [this] {
             DsaFaxJobRecord r{};
             std::strcpy(r.recip_fax_no, "555 0199");
             // First and last page are both 1 because the source document has just one page.
             r.starting_page = 1;
             r.ending_page = 1;
             r.source_documents[0] = document;
             uint32_t id = 0;
             DsaResult rc = DsaCreateFaxJobEx(&r, &id, DSA_ACTION_HOLD);
             if (rc)
                 return long(rc);
             uint32_t status = 0;
             uint8_t has = 0;
             uint16_t len = 0;
             // The list carries no count, so the empty item closes it. The one real item asks for
             // the job status as a four-byte value stored in status.
             const OVObjReadItem items[] = {
                 {OVAID_JOB_STATUS, 0, OV_TYPE_DWORD, 0, 4, &has, &len, &status}, {}};
             rc = DsaOpenJobAndRead(id, items);
             // The job is deleted even when the read failed, as it already exists by then. The
             // read's failure is reported ahead of the delete's.
             DsaResult gone = DsaDeleteJob(id);
             return long(rc ? rc : gone);
         }},
        {"DsaCreatePrintJob",
         [this] {
             DsaDocHandle* h = nullptr;
             DsaResult rc = DsaCreateDocument(&h);
             if (rc)
                 return long(rc);
             DsaPrintJobRecord r{};
             r.copies = 1;
             uint32_t id = 0;
             rc = DsaCreatePrintJob(h, &r, &id, DSA_ACTION_HOLD);
             // Closed on either answer, with the result dropped, so a handle the create has
             // already closed does not fail the run. The job is deleted only if it was made.
             DsaClose(h);
             if (rc)
                 return long(rc);
             return long(DsaDeleteJob(id));
         }},
        {"DsaChangeJobState", [] { return long(DsaChangeJobState(0, 0)); }, DSAERR_NOT_IMPLEMENTED},
        {"DsaCreateDwPrintJob+DsaUpdateDwPrintJobAttributes+DsaWriteStreamData",
         [] {
             DsaDwPrintJobRequest req{};
             std::strcpy(req.name, "print");
             req.cartridge = 2;
             ObjectHandle job = 0;
             long rc = DsaCreateDwPrintJob(&job, &req);
             if (rc)
                 return rc;
             rc = DsaUpdateDwPrintJobAttributes(job, 3);
             const uint8_t data[64] = {1};
             uint32_t written = 0;
             if (rc == 0)
                 rc = DsaWriteStreamData(job, data, sizeof data, 1, &written);
             DsaDevicePrintStatus st{};
             uint32_t values[2];
             // Runs even after a failed update or write, and its answer is not judged. The abort
             // and the delete follow on every path past the create, so a failure midway does not
             // skip the cleanup.
             DsaReadPrintAttributes(job, &st, values);
             DsaAbortStreamJob(job);
             long gone = DsaDeleteStreamJob(job);
             return rc ? rc : gone;
         }},
        {"DsaCreateHostInitScanJob+DsaGetHostInitScanStatus+DsaReadStreamData",
         [] {
             DsaScanJobRequest req{};
             req.x_resolution = 2;
             req.y_resolution = 2;
             req.width = 1700;
             req.height = 2200;
             req.scan_mode = 1;
             ObjectHandle job = 0;
             long rc = DsaCreateHostInitScanJob(&job, &req);
             if (rc)
                 return rc;
             DsaScanJobStatus st{};
             DsaGetHostInitScanStatus(job, &st);
             uint32_t got = 0;
             uint16_t end = 0;
             // A null buffer of length 0 asks for no data, only for the count and the end flag.
             // This answer is dropped, like those of the status and attribute reads around it, so
             // the entry is judged on the create and the delete alone.
             DsaReadStreamData(job, nullptr, 0, &got, &end);
             uint32_t values[2];
             DsaReadHostInitAttributes(values);
             return long(DsaDeleteStreamJob(job));
         }},
    };
    for (const Call& c : calls)
        fail_each(c);
}

} // namespace
