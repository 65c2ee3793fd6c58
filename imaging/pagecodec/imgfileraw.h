// ImgFileRaw: the page-image container file. A little-endian TIFF-structured
// file with one directory per page, the page's coded data in one strip behind
// its directory, and an optional low-resolution block per page that the
// private tags 0xFFF1 (offset) and 0xFFF2 (size) point at.
#pragma once

#include "pagecodec/imgtypes.h"

#include <cstdint>
#include <string>

// Open flags (the platform's file-open flag word): read 0, read-write 2,
// create 0x1000 (the file is created or emptied).
inline constexpr uint32_t IMG_OPEN_READ = 0;
inline constexpr uint32_t IMG_OPEN_WRITE = 1;
inline constexpr uint32_t IMG_OPEN_READWRITE = 2;
inline constexpr uint32_t IMG_OPEN_CREATE = 0x1000;

// Private tags of the low-resolution block.
inline constexpr uint16_t IMG_TAG_LRI_OFFSET = 0xFFF1;
inline constexpr uint16_t IMG_TAG_LRI_SIZE = 0xFFF2;

// Every operation that can fail returns 1 for success and 0 for failure and
// writes the reason (IMG_ERR_*) into its trailing error argument.
class ImgFileRaw {
public:
    ImgFileRaw() = default;
    // Releases the descriptor of a file left open (the file is kept).
    virtual ~ImgFileRaw();
    ImgFileRaw(const ImgFileRaw&) = delete;
    ImgFileRaw& operator=(const ImgFileRaw&) = delete;

    // With IMG_OPEN_CREATE the file is created or emptied and gets the 8-byte
    // header; otherwise it must start with "II", 42. Error 7 when the file can
    // not be opened or is not a container, 3 when this object is already open.
    int Open(const char* path, uint32_t mode, int& error);
    // Closes the file; keep 0 deletes it afterwards. 6 when not open.
    int Close(int keep, int& error);
    int IsOpen() const;
    int GetPageCount(uint32_t& count) const;
    int GetFileLength(uint32_t& length) const;

    // Makes page n (1-based) current and positions the file at its data.
    // 6 closed, 10 bad page number, 7 bad directory, 8 missing tag or failed
    // read. On failure no page is current.
    int SelectPage(uint32_t page, int& error);

    // Attributes of the selected page (or the page being written); 0 without.
    int GetPageEncoding(IMG_ENCODING& encoding) const;
    int GetPageNBitsPerSample(uint32_t& bits) const;
    int GetPageDataSize(uint32_t& size) const;
    int GetPageDimensions(uint32_t& width, uint32_t& lines) const;
    // Resolution in thousandths of dots per unit.
    int GetPageResolution(IMG_RES_UNITS& unit, uint32_t& x, uint32_t& y) const;
    // Resolution in whole dots per unit.
    int GetPageResolution(uint32_t& x, uint32_t& y) const;
    int GetPageBitOrder(IMG_BIT_ORDER& bitOrder) const;
    // The page's PhotometricInterpretation (0 white is zero, 1 black is zero).
    int GetPagePhotometric(uint32_t& photometric) const;
    // True for a fax-coded page (257 to 261) stored black-is-zero: only
    // other writers make those, and their decoded lines are inverted.
    bool PageIsBlackIsZeroFax() const;
    // The block's header and the bitmap size (0 and a zero header without one).
    int GetPageLRIAttributes(IMG_LRI_STRUCT& header, uint32_t& bitmapSize) const;
    // Reads the bitmap of the low-resolution block, then positions the file
    // back at the start of the page data. 8 without a page or a block.
    int ReadPageLRI(void* buffer, int& error);

    // Positions the file at the start of the page data and resets the count
    // of bytes read.
    int InitializePageRead(int& error);
    // Reads up to max bytes of the page data; got = 0 at the end of the data.
    int ReadPageData(void* buffer, uint32_t max, uint32_t& got);

    // Starts a page that becomes page `position` (1 to count + 1). 6 closed,
    // 10 encoding not allowed, 7 bad position or failed write.
    int InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                            IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                            IMG_BIT_ORDER bitOrder, int& error);
    // The same with whole dots per inch.
    int InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width, uint32_t xDpi,
                            uint32_t yDpi, IMG_BIT_ORDER bitOrder, int& error);
    // Appends data to the page being written; 3 without a page write.
    int WritePageData(const void* data, uint32_t length, int& error);
    int SetLineCount(uint32_t lines);
    // Writes the page's final directory; the page becomes the selected page.
    int EndPage(int& error);

    // Removes page n from the chain; the object is left with no page selected.
    int DeletePage(uint32_t page, int& error);
    // Appends a low-resolution block to the selected page. 9 when no page is
    // selected, a page write is in progress, the page has a block already or
    // its directory lacks the private tags.
    int WriteLRI(const IMG_LRI_STRUCT& header, uint32_t bitmapSize, const void* bitmap, int& error);

    // Current page number (0 = none) and state (0 closed, 1 open, 2 page
    // selected, 4 page being written).
    uint32_t CurrentPage() const { return pageNo_; }
    uint32_t State() const { return state_; }

    // Attributes of one page as kept in memory.
    struct PageAttributes {
        uint32_t width = 0;
        uint32_t lines = 0;
        IMG_RES_UNITS unit = IMG_RES_INCH;
        uint32_t xRes = 0;
        uint32_t yRes = 0;
        uint32_t dataSize = 0;
        IMG_ENCODING encoding = 0;
        uint32_t bitsPerSample = 0;
        uint32_t photometric = 0;
        IMG_BIT_ORDER bitOrder = IMG_BO_MSB_FIRST;
        uint32_t lriOffset = 0;
        uint32_t lriSize = 0;
        IMG_LRI_STRUCT lriHeader;
        bool hasPrivateTags = false;
    };

private:
    enum : uint32_t { kClosed = 0, kOpen = 1, kSelected = 2, kWriting = 4 };

    bool HasPage() const { return state_ == kSelected || state_ == kWriting; }
    int ReadDirectoryLink(uint32_t dir, uint32_t& linkField, uint32_t& next, int& error);
    int WalkTo(uint32_t page, uint32_t& link, uint32_t& dir, int& error);
    int CountPages(int& error);
    int LoadDirectory(uint32_t dir, int& error);
    int WriteDirectory(int& error);
    void Deselect();

    int fd_ = -1;
    std::string path_;
    uint32_t state_ = kClosed;
    uint32_t pageCount_ = 0;
    uint32_t fileLength_ = 0;
    uint32_t firstDir_ = 0;
    // Current page.
    uint32_t linkOffset_ = 0; // field that points at its directory
    uint32_t dirOffset_ = 0;
    uint32_t nextFieldOffset_ = 0; // its own next-directory field
    uint32_t dataOffset_ = 0;
    uint32_t nextDir_ = 0;
    uint32_t pageNo_ = 0;
    uint32_t readCount_ = 0;
    uint32_t filePos_ = 0;                // where the next data read starts
    uint32_t lriEntryOffset_[2] = {0, 0}; // value fields of 0xFFF1 and 0xFFF2
    bool ownLayout_ = false;              // directory of 15 entries with data behind it
    PageAttributes page_;
};
