// Modes and records of the compound document (.qcd): the enumerations of
// FolioDefs, the 248-byte document header, the 48-byte page header and the
// 12-byte readiness record. In memory the fields are those of the streams;
// on disk they are written field by field, little-endian.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"

class FolioDefs {
public:
    enum ACCESS_MODE : uint32_t {
        ACCESS_CREATE = 0,
        ACCESS_READ = 1,
        ACCESS_WRITE = 2,
        ACCESS_READ_WRITE = 3,
        ACCESS_READ_WRITE_CREATE = 4, // read/write, creating what is missing
    };
    enum SHARING_MODE : uint32_t {
        SHARE_DENY_NONE = 0, // transacted
        SHARE_DENY_WRITE = 1,
        SHARE_EXCLUSIVE = 2,
    };
    enum ITEM_TYPE : uint32_t {
        ITEM_PAGE_DATA = 0,
        ITEM_ANNOTATION = 1,
        ITEM_THUMBNAIL = 2,
        ITEM_PAGE_HEADER = 3,
        ITEM_TIMES = 4,
        ITEM_FORM_TEMPLATE = 5,
        ITEM_FORM_FILL = 6,
    };
    enum QCD_PAGE_STATUS : uint32_t {
        PAGE_READY = 0,
        PAGE_PENDING = 1,
        PAGE_FAILED = 2,
    };
};

// The document header ("DocHeader", 248 bytes).
struct FolioInfo {
    uint8_t version; // 1
    uint8_t reserved1[3];
    char title[100];           // zero-terminated, at most 99 characters
    uint32_t creationTime;     // CUTime
    uint32_t modificationTime; // CUTime, set at every flush
    uint32_t alwaysFour;       // written as 4, ignored when read
    int32_t pageCount;
    uint8_t reserved2[128];

    FolioInfo();
    ~FolioInfo();
    // Version 1, title "Untitled", both times now, the word 4, no pages.
    void Reset();
};
static_assert(sizeof(FolioInfo) == 248);

// The page header ("PageHdr", 48 bytes).
struct FolioPageInfo {
    uint32_t width;  // pixels
    uint32_t height; // lines
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t unitIsInch;    // 1 dots per inch, 0 dots per metre
    uint32_t imageType;     // IsrDefs::IMAGE_TYPE of the data file
    uint32_t hasAnnotation; // 1 when the page has an annotation item
    uint8_t reserved[20];

    FolioPageInfo();
    ~FolioPageInfo();
    // All zero, unit flag 1, image type 5.
    void Reset();
    // 1 when width, height and both resolutions are set, the unit flag is 0
    // or 1 and the image type is below 7.
    unsigned char IsValid() const;
};
static_assert(sizeof(FolioPageInfo) == 48);

// The readiness and naming record ("DocInternal", 12 bytes).
struct FolioInternalInfo {
    uint32_t nameCounter;    // highest number used in an automatic file name
    int32_t lastPage;        // index of the last page named by the record
    uint32_t lastPageStatus; // FolioDefs::QCD_PAGE_STATUS of that page
};
static_assert(sizeof(FolioInternalInfo) == 12);
