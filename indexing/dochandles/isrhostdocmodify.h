// Write access that saves pages and annotations back into a target (a
// server document, a local file, the cover-page list). The order every
// implementation expects: CanModifyDoc; StartNewDocSave or StartDocUpdate;
// per changed page SetDocPageData or SetDocPageDataInfo, and
// SetDocPageAnnotation or EraseDocPageAnnotation; EndDocUpdate; then
// GetNewTitle and GetSavedDocId.
#pragma once

#include <cstdint>
#include <string>

#include "dochandles/isrdocdefs.h"
#include "isrdefs/isrdefs.h"

class IsrDataStorage;

class IsrHostDocModify {
public:
    using IMAGE_TYPE = IsrDefs::IMAGE_TYPE;

    IsrHostDocModify() = default;
    IsrHostDocModify(const IsrHostDocModify&) = default;
    IsrHostDocModify& operator=(const IsrHostDocModify&) = delete;

    virtual IsrHostDocModify* Duplicate() = 0;
    virtual ~IsrHostDocModify() = default;

    // 1 when the target exists already.
    virtual int Exists() = 0;
    virtual IsrDefs::ISTAT CanModifyDoc(int saveAsNew, int* allowed) = 0;
    virtual IsrDefs::ISTAT StartDocUpdate(int32_t pages) = 0;
    virtual IsrDefs::ISTAT StartNewDocSave(int32_t pages);
    virtual IsrDefs::ISTAT EndDocUpdate() = 0;
    virtual IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() = 0;
    virtual IsrDefs::ISTAT EraseDocPageAnnotation(int32_t page) = 0;
    virtual IsrDefs::ISTAT SetDocPageDataInfo(int32_t page, IMAGE_TYPE type, int32_t width,
                                              int32_t height, int32_t xResolution,
                                              int32_t yResolution) = 0;
    virtual IsrDefs::ISTAT SetDocPageData(int32_t page, IsrDataStorage* storage, IMAGE_TYPE type,
                                          int32_t width, int32_t height, int32_t xResolution,
                                          int32_t yResolution);
    virtual IsrDefs::ISTAT SetDocPageData(int32_t page, const char* path, IMAGE_TYPE type,
                                          int32_t width, int32_t height, int32_t xResolution,
                                          int32_t yResolution);
    virtual IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, IsrDataStorage* storage);
    virtual IsrDefs::ISTAT SetDocPageAnnotation(int32_t page, const char* path);
    // Id of the document that the save wrote (0 when the target has none).
    virtual int32_t GetSavedDocId() const = 0;

    // 2 when no new title is set; else the title cut to size - 1 bytes
    // (at a character boundary) and terminated, and 0.
    IsrDefs::ISTAT GetNewTitle(char* buffer, int32_t size) const;

protected:
    // The title a finished save gave the document, and the one chosen for a
    // save that has not ended yet.
    bool hasNewTitle_ = false;
    std::string newTitle_;
    bool hasPendingTitle_ = false;
    std::string pendingTitle_;
};
