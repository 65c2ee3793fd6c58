// Read access to one document wherever it lives: its attributes, its page
// count, and each page's data and annotation handed over as files (or
// through an IsrDataStorage in transfer mode 0). Page numbers are 0-based.
#pragma once

#include <cstdint>

#include "dochandles/isrdocdefs.h"
#include "isrdefs/isrdefs.h"

class IsrDataStorage;

class IsrHostDocHandle {
public:
    using IMAGE_TYPE = IsrDefs::IMAGE_TYPE;

    IsrHostDocHandle() = default;
    IsrHostDocHandle(const IsrHostDocHandle&) = default;
    IsrHostDocHandle& operator=(const IsrHostDocHandle&) = delete;

    // A new handle on the same document, owned by the caller.
    virtual IsrHostDocHandle* Duplicate() = 0;
    virtual ~IsrHostDocHandle() = default;

    // 0 in every handle of this system.
    virtual int32_t GetDocId(const char* path);
    virtual int32_t GetDocId() const = 0;
    virtual IsrDefs::ISTAT GetDocCreator(char* buffer, int32_t size) = 0;
    virtual IsrDefs::ISTAT GetDocOwner(char* buffer, int32_t size) = 0;
    virtual IsrDefs::ISTAT GetDocTitle(char* buffer, int32_t size) = 0;
    virtual IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& type) = 0;
    virtual IsrDefs::ISTAT GetNumofPages(int32_t& pages) = 0;
    // Creation time as CUTime (calendar seconds).
    virtual IsrDefs::ISTAT GetDocCreateTime(int32_t& time) = 0;
    virtual IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() = 0;
    // Bytes a storage must hold for the page data or annotation (base: size
    // 0, answer 5).
    virtual IsrDefs::ISTAT GetInfoTransfareTotalSize(IsrDocDefs::PAGE_DATA_TYPE kind, int32_t page,
                                                     int32_t* size);
    virtual IsrDefs::ISTAT GetDocPageData(int32_t page, IsrDataStorage* storage, IMAGE_TYPE* type,
                                          int32_t* width, int32_t* height, int32_t* xResolution,
                                          int32_t* yResolution);
    // Writes into path (a buffer of size bytes) the path of a file holding
    // the page; each out-pointer may be null.
    virtual IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                          int32_t* width, int32_t* height, int32_t* xResolution,
                                          int32_t* yResolution);
    virtual IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, IsrDataStorage* storage);
    // The path of a file holding the page's annotation; 2 when it has none.
    virtual IsrDefs::ISTAT GetDocPageAnnotation(int32_t page, char* path, int32_t size);
    virtual IsrDefs::ISTAT ListAllTitles(char* buffer, int32_t size);
    // 1 when the document behind the handle could be reached.
    virtual int Exists() = 0;
    virtual int32_t GetMaxNameSize();
    virtual int32_t GetMaxPathSize();
    virtual IsrDefs::ISTAT ReleasePageData(int32_t page);
};
