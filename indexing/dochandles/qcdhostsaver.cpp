// IsrQCDHostSaver: the save of a compound document's changed items into a
// modify handle, done in the constructor; the first failure ends it.
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "dochandles/isrdatastorage.h"
#include "dochandles/qcdhostsaver.h"
#include "folio/folio_oper.h"
#include "folio/link_paths.h"
#include "osglue/boundary.h"

namespace {

constexpr long kLinkRoom = 300;

// Resolutions of a header in dots per inch, as the modify handles take them.
int32_t dots_per_inch(const FolioPageInfo& info, uint32_t value) {
    if (info.unitIsInch)
        return static_cast<int32_t>(value);
    return static_cast<int32_t>(std::lround(value * 0.0254));
}

} // namespace

IsrQCDHostSaver::IsrQCDHostSaver(const std::string& path, IsrHostDocModify& target, int newDocument,
                                 int32_t since) {
    orvl::osglue::guarded([&] { Save(path, target, newDocument, since); },
                          [&] {
                              if (targetStatus_ == IsrDefs::OK_STATUS &&
                                  docStatus_ == IsrDefs::OK_STATUS)
                                  docStatus_ = IsrDefs::MEMORY_ALLOCATION_ERROR;
                          });
}

IsrQCDHostSaver::~IsrQCDHostSaver() = default;

IsrDefs::ISTAT IsrQCDHostSaver::GetSaveStatus() const {
    return targetStatus_ != IsrDefs::OK_STATUS ? targetStatus_ : docStatus_;
}

int IsrQCDHostSaver::WasSaved(FolioDefs::ITEM_TYPE item) const {
    return item < saved_.size() ? saved_[item] : 0;
}

// What the steps of one save share.
struct IsrQCDHostSaver::SaveRun {
    FolioOper& doc;
    const orvl::folio::LinkScope& scope;
    IsrHostDocModify& target;
    int32_t since;
    bool byStorage;     // the target takes the files as data storages
    FolioPageInfo info; // the page being saved

    // Written after `since`, or of unknown time.
    bool changed(long page, FolioDefs::ITEM_TYPE item) {
        long time = 0;
        return doc.GetItemModifyTime(page, item, time) != IsrDefs::OK_STATUS || time > since;
    }
};

void IsrQCDHostSaver::Save(const std::string& path, IsrHostDocModify& target, int newDocument,
                           int32_t since) {
    if (newDocument)
        since = 0;
    saved_.fill(0);

    // 1. The document, opened read/write and exclusively.
    auto doc = std::make_unique<FolioOper>(path.c_str());
    long pages = 0;
    docStatus_ = doc->GetPages(pages, nullptr, FolioDefs::SHARE_EXCLUSIVE);
    if (docStatus_ != IsrDefs::OK_STATUS)
        return;
    // Links are followed only inside the document's folder, as the
    // document classes do: a stored path elsewhere names the file of that
    // name beside the document.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    const orvl::folio::LinkScope scope(ec ? path : absolute);

    // 2. The target's save.
    const int32_t count = static_cast<int32_t>(pages);
    targetStatus_ = newDocument ? target.StartNewDocSave(count) : target.StartDocUpdate(count);
    if (targetStatus_ != IsrDefs::OK_STATUS)
        return;
    SaveRun run{
        *doc, scope, target, since, target.GetInfoTransferMode() == IsrDocDefs::TRANSFER_STORAGE,
        {}};

    // 3. The pages.
    for (int32_t page = 0; page < count && ok(); ++page)
        save_page(run, page);

    // 4. The end of the target's save; an earlier failure stays the answer.
    const IsrDefs::ISTAT end = target.EndDocUpdate();
    if (ok())
        targetStatus_ = end;

    // 5. The document is closed.
    const IsrDefs::ISTAT closed = doc->Close();
    if (ok())
        docStatus_ = closed;
}

