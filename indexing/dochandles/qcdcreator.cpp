// IsrQCDCreator: a compound document made page by page from a read handle,
// with every page published (pending, ready or failed) as production goes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dochandles/isrdatastorage.h"
#include "dochandles/isrhandlecommon.h"
#include "dochandles/qcdcreator.h"
#include "folio/folio_asynch_insert.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"

namespace fs = std::filesystem;

namespace {

// Turns the pages of a source handle into a compound document, one page per CreateNextPage call,
// and publishes the progress in the document itself. The constructor opens the document and picks
// the way pages are fetched; each call then fetches a page into the two path buffers, copies
// shared files if needed, inserts the page and publishes the new state. Errors of the source go to
// handleStatus_ and those of the document to docStatus_; either one stops further pages. The
// source is held by pointer, so it must outlive the creator.
constexpr size_t kTitleRoom = 100; // the header's title field with its zero

void remove_file(const std::string& path) {
    if (path.empty())
        return;
    // The error is dropped on purpose: a failed cleanup must not replace the status that led to
    // it.
    std::error_code ec;
    fs::remove(path, ec);
}

// The folder of a file's path ("." for a bare name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // "/docs/a.qcd" gives "/docs". A file directly under the root, such as "/a.qcd", has its slash
    // at 0 and would otherwise give an empty folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The page header's values as the handle gave them (dots per inch).
void set_page_info(FolioPageInfo& info, IsrHostDocHandle::IMAGE_TYPE type, int32_t width,
                   int32_t height, int32_t xRes, int32_t yRes) {
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.xResolution = static_cast<uint32_t>(xRes);
    info.yResolution = static_cast<uint32_t>(yRes);
    info.unitIsInch = 1;
    info.imageType = static_cast<uint32_t>(type);
}

} // namespace

// A non-null result does not mean success: the constructor records its failures, so the caller has
// to look at GetStat. The object is freed with Release.
void IsrQCDCreator::Create(IsrQCDCreator** creator, IsrHostDocHandle& source, const char* path) {
    if (!creator)
        return;
    orvl::osglue::guarded([&] { *creator = new IsrQCDCreator(source, path); },
                          [&] { *creator = nullptr; });
}

void IsrQCDCreator::Release(IsrQCDCreator** creator) {
    if (!creator)
        return;
    delete *creator;
    *creator = nullptr;
}

