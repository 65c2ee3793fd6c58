// ImgFileRaw: opening containers, walking and editing the directory chain,
// writing pages and their low-resolution blocks, reading page data.
#include "pagecodec/imgfileraw.h"

#include "pagecodec/facadecommon.h"
#include "pagecodec/fileio.h"
#include "pagecodec/pagedirectory.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

// Manages a little-endian TIFF container: an 8-byte header whose bytes 4 to 7 hold the offset of
// the first directory, and a chain of directories, each ending in the offset of the next. An
// object moves from closed to open, then to selected by SelectPage or to writing by
// InitializePageWrite; EndPage turns writing into selected. The selected page's attributes and
// offsets are cached, and WalkTo starts from them when it can. New pages and low-resolution blocks
// go at the end of the file, while links and directory entries are patched in place.
ImgFileRaw::~ImgFileRaw() {
    if (fd_ >= 0)
        ::close(fd_);
}

int ImgFileRaw::Open(const char* path, uint32_t mode, int& error) {
    error = IMG_ERR_NONE;
    if (state_ != kClosed)
        return FacadeFail(error, IMG_ERR_STATE);
    if (!path)
        return FacadeFail(error, IMG_ERR_FORMAT);
    const bool create = (mode & IMG_OPEN_CREATE) != 0;
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else
        flags |= (mode & 3) == IMG_OPEN_READ ? O_RDONLY : O_RDWR;
    path_ = path; // before the open: running out of memory here leaves nothing open
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        path_.clear();
        return FacadeFail(error, IMG_ERR_FORMAT);
    }
    fd_ = fd;
    pageNo_ = 0;
    firstDir_ = 0;
    pageCount_ = 0;
    int code = IMG_ERR_NONE;
    if (create) {
        // An empty container: the TIFF byte order mark and magic number, with a first directory
        // offset of 0 for no pages.
        const uint8_t header[8] = {0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0};
        if (!WriteAt(fd, header, 8, 0))
            code = IMG_ERR_FORMAT;
        fileLength_ = 8;
    } else {
        struct stat st;
        uint8_t header[8];
        // Offsets in the file are 32 bits wide, so a longer file is refused, as is one too short
        // for the header.
        if (::fstat(fd, &st) != 0 || st.st_size < 8 || uint64_t(st.st_size) > UINT32_MAX ||
            !ReadAt(fd, header, 8, 0) || header[0] != 0x49 || header[1] != 0x49 ||
            header[2] != 0x2A || header[3] != 0x00) {
            code = IMG_ERR_FORMAT;
        } else {
            // The length and the first directory must be known before CountPages, which starts at
            // the one and checks offsets against the other.
            fileLength_ = static_cast<uint32_t>(st.st_size);
            firstDir_ = GetLE32(header + 4);
            state_ = kOpen;
            if (!CountPages(code) && code == IMG_ERR_NONE)
                code = IMG_ERR_FORMAT;
        }
    }
    if (code != IMG_ERR_NONE) {
        ::close(fd);
        fd_ = -1;
        path_.clear();
        state_ = kClosed;
        return FacadeFail(error, code);
    }
    state_ = kOpen;
    return 1;
}

// With keep 0 the file is deleted after closing. A page still being written keeps its provisional
// directory, because nothing is completed here.
int ImgFileRaw::Close(int keep, int& error) {
    error = IMG_ERR_NONE;
    if (state_ == kClosed)
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    ::close(fd_);
    fd_ = -1;
    if (!keep)
        ::unlink(path_.c_str());
    path_.clear();
    state_ = kClosed;
    pageNo_ = 0;
    pageCount_ = 0;
    fileLength_ = 0;
    return 1;
}

int ImgFileRaw::IsOpen() const {
    return state_ != kClosed ? 1 : 0;
}

int ImgFileRaw::GetPageCount(uint32_t& count) const {
    if (state_ == kClosed)
        return 0;
    count = pageCount_;
    return 1;
}

int ImgFileRaw::GetFileLength(uint32_t& length) const {
    if (state_ == kClosed)
        return 0;
    length = fileLength_;
    return 1;
}