void IsrQCDHostSaver::save_page(SaveRun& run, int32_t page) {
    targetStatus_ = run.doc.GetPageInfo(page, run.info);
    if (targetStatus_ != IsrDefs::OK_STATUS)
        return;
    std::string data, annotation;
    if (!page_files(run, page, &data, &annotation))
        return;

    const bool dataChanged = run.changed(page, FolioDefs::ITEM_PAGE_DATA);
    const bool annotationChanged = run.changed(page, FolioDefs::ITEM_ANNOTATION);
    const bool headerChanged = run.changed(page, FolioDefs::ITEM_PAGE_HEADER);
    if (dataChanged)
        saved_[FolioDefs::ITEM_PAGE_DATA] = 1;
    if (annotationChanged)
        saved_[FolioDefs::ITEM_ANNOTATION] = 1;
    if (headerChanged)
        saved_[FolioDefs::ITEM_PAGE_HEADER] = 1;
    if (dataChanged || headerChanged)
        save_page_data(run, page, data, dataChanged);
    if (annotationChanged && ok())
        save_annotation(run, page, annotation);
}

bool IsrQCDHostSaver::page_files(SaveRun& run, int32_t page, std::string* data,
                                 std::string* annotation) {
    char dataLink[kLinkRoom];
    char annotationLink[kLinkRoom];
    IsrDefs::ISTAT st = run.doc.GetItemLink(page, FolioDefs::ITEM_PAGE_DATA, dataLink, kLinkRoom);
    if (st == IsrDefs::OK_STATUS) {
        st = run.doc.GetItemLink(page, FolioDefs::ITEM_ANNOTATION, annotationLink, kLinkRoom);
        if (st == IsrDefs::INFO_NOT_AVAILABLE) {
            annotationLink[0] = '\0';
            st = IsrDefs::OK_STATUS;
        }
    }
    if (st != IsrDefs::OK_STATUS) {
        docStatus_ = st;
        return false;
    }
    *data = run.scope.resolve(dataLink);
    *annotation = annotationLink[0] ? run.scope.resolve(annotationLink) : "";
    if (data->empty() || (annotationLink[0] && annotation->empty())) {
        docStatus_ = IsrDefs::INTERNAL_ERROR;
        return false;
    }
    return true;
}

// The page data with its header, or the header alone when only it changed.
void IsrQCDHostSaver::save_page_data(SaveRun& run, int32_t page, const std::string& data,
                                     bool dataChanged) {
    const FolioPageInfo& info = run.info;
    const auto type = static_cast<IsrDefs::IMAGE_TYPE>(info.imageType);
    const auto width = static_cast<int32_t>(info.width);
    const auto height = static_cast<int32_t>(info.height);
    const int32_t xRes = dots_per_inch(info, info.xResolution);
    const int32_t yRes = dots_per_inch(info, info.yResolution);
    if (!dataChanged) {
        targetStatus_ = run.target.SetDocPageDataInfo(page, type, width, height, xRes, yRes);
    } else if (run.byStorage) {
        IsrDataStorage storage(0, data.c_str(), 0);
        const IsrDefs::ISTAT st = storage.GetStatus();
        if (st != IsrDefs::OK_STATUS) {
            docStatus_ = st;
            return;
        }
        targetStatus_ = run.target.SetDocPageData(page, &storage, type, width, height, xRes, yRes);
    } else {
        targetStatus_ =
            run.target.SetDocPageData(page, data.c_str(), type, width, height, xRes, yRes);
    }
}

// The annotation, or its erasure when the page has none any more.
void IsrQCDHostSaver::save_annotation(SaveRun& run, int32_t page, const std::string& annotation) {
    if (annotation.empty()) {
        targetStatus_ = run.target.EraseDocPageAnnotation(page);
    } else if (run.byStorage) {
        IsrDataStorage storage(0, annotation.c_str(), 0);
        const IsrDefs::ISTAT st = storage.GetStatus();
        if (st != IsrDefs::OK_STATUS) {
            docStatus_ = st;
            return;
        }
        targetStatus_ = run.target.SetDocPageAnnotation(page, &storage);
    } else {
        targetStatus_ = run.target.SetDocPageAnnotation(page, annotation.c_str());
    }
}
