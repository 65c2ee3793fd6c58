// IsrQCDHostSaver: copies what changed in a compound document (page data,
// annotations, page attributes) into any modify handle; the viewer saves an
// edited document back to its origin with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dochandles/isrhostdocmodify.h"
#include "folio/folio_defs.h"

class IsrQCDHostSaver {
public:
    // Does the whole save: with newDocument set every item counts as changed
    // and the target starts a new document; otherwise only items written
    // after `since` (CUTime) are passed.
    IsrQCDHostSaver(const std::string& path, IsrHostDocModify& target, int newDocument,
                    int32_t since);
    ~IsrQCDHostSaver();
    IsrQCDHostSaver(const IsrQCDHostSaver&) = delete;
    IsrQCDHostSaver& operator=(const IsrQCDHostSaver&) = delete;

    // The target's failure, else the document's.
    IsrDefs::ISTAT GetSaveStatus() const;
    // 1 when that item of at least one page was passed to the target.
    int WasSaved(FolioDefs::ITEM_TYPE item) const;

private:
    struct SaveRun; // one save's document and target (qcdhostsaver.cpp)

    // Opens the document, starts the target's save, passes each page and
    // ends both; the first failure ends the pages.
    void Save(const std::string& path, IsrHostDocModify& target, int newDocument, int32_t since);
    // One page's changed items.
    void save_page(SaveRun& run, int32_t page);
    // The page's data and annotation files inside the document's folder
    // (annotation "" when there is none); false when they can not be named.
    bool page_files(SaveRun& run, int32_t page, std::string* data, std::string* annotation);
    void save_page_data(SaveRun& run, int32_t page, const std::string& data, bool dataChanged);
    void save_annotation(SaveRun& run, int32_t page, const std::string& annotation);
    bool ok() const {
        return targetStatus_ == IsrDefs::OK_STATUS && docStatus_ == IsrDefs::OK_STATUS;
    }

    IsrDefs::ISTAT targetStatus_ = IsrDefs::OK_STATUS;
    IsrDefs::ISTAT docStatus_ = IsrDefs::OK_STATUS;
    std::array<int, 7> saved_{};
};