// Reads a directory's entry count and its next-directory field.
int ImgFileRaw::ReadDirectoryLink(uint32_t dir, uint32_t& linkField, uint32_t& next, int& error) {
    uint8_t b[4];
    // An offset below 8 would point into the file header.
    if (dir < 8 || uint64_t(dir) + 2 > fileLength_)
        return FacadeFail(error, IMG_ERR_FORMAT);
    if (!ReadAt(fd_, b, 2, dir))
        return FacadeFail(error, IMG_ERR_READ);
    // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 15 entries
    // has it at 8 + 2 + 180 = 190, so the file must reach at least 194. The sum is 64 bits wide so
    // that a large offset can not wrap past the check.
    const uint64_t field = uint64_t(dir) + 2 + 12 * uint64_t(GetLE16(b));
    if (field + 4 > fileLength_)
        return FacadeFail(error, IMG_ERR_FORMAT);
    if (!ReadAt(fd_, b, 4, field))
        return FacadeFail(error, IMG_ERR_READ);
    linkField = static_cast<uint32_t>(field);
    next = GetLE32(b);
    return 1;
}

// Walks the chain once to count the pages. A chain that comes back to a
// directory it passed is refused (Brent's cycle detection, no memory).
int ImgFileRaw::CountPages(int& error) {
    uint32_t count = 0;
    uint32_t tortoise = firstDir_;
    uint32_t hare = firstDir_;
    uint64_t power = 1;
    uint64_t lam = 0;
    while (hare != 0) {
        uint32_t field;
        uint32_t next;
        if (!ReadDirectoryLink(hare, field, next, error))
            return 0;
        if (count == UINT32_MAX)
            return FacadeFail(error, IMG_ERR_FORMAT);
        ++count;
        hare = next;
        ++lam;
        if (hare != 0 && hare == tortoise)
            return FacadeFail(error, IMG_ERR_FORMAT);
        // The mark moves to the present directory after 1, 2, 4, ... steps, so it ends up inside a
        // loop with a stretch long enough to go round it. For A, B, C and back to B, the mark
        // moves to B after the first step, and the return to B is caught after three directories.
        if (lam == power) {
            tortoise = hare;
            power *= 2;
            lam = 0;
        }
    }
    // Stored only after the whole chain has been read without error.
    pageCount_ = count;
    return 1;
}

// Follows the chain to page n: gives the field that points at its directory
// and the directory offset. Starts from the current page when it lies at or
// before n.
int ImgFileRaw::WalkTo(uint32_t page, uint32_t& link, uint32_t& dir, int& error) {
    uint32_t k;
    if (pageNo_ == 0 || page < pageNo_) {
        k = 1;
        // The first page is pointed at by the header field at byte 4, not by another directory.
        link = 4;
        dir = firstDir_;
    } else if (page == pageNo_) {
        link = linkOffset_;
        dir = dirOffset_;
        return 1;
    } else {
        // Going forward uses the cached link of the current page. From page 3 to page 5 it starts
        // at k = 4 with nextDir_ and reads one directory, whose link field is the one pointing at
        // page 5.
        k = pageNo_ + 1;
        link = nextFieldOffset_;
        dir = nextDir_;
    }
    for (;;) {
        // Tested before the page number, so a result of 1 comes with a directory offset that is
        // not 0.
        if (dir == 0)
            return FacadeFail(error, IMG_ERR_FORMAT);
        if (k == page)
            return 1;
        uint32_t next;
        if (!ReadDirectoryLink(dir, link, next, error))
            return 0;
        dir = next;
        ++k;
    }
}

// With pageNo_ at 0, WalkTo ignores the cached offsets and starts from the first directory again.
void ImgFileRaw::Deselect() {
    pageNo_ = 0;
    if (state_ != kClosed)
        state_ = kOpen;
}