// Failures are recorded, not thrown. A count of 0 is accepted and still creates the document, but
// CreateNextPage then answers CALL_ERROR and Valid stays 0.
IsrQCDCreator::IsrQCDCreator(IsrHostDocHandle& source, const char* path) : source_(&source) {
    int32_t total = 0;
    IsrDefs::ISTAT st = source.GetNumofPages(total);
    if (st != IsrDefs::OK_STATUS) {
        handleStatus_ = st;
        return;
    }
    if (total < 0) {
        handleStatus_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    totalPages_ = total;
    if (!path || !*path) {
        docStatus_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    orvl::osglue::guarded(
        [&] {
            path_ = path;
            doc_ = std::make_unique<FolioAsynchInsert>(total);
            st = doc_->Open(path, FolioDefs::ACCESS_CREATE);
            if (st != IsrDefs::OK_STATUS) {
                docStatus_ = st;
                return;
            }
            docOpen_ = 1;
            // The larger of the two sizes is taken because dataPath_ holds the title first and
            // file paths later. One more byte is allocated for the zero: with 260 and 80 the
            // length is 260, the room 261 and the last index 260.
            bufferLength_ = std::max(std::max(source.GetMaxPathSize(), source.GetMaxNameSize()), 1);
            const IsrDocDefs::DATA_TRANSFARE_MODE mode = source.GetInfoTransferMode();
            // Storage mode gives byPath_ 0 and move_ 1, shared files give 1 and 0, and another
            // mode gives 1 and 1. With move_ set, fetched files belong to the creator and may be
            // moved or deleted.
            byPath_ = mode != IsrDocDefs::TRANSFER_STORAGE ? 1 : 0;
            move_ = mode != IsrDocDefs::TRANSFER_FILE_SHARED ? 1 : 0;
            const size_t room = static_cast<size_t>(bufferLength_) + 1;
            dataPath_ = std::make_unique<char[]>(room);
            annotationPath_ = std::make_unique<char[]>(room);
            if (source.GetDocTitle(dataPath_.get(), bufferLength_) == IsrDefs::OK_STATUS) {
                // The header holds 99 bytes of title: a longer one is cut.
                char title[kTitleRoom];
                orvl::osglue::copy_text_field(title, sizeof title, dataPath_.get());
                doc_->SetDocumentTitle(title);
            }
            dataPath_[0] = '\0';
            docStatus_ = doc_->FlashReadyPages(0, FolioDefs::PAGE_PENDING);
        },
        [&] { docStatus_ = IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrQCDCreator::~IsrQCDCreator() {
    if (!finished_)
        CloseDocument();
    FreeBuffers();
    doc_.reset();
}

void IsrQCDCreator::FreeBuffers() {
    dataPath_.reset();
    annotationPath_.reset();
}

// Clearing docOpen_ first means that Close runs at most once, however often this is called. Its
// status is kept only if docStatus_ was still OK, so the first error survives.
void IsrQCDCreator::CloseDocument() {
    if (!doc_ || !docOpen_)
        return;
    docOpen_ = 0;
    const IsrDefs::ISTAT st = doc_->Close();
    if (docStatus_ == IsrDefs::OK_STATUS)
        docStatus_ = st;
}

IsrDefs::ISTAT IsrQCDCreator::GetStat() const {
    return handleStatus_ != IsrDefs::OK_STATUS ? handleStatus_ : docStatus_;
}

// The count alone is not enough, because readyPages_ also moves on when an insert is refused; both
// statuses must be OK too.
int IsrQCDCreator::Valid() const {
    return handleStatus_ == IsrDefs::OK_STATUS && docStatus_ == IsrDefs::OK_STATUS &&
                   totalPages_ > 0 && readyPages_ == totalPages_
               ? 1
               : 0;
}

IsrDefs::ISTAT IsrQCDCreator::CreateAllPages() {
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    // Each OK moves readyPages_ on by one, so the loop ends. AT_EOF is how CreateNextPage reports
    // that the last page is in and the document closed, which is success here.
    while ((st = CreateNextPage()) == IsrDefs::OK_STATUS) {
    }
    return st == IsrDefs::AT_EOF ? IsrDefs::OK_STATUS : st;
}

// Answers OK while pages remain, AT_EOF after the last one and another status on failure. A
// document of 3 pages gives OK, OK, AT_EOF, and a fourth call gives CALL_ERROR.
IsrDefs::ISTAT IsrQCDCreator::CreateNextPage() {
    if (readyPages_ >= totalPages_)
        return IsrDefs::CALL_ERROR;
    if (GetStat() != IsrDefs::OK_STATUS)
        return GetStat();
    if (!doc_ || !docOpen_ || !dataPath_ || !annotationPath_)
        return IsrDefs::CALL_ERROR;
    const int32_t page = readyPages_;
    IsrDefs::ISTAT st = doc_->FlashReadyPages(page, FolioDefs::PAGE_PENDING);
    if (st != IsrDefs::OK_STATUS) {
        docStatus_ = st;
        return st;
    }

    FolioPageInfo info;
    dataPath_[0] = '\0';
    annotationPath_[0] = '\0';
    st = byPath_ ? FetchByPath(page, info) : FetchByStorage(page, info);
    if (st != IsrDefs::OK_STATUS) {
        // A failed fetch is charged to the source, and GetStat then reports it ahead of any
        // document error.
        handleStatus_ = st;
    } else {
        // Out of memory here still fails the page as below.
        std::string data, annotation;
        st = orvl::osglue::guarded(
            [&] {
                data = dataPath_.get();
                annotation = annotationPath_.get();
                return IsrDefs::OK_STATUS;
            },
            [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
        // The document links only files in its own folder: a file the
        // handle keeps (mode 2) is copied there, the caller's own files are
        // moved there by the insert.
        if (st == IsrDefs::OK_STATUS && !move_)
            st = CopyIntoDocumentFolder(data, annotation);
        if (st == IsrDefs::OK_STATUS) {
            st = doc_->InsertPageFile(info, data.c_str(), 1,
                                      annotation.empty() ? nullptr : annotation.c_str(), nullptr);
            ++readyPages_;
        }
        if (st != IsrDefs::OK_STATUS) {
            docStatus_ = st;
            // Files that are ours and were not taken in are not left behind.
            remove_file(data);
            remove_file(annotation);
        } else if (readyPages_ == totalPages_) {
            finished_ = 1;
            FreeBuffers();
        }
    }

    if (st != IsrDefs::OK_STATUS) {
        // Readers stop waiting: this page and every later one are failed.
        if (doc_->GetStatus() != IsrDefs::OK_STATUS)
            doc_->ResetStatus();
        // Uses page and not readyPages_, which may already have moved on: if the insert refuses
        // page 4, readyPages_ is 5 and page 4 would be missed. The result is ignored so that the
        // caller gets the original cause.
        doc_->FlashReadyPages(page, FolioDefs::PAGE_FAILED);
        CloseDocument();
        return st;
    }
    if (finished_) {
        // The last page is published before the document is closed. An error from either step
        // replaces AT_EOF.
        st = doc_->FlashReadyPages(page, FolioDefs::PAGE_READY);
        if (st != IsrDefs::OK_STATUS)
            docStatus_ = st;
        CloseDocument();
        return docStatus_ != IsrDefs::OK_STATUS ? docStatus_ : IsrDefs::AT_EOF;
    }
    // Here readyPages_ is already the next page: after page 0 of 3 it is 1. A failure is kept in
    // docStatus_, so no further page is tried.
    st = doc_->FlashReadyPages(readyPages_, FolioDefs::PAGE_PENDING);
    if (st != IsrDefs::OK_STATUS)
        docStatus_ = st;
    return st;
}

IsrDefs::ISTAT IsrQCDCreator::FetchByPath(int32_t page, FolioPageInfo& info) {
    IsrHostDocHandle::IMAGE_TYPE type = IsrDefs::IMAGE_FAX;
    int32_t width = 0, height = 0, xRes = 0, yRes = 0;
    IsrDefs::ISTAT st = source_->GetDocPageData(page, dataPath_.get(), bufferLength_, &type, &width,
                                                &height, &xRes, &yRes);
    // Ends the text within the buffer even if the handle filled all bufferLength_ bytes.
    dataPath_[bufferLength_] = '\0';
    if (st != IsrDefs::OK_STATUS)
        return st;
    set_page_info(info, type, width, height, xRes, yRes);
    st = source_->GetDocPageAnnotation(page, annotationPath_.get(), bufferLength_);
    annotationPath_[bufferLength_] = '\0';
    // A page without an annotation is normal: the empty name makes CreateNextPage pass none to the
    // insert.
    if (st == IsrDefs::INFO_NOT_AVAILABLE) {
        annotationPath_[0] = '\0';
        st = IsrDefs::OK_STATUS;
    }
    if (st != IsrDefs::OK_STATUS && move_) // the data file was given as the creator's own
        remove_file(dataPath_.get());
    return st;
}

// Receives the page through IsrDataStorage objects backed by temporary files, and leaves the file
// names in the same buffers that FetchByPath fills, so the insert does not depend on the way of
// fetching.
IsrDefs::ISTAT IsrQCDCreator::FetchByStorage(int32_t page, FolioPageInfo& info) {
    // "<tmp>/tmp<id>.tdt" and ".tan", within the buffers.
    auto name = [&](char* buffer, const char* ext) -> IsrDefs::ISTAT {
        const IsrDefs::ISTAT st = IsrHandleCommon::GetExistingTmpPath(buffer, bufferLength_ + 1);
        if (st != IsrDefs::OK_STATUS)
            return st;
        const std::string tail = "/tmp" + std::to_string(source_->GetDocId()) + ext;
        const size_t used = std::strlen(buffer);
        // The zero has its own byte beyond bufferLength_. With "/tmp" and id 42 the tail
        // "/tmp42.tdt" has 10 characters, so 14 must not exceed bufferLength_, and 11 bytes are
        // copied.
        if (used + tail.size() > static_cast<size_t>(bufferLength_))
            return IsrDefs::PARAMETER_ERROR;
        std::memcpy(buffer + used, tail.c_str(), tail.size() + 1);
        return IsrDefs::OK_STATUS;
    };

    int32_t size = 0;
    IsrDefs::ISTAT st = source_->GetInfoTransfareTotalSize(IsrDocDefs::PAGE_DATA, page, &size);
    if (st == IsrDefs::OK_STATUS)
        st = name(dataPath_.get(), ".tdt");
    if (st != IsrDefs::OK_STATUS)
        return st;
    IsrHostDocHandle::IMAGE_TYPE type = IsrDefs::IMAGE_FAX;
    int32_t width = 0, height = 0, xRes = 0, yRes = 0;
    {
        // The inner block ends the storage object's life before the file is handed on to the
        // insert.
        IsrDataStorage data(1, dataPath_.get(), size);
        st = data.GetStatus();
        if (st == IsrDefs::OK_STATUS)
            st = source_->GetDocPageData(page, &data, &type, &width, &height, &xRes, &yRes);
        if (st != IsrDefs::OK_STATUS) {
            data.ReleaseAndDelete();
            dataPath_[0] = '\0';
            return st;
        }
    }
    set_page_info(info, type, width, height, xRes, yRes);

    size = 0;
    st = source_->GetInfoTransfareTotalSize(IsrDocDefs::PAGE_ANNOTATION, page, &size);
    if (st == IsrDefs::INFO_NOT_AVAILABLE || (st == IsrDefs::OK_STATUS && size <= 0))
        return IsrDefs::OK_STATUS; // the page has no annotation
    if (st == IsrDefs::OK_STATUS)
        st = name(annotationPath_.get(), ".tan");
    if (st == IsrDefs::OK_STATUS) {
        IsrDataStorage annotation(1, annotationPath_.get(), size);
        st = annotation.GetStatus();
        if (st == IsrDefs::OK_STATUS) {
            st = source_->GetDocPageAnnotation(page, &annotation);
            // The source may announce a size and still have no annotation. That is accepted only
            // if nothing was received; otherwise the status stands and the page fails.
            if (st == IsrDefs::INFO_NOT_AVAILABLE && annotation.IsEmpty()) {
                annotation.ReleaseAndDelete();
                annotationPath_[0] = '\0';
                return IsrDefs::OK_STATUS;
            }
        }
        if (st != IsrDefs::OK_STATUS)
            annotation.ReleaseAndDelete();
    }
    // The data file is already complete at this point, but the page is given up as a whole, so it
    // goes too. The annotation buffer may hold just the temporary folder if its name did not fit,
    // hence the clearing.
    if (st != IsrDefs::OK_STATUS) {
        annotationPath_[0] = '\0';
        remove_file(dataPath_.get());
        dataPath_[0] = '\0';
    }
    return st;
}

// Replaces both names with those of copies beside the document. On failure both come back empty,
// so the caller's cleanup has nothing to delete and the handle's own files stay.
IsrDefs::ISTAT IsrQCDCreator::CopyIntoDocumentFolder(std::string& data, std::string& annotation) {
    const std::string folder = folder_of(path_);
    auto copy_in = [&](std::string& file, const char* ext) -> IsrDefs::ISTAT {
        if (file.empty())
            return IsrDefs::OK_STATUS;
        std::error_code ec;
        // Checked before the loop because PARAMETER_ERROR from the copy is taken there as a used
        // name, and a missing source could be retried 100 times for nothing.
        if (!fs::is_regular_file(file, ec))
            return IsrDefs::PARAMETER_ERROR;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string copy =
                folder + "/qcdcopy_" + std::to_string(IsrHandleCommon::TmpRandom()) + ext;
            const IsrDefs::ISTAT st =
                IsrHandleCommon::CreateReadWriteCopy(file.c_str(), copy.c_str(), 1);
            if (st == IsrDefs::OK_STATUS) {
                file = copy;
                return st;
            }
            if (st != IsrDefs::PARAMETER_ERROR) // 4: that name is taken
                return st;
        }
        return IsrDefs::INTERNAL_ERROR;
    };
    IsrDefs::ISTAT st = copy_in(data, ".dpg");
    if (st != IsrDefs::OK_STATUS) {
        data.clear(); // the handle's own file stays untouched
        annotation.clear();
        return st;
    }
    st = copy_in(annotation, ".art");
    if (st != IsrDefs::OK_STATUS) {
        annotation.clear();
        // By now data names the copy made above, not the handle's file, so it can be deleted.
        remove_file(data);
        data.clear();
    }
    return st;
}