int ImgFileRaw::LoadDirectory(uint32_t dir, int& error) {
    // Read into a local first, so a directory that can not be read leaves the cached fields
    // unchanged.
    DirectoryInfo info;
    if (!ReadDirectory(fd_, fileLength_, dir, info, error))
        return 0;
    page_ = info.page;
    dirOffset_ = dir;
    dataOffset_ = info.dataOffset;
    nextFieldOffset_ = info.nextField;
    nextDir_ = info.next;
    lriEntryOffset_[0] = info.lriEntry[0];
    lriEntryOffset_[1] = info.lriEntry[1];
    ownLayout_ = info.ownLayout;
    return 1;
}

// On success the page is ready for reading from its first data byte. A page out of range or an
// unreadable directory leaves no page selected, not the previous one.
int ImgFileRaw::SelectPage(uint32_t page, int& error) {
    error = IMG_ERR_NONE;
    if (state_ == kClosed)
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    if (page == 0 || page > pageCount_) {
        Deselect();
        return FacadeFail(error, IMG_ERR_RANGE);
    }
    uint32_t link;
    uint32_t dir;
    if (!WalkTo(page, link, dir, error) || !LoadDirectory(dir, error)) {
        Deselect();
        return 0;
    }
    // Stored only now because WalkTo may still need the old link, and pageNo_ must change together
    // with the cached offsets it vouches for.
    linkOffset_ = link;
    pageNo_ = page;
    state_ = kSelected;
    readCount_ = 0;
    filePos_ = dataOffset_;
    return 1;
}

int ImgFileRaw::GetPageEncoding(IMG_ENCODING& encoding) const {
    if (!HasPage() || pageNo_ == 0)
        return 0;
    encoding = page_.encoding;
    return 1;
}

int ImgFileRaw::GetPageNBitsPerSample(uint32_t& bits) const {
    if (!HasPage() || pageNo_ == 0)
        return 0;
    bits = page_.bitsPerSample;
    return 1;
}

int ImgFileRaw::GetPageDataSize(uint32_t& size) const {
    if (!HasPage())
        return 0;
    size = page_.dataSize;
    return 1;
}

int ImgFileRaw::GetPageDimensions(uint32_t& width, uint32_t& lines) const {
    if (!HasPage())
        return 0;
    width = page_.width;
    lines = page_.lines;
    return 1;
}

int ImgFileRaw::GetPageResolution(IMG_RES_UNITS& unit, uint32_t& x, uint32_t& y) const {
    if (!HasPage())
        return 0;
    unit = page_.unit;
    x = page_.xRes;
    y = page_.yRes;
    return 1;
}

int ImgFileRaw::GetPageResolution(uint32_t& x, uint32_t& y) const {
    if (!HasPage())
        return 0;
    // Drops the thousandths without rounding, so 203200 gives 203. The unit is not taken into
    // account.
    x = page_.xRes / 1000;
    y = page_.yRes / 1000;
    return 1;
}

int ImgFileRaw::GetPagePhotometric(uint32_t& photometric) const {
    if (!HasPage())
        return 0;
    photometric = page_.photometric;
    return 1;
}

// Photometric 1 is TIFF's "black is zero". ImgFile uses the answer to have the decoder invert its
// output.
bool ImgFileRaw::PageIsBlackIsZeroFax() const {
    const uint32_t base = page_.encoding & IMG_ENC_BASE_MASK;
    return HasPage() && page_.photometric == 1 && base >= 257 && base <= 261;
}

int ImgFileRaw::GetPageBitOrder(IMG_BIT_ORDER& bitOrder) const {
    if (!HasPage())
        return 0;
    bitOrder = page_.bitOrder;
    return 1;
}

int ImgFileRaw::GetPageLRIAttributes(IMG_LRI_STRUCT& header, uint32_t& bitmapSize) const {
    if (!HasPage())
        return 0;
    // The stored size includes the 8-byte header in front of the bitmap: 1008 stored bytes hold a
    // bitmap of 1000. A page without a block gives an empty header and size 0, and still returns
    // 1.
    if (page_.lriOffset != 0 && page_.lriSize >= 8) {
        header = page_.lriHeader;
        bitmapSize = page_.lriSize - 8;
    } else {
        header = IMG_LRI_STRUCT{};
        bitmapSize = 0;
    }
    return 1;
}

// The buffer must hold the bitmap size that GetPageLRIAttributes reports; the block's header is
// skipped and not copied.
int ImgFileRaw::ReadPageLRI(void* buffer, int& error) {
    error = IMG_ERR_NONE;
    if (!HasPage() || page_.lriOffset == 0 || page_.lriSize < 8)
        return FacadeFail(error, IMG_ERR_READ);
    const uint32_t size = page_.lriSize - 8;
    if (size > 0 && !ReadAt(fd_, buffer, size, uint64_t(page_.lriOffset) + 8))
        return FacadeFail(error, IMG_ERR_READ);
    filePos_ = dataOffset_;
    return 1;
}

// Rewinds to the start of the page data, so a page can be read more than once without selecting it
// again.
int ImgFileRaw::InitializePageRead(int& error) {
    error = IMG_ERR_NONE;
    if (state_ == kClosed)
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    if (!HasPage())
        return FacadeFail(error, IMG_ERR_READ);
    filePos_ = dataOffset_;
    readCount_ = 0;
    return 1;
}

// The end of the data is a success with got 0; a result of 0 means failure. With 10000 bytes and
// max 4096 the calls give 4096, 4096, 1808 and then 0.
int ImgFileRaw::ReadPageData(void* buffer, uint32_t max, uint32_t& got) {
    got = 0;
    if (!HasPage())
        return 0;
    const uint32_t left = page_.dataSize > readCount_ ? page_.dataSize - readCount_ : 0;
    const uint32_t n = std::min(max, left);
    if (n == 0)
        return 1;
    if (!ReadAt(fd_, buffer, n, filePos_))
        return 0;
    // Advanced only after a complete read, so a failed call does not move the position.
    filePos_ += n;
    readCount_ += n;
    got = n;
    return 1;
}

int ImgFileRaw::WriteDirectory(int& error) {
    uint8_t dir[kDirectorySize];
    // Built from the cached attributes and nextDir_, so rewriting the directory in place keeps the
    // chain intact.
    BuildDirectory(page_, dirOffset_, nextDir_, dir);
    if (!WriteAt(fd_, dir, kDirectorySize, dirOffset_))
        return FacadeFail(error, IMG_ERR_FORMAT);
    fileLength_ = std::max(fileLength_, dirOffset_ + kDirectorySize);
    return 1;
}

int ImgFileRaw::InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                                    IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                    IMG_BIT_ORDER bitOrder, int& error) {
    error = IMG_ERR_NONE;
    if (state_ == kClosed)
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    const uint32_t base = encoding & IMG_ENC_BASE_MASK;
    if (!WritableEncoding(base))
        return FacadeFail(error, IMG_ERR_RANGE);
    // The new page takes the number given and moves the later ones back; pageCount_ + 1 appends
    // it.
    if (position == 0 || position > pageCount_ + 1)
        return FacadeFail(error, IMG_ERR_FORMAT);
    if (uint64_t(fileLength_) + kDirectorySize > UINT32_MAX)
        return FacadeFail(error, IMG_ERR_FORMAT);

    // The link that is to point at the new page, and what it points at now.
    uint32_t link = 4;
    uint32_t target = firstDir_;
    // To insert at position 2 of 3 pages, link becomes the next field of page 1 and target the
    // directory of the old page 2, which the new directory will point at.
    if (position > 1) {
        uint32_t prevLink;
        uint32_t prevDir;
        if (!WalkTo(position - 1, prevLink, prevDir, error))
            return 0;
        if (!ReadDirectoryLink(prevDir, link, target, error))
            return 0;
    }

    PageAttributes pg;
    pg.width = width;
    pg.unit = unit;
    pg.xRes = xRes;
    pg.yRes = yRes;
    pg.encoding = encoding;
    pg.bitOrder = bitOrder;
    pg.hasPrivateTags = true;
    EncodingSamples(base, pg.bitsPerSample, pg.photometric);

    // The provisional directory goes at the end of the file, then the link
    // is pointed at it. A failed write leaves the object as it was.
    const uint32_t dir = fileLength_;
    // Written before the link, so that the chain does not lead to a directory that is not there
    // yet. If the link write fails, the new bytes are simply not reachable.
    uint8_t bytes[kDirectorySize];
    BuildDirectory(pg, dir, target, bytes);
    if (!WriteAt(fd_, bytes, kDirectorySize, dir))
        return FacadeFail(error, IMG_ERR_FORMAT);
    fileLength_ = dir + kDirectorySize;
    uint8_t b[4];
    PutLE32(b, dir);
    if (!WriteAt(fd_, b, 4, link))
        return FacadeFail(error, IMG_ERR_FORMAT);
    // From here on the new page is the current one; the cached fields are replaced only after both
    // writes have succeeded.
    page_ = pg;
    dirOffset_ = dir;
    nextDir_ = target;
    if (link == 4)
        firstDir_ = dir;
    ++pageCount_;
    pageNo_ = position;
    linkOffset_ = link;
    nextFieldOffset_ = dir + kNextFieldAt;
    // The page data starts right behind the directory, which DeletePage relies on when it cuts a
    // page off the file.
    dataOffset_ = dir + kDirectorySize;
    // Offsets of the value fields of entries 13 and 14, counted from 0: 2 bytes of count, 12 per
    // entry and 8 into the entry, giving dir + 166 and dir + 178.
    lriEntryOffset_[0] = dir + 2 + 12 * 13 + 8;
    lriEntryOffset_[1] = dir + 2 + 12 * 14 + 8;
    ownLayout_ = true;
    readCount_ = 0;
    filePos_ = dataOffset_;
    state_ = kWriting;
    return 1;
}

int ImgFileRaw::InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                                    uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER bitOrder,
                                    int& error) {
    // Widened to 64 bits so that a large value is held at UINT32_MAX instead of wrapping to a
    // small resolution.
    const uint64_t x = uint64_t(xDpi) * 1000;
    const uint64_t y = uint64_t(yDpi) * 1000;
    return InitializePageWrite(position, encoding, width, IMG_RES_INCH,
                               static_cast<uint32_t>(std::min<uint64_t>(x, UINT32_MAX)),
                               static_cast<uint32_t>(std::min<uint64_t>(y, UINT32_MAX)), bitOrder,
                               error);
}

// Appends behind the data written so far. The size grows only in page_ and reaches the file's
// directory at EndPage.
int ImgFileRaw::WritePageData(const void* data, uint32_t length, int& error) {
    error = IMG_ERR_NONE;
    if (state_ != kWriting)
        return FacadeFail(error, IMG_ERR_STATE);
    if (length == 0)
        return 1;
    const uint64_t at = uint64_t(dataOffset_) + page_.dataSize;
    if (at + length > UINT32_MAX)
        return FacadeFail(error, IMG_ERR_FORMAT);
    if (!WriteAt(fd_, data, length, at))
        return FacadeFail(error, IMG_ERR_FORMAT);
    // Raised after the write, so a block that failed does not count and the next one goes to the
    // same place.
    page_.dataSize += length;
    fileLength_ = std::max(fileLength_, static_cast<uint32_t>(at + length));
    return 1;
}

// Kept in memory until EndPage writes the directory.
int ImgFileRaw::SetLineCount(uint32_t lines) {
    if (state_ != kWriting)
        return 0;
    page_.lines = lines;
    return 1;
}

// Overwrites the provisional directory with the final sizes. If that fails the state stays at
// writing, so the call can be repeated; on success the page can be read without SelectPage.
int ImgFileRaw::EndPage(int& error) {
    error = IMG_ERR_NONE;
    if (state_ != kWriting)
        return FacadeFail(error, IMG_ERR_STATE);
    if (!WriteDirectory(error))
        return 0;
    state_ = kSelected;
    readCount_ = 0;
    filePos_ = dataOffset_;
    return 1;
}

int ImgFileRaw::DeletePage(uint32_t page, int& error) {
    error = IMG_ERR_NONE;
    if (state_ == kClosed)
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    // Makes the selection below walk from the first directory, and ends a page write in progress.
    Deselect();
    // A page out of range is refused as SelectPage refuses it.
    if (!SelectPage(page, error)) {
        Deselect();
        return 0;
    }
    uint8_t b[4];
    // Takes the page out of the chain by pointing its predecessor's link at its successor.
    // Deleting page 2 of 3 puts the offset of page 3 into the link of page 1, and page 3 becomes
    // page 2.
    PutLE32(b, nextDir_);
    if (!WriteAt(fd_, b, 4, linkOffset_)) {
        Deselect();
        return FacadeFail(error, IMG_ERR_FORMAT);
    }
    if (linkOffset_ == 4)
        firstDir_ = nextDir_;
    --pageCount_;
    // The page's bytes are cut off when they were the last of the file. Only
    // a directory with its data right behind it is cut, so that a foreign
    // layout never loses bytes of another page.
    uint64_t end = uint64_t(dataOffset_) + page_.dataSize;
    // A low-resolution block directly behind the data belongs to the tail as well: data ending at
    // 4200 and a block of 808 bytes at 4200 move the end to 5008.
    if (page_.lriOffset != 0 && page_.lriOffset == end)
        end += page_.lriSize;
    // A page elsewhere in the file is only unlinked; its bytes stay, and the file keeps its
    // length.
    if (ownLayout_ && end == fileLength_) {
        // The page has already left the chain here, so a failure leaves its bytes in the file but
        // does not bring the page back.
        if (::ftruncate(fd_, dirOffset_) != 0) {
            Deselect();
            return FacadeFail(error, IMG_ERR_FORMAT);
        }
        fileLength_ = dirOffset_;
    }
    Deselect();
    return 1;
}

int ImgFileRaw::WriteLRI(const IMG_LRI_STRUCT& header, uint32_t bitmapSize, const void* bitmap,
                         int& error) {
    error = IMG_ERR_NONE;
    // Refused during a page write: the block would land inside the page data.
    if (state_ != kSelected || pageNo_ == 0 || page_.lriOffset != 0 || !page_.hasPrivateTags)
        return FacadeFail(error, IMG_ERR_LRI);
    const uint64_t total = uint64_t(bitmapSize) + 8;
    const uint32_t at = fileLength_;
    if (at + total > UINT32_MAX || (bitmapSize > 0 && !bitmap))
        return FacadeFail(error, IMG_ERR_FORMAT);
    uint8_t h[8];
    PutLE16(h, header.width);
    PutLE16(h + 2, header.height);
    PutLE16(h + 4, header.reserved);
    PutLE16(h + 6, header.bitsPerPixel);
    // The block is written before the entries that refer to it, so a failure here leaves the
    // directory without a reference to missing data.
    if (!WriteAt(fd_, h, 8, at) || (bitmapSize > 0 && !WriteAt(fd_, bitmap, bitmapSize, at + 8)))
        return FacadeFail(error, IMG_ERR_FORMAT);
    fileLength_ = static_cast<uint32_t>(at + total);
    // Rewrite the directory's two private entries (as LONG values) in place
    // so that they point at the block.
    const uint16_t tags[2] = {IMG_TAG_LRI_OFFSET, IMG_TAG_LRI_SIZE};
    // The size includes the header: a bitmap of 1000 bytes in a file of 5000 gives offset 5000 and
    // size 1008, and the file grows to 6008.
    const uint32_t values[2] = {at, static_cast<uint32_t>(total)};
    for (int i = 0; i < 2; ++i) {
        uint8_t e[12];
        PutLE16(e, tags[i]);
        // Type 4 is TIFF's LONG, here with a count of 1, so the value itself sits in the last four
        // bytes of the entry.
        PutLE16(e + 2, 4);
        PutLE32(e + 4, 1);
        PutLE32(e + 8, values[i]);
        // lriEntryOffset_ points at the value field, 8 bytes into the entry, hence the step back
        // to its start.
        if (!WriteAt(fd_, e, 12, uint64_t(lriEntryOffset_[i]) - 8))
            return FacadeFail(error, IMG_ERR_FORMAT);
    }
    // Updated only after both entries are written; the getters then see the block at once, and a
    // second WriteLRI for this page is refused.
    page_.lriOffset = at;
    page_.lriSize = static_cast<uint32_t>(total);
    page_.lriHeader = header;
    return 1;
}
