// ImgFile: decoding pages into lines, coding lines into pages, and building
// a page's low-resolution image.
#include "pagecodec/imgfile.h"

#include "pagecodec/facadecommon.h"

#include <vector>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

namespace {

// Connects the raw page bytes of the base class with decoded lines, in both directions. When
// reading, InitializePageDecode binds the caller's line to the decoder, and ReadLine alternates
// between the decoder and blocks of page data until a line or the page end comes out. When
// writing, InitializePageWrite sets up the encoder and the page, ProcessLine and EndPage push
// lines through it, and WriteCoded drains the output into the container. BuildLowResImage runs a
// whole page through an ImgLowRes builder. Starting either direction first drops a decoding or
// coding still in progress.
constexpr uint32_t kRelinquishEvery = 100;

// The size of a block allocated with a block size (a later change of the
// block size applies from the next page on).
uint32_t BlockSize(const std::vector<uint8_t>& block) {
    return static_cast<uint32_t>(block.size());
}

} // namespace

ImgFile::~ImgFile() {
    ReleaseDecode();
    ReleaseCoding();
}

// An object that is already open keeps its page in progress: the base class refuses the call and
// nothing is released here.
int ImgFile::Open(const char* path, uint32_t mode, int& error) {
    if (!IsOpen()) {
        ReleaseDecode();
        ReleaseCoding();
    }
    return ImgFileRaw::Open(path, mode, error);
}

// Coded output still held by the encoder is dropped, not written, so a page must be finished with
// EndPage before this call.
int ImgFile::Close(int keep, int& error) {
    ReleaseDecode();
    ReleaseCoding();
    return ImgFileRaw::Close(keep, error);
}

// The fields are reset first because the base getters leave their arguments untouched when they
// refuse. Without a page the width and height therefore read 0 instead of keeping the values of an
// earlier page.
void ImgFile::CopyPageAttributes() {
    width_ = height_ = 0;
    encoding_ = 0;
    bitOrder_ = IMG_BO_MSB_FIRST;
    ImgFileRaw::GetPageEncoding(encoding_);
    ImgFileRaw::GetPageDimensions(width_, height_);
    ImgFileRaw::GetPageBitOrder(bitOrder_);
    bitOrder_ = NormalBitOrder(bitOrder_);
}

// The attributes are copied after a failed selection too, so that they do not go on describing the
// page selected before.
int ImgFile::SelectPage(uint32_t page, int& error) {
    ReleaseDecode();
    const int ok = ImgFileRaw::SelectPage(page, error);
    CopyPageAttributes();
    return ok;
}

// A size of 0 must stay out: ReadPageData would then deliver 0 bytes, which ReadLine takes for the
// end of the page data.
void ImgFile::SetReadBlkSize(uint32_t size) {
    if (size != 0)
        readBlk_ = size;
}

void ImgFile::SetWriteBlkSize(uint32_t size) {
    if (size != 0)
        writeBlk_ = size;
}

// May be called repeatedly and at any stage of the setup. The counts are left alone, so
// GetPageStats still answers after the page has ended.
void ImgFile::ReleaseDecode() {
    if (decoding_) {
        int ignored = 0;
        decoder_.EndPage(ignored);
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(readBlock_);
    line_ = nullptr;
    decoding_ = false;
    inputEnded_ = false;
}

void ImgFile::ReleaseCoding() {
    // Not tied to coding_, because InitializePageWrite comes here on failures after the encoder is
    // set up but before coding_ is true.
    encoder_.Terminate();
    std::vector<uint8_t>().swap(writeBlock_);
    coding_ = false;
}

int ImgFile::InitializePageDecode(uint32_t /*reserved*/, ImgLine& line, int& error) {
    error = IMG_ERR_NONE;
    ReleaseDecode();
    if (!IsOpen())
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    if (CurrentPage() == 0)
        return FacadeFail(error, IMG_ERR_READ);
    // The page written last is the selected page without a SelectPage.
    CopyPageAttributes();
    if (!HasLineCoder(encoding_ & IMG_ENC_BASE_MASK))
        return FacadeFail(error, IMG_ERR_STATE);
    if (width_ == 0 || width_ > IMG_MAX_LINE_WIDTH)
        return FacadeFail(error, IMG_ERR_RANGE);
    // A line that already has the page width is used as it is; another width initialises it anew.
    if (line.Width() != width_ && !line.InitializeClass(width_))
        return FacadeFail(error, IMG_ERR_MEMORY);
    if (!Allocate(readBlock_, readBlk_))
        return FacadeFail(error, IMG_ERR_MEMORY);
    if (!decoder_.InitializePage(encoding_, width_, bitOrder_, line)) {
        ReleaseDecode();
        return FacadeFail(error, IMG_ERR_STATE);
    }
    // Lines come out white-is-zero whatever the page's own polarity.
    decoder_.SetInvertedOutput(PageIsBlackIsZeroFax());
    // Set before the read position is reset, so that ReleaseDecode also ends the decoder's page if
    // that step fails.
    decoding_ = true;
    if (!ImgFileRaw::InitializePageRead(error)) {
        ReleaseDecode();
        return 0;
    }
    line_ = &line;
    bytesRead_ = 0;
    lines_ = 0;
    return 1;
}

// Asks the decoder first and reads a block only when it wants input. Page end and abandoned data
// both return 1, so callers must look at status and not just at the result. Both also release the
// decoder, after which a further call fails with IMG_ERR_STATE.
int ImgFile::ReadLine(IMG_PROCESS_STS& status, int& error) {
    error = IMG_ERR_NONE;
    if (!decoding_)
        return FacadeFail(error, IMG_ERR_STATE);
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!decoder_.Process(st))
            st = IMG_STS_DATA_ERROR;
        if (st == IMG_STS_LINE_READY) {
            ++lines_;
            status = st;
            return 1;
        }
        if (st == IMG_STS_NEED_INPUT && inputEnded_)
            st = IMG_STS_DATA_ERROR; // a decoder that wants input after the end
        if (st != IMG_STS_NEED_INPUT) {
            ReleaseDecode();
            status = st == IMG_STS_PAGE_END ? IMG_STS_PAGE_END : IMG_STS_DATA_ERROR;
            return 1;
        }
        uint32_t got = 0;
        if (!ImgFileRaw::ReadPageData(readBlock_.data(), BlockSize(readBlock_), got))
            return FacadeFail(error, IMG_ERR_READ);
        bytesRead_ += got;
        // Zero bytes mean the page data is used up. The decoder is told once with a null buffer;
        // if it asks for input again, the check above ends the loop with a data error instead of
        // spinning.
        if (got == 0)
            inputEnded_ = true;
        if (!decoder_.ProcessInputBuffer(got ? readBlock_.data() : nullptr, got))
            return FacadeFail(error, IMG_ERR_MEMORY);
    }
}

int ImgFile::EndPageRead(int& error) {
    error = IMG_ERR_NONE;
    ReleaseDecode();
    return 1;
}

int ImgFile::InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                                 IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                 IMG_BIT_ORDER bitOrder, int& error) {
    error = IMG_ERR_NONE;
    if (!IsOpen())
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    ReleaseDecode();
    ReleaseCoding();
    // Normalised once here, so that the encoder and the page's directory get the same bit order.
    bitOrder = NormalBitOrder(bitOrder);
    if (!encoder_.InitializePage(width, encoding, bitOrder, writeBlk_, error)) {
        ReleaseCoding();
        return 0;
    }
    if ((encoding & IMG_ENC_BASE_MASK) == IMG_ENC_RASTER)
        encoder_.SetEncodingParameter(1, unit, yRes);
    // Allocated before the container is touched, so that running out of memory adds no page.
    if (!Allocate(writeBlock_, writeBlk_)) {
        ReleaseCoding();
        return FacadeFail(error, IMG_ERR_MEMORY);
    }
    if (!ImgFileRaw::InitializePageWrite(position, encoding, width, unit, xRes, yRes, bitOrder,
                                         error)) {
        ReleaseCoding();
        return 0;
    }
    CopyPageAttributes();
    coding_ = true;
    lines_ = 0;
    bytesRead_ = 0;
    return 1;
}

int ImgFile::InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                                 uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER bitOrder, int& error) {
    // Resolutions are kept in thousandths: 300 dpi becomes 300000. The product is formed in 64
    // bits and held at UINT32_MAX, which happens from 4294968 dpi upwards.
    const uint64_t x = uint64_t(xDpi) * 1000;
    const uint64_t y = uint64_t(yDpi) * 1000;
    return InitializePageWrite(position, encoding, width, IMG_RES_INCH,
                               static_cast<uint32_t>(x > UINT32_MAX ? UINT32_MAX : x),
                               static_cast<uint32_t>(y > UINT32_MAX ? UINT32_MAX : y), bitOrder,
                               error);
}

int ImgFile::ProcessLine(const ImgLine& line, int& error) {
    error = IMG_ERR_NONE;
    if (!coding_)
        return FacadeFail(error, IMG_ERR_STATE);
    encoder_.ProcessLine(line);
    // Runs until the line is coded (report 1), so that the encoder never
    // keeps a pointer to the caller's line; output that can not be written
    // is dropped and the failure returned.
    const int result = WriteCoded(false, error);
    // Counted even when the write failed, since the encoder has taken the line. The page stays in
    // progress after a failure.
    ++lines_;
    return result;
}

// Writes the coder's output until it reports anything but output waiting.
// A failed write sets error (the first one only) and gives 0; the output
// after it is dropped, or left unread with stopAtFailure.
int ImgFile::WriteCoded(bool stopAtFailure, int& error) {
    int result = 1;
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!encoder_.Process(st) || st != IMG_STS_OUTPUT_WAITING)
            return result;
        uint32_t got = 0;
        encoder_.GetEncodedData(writeBlock_.data(), EvenTake(BlockSize(writeBlock_)), got);
        int werr = IMG_ERR_NONE;
        // The test of result comes last, so a later failure does not replace the first error while
        // the loop goes on emptying the encoder.
        if (got > 0 && !ImgFileRaw::WritePageData(writeBlock_.data(), got, werr) && result) {
            result = 0;
            error = werr;
            if (stopAtFailure)
                return 0;
        }
    }
}

int ImgFile::EndPage(int& error) {
    error = IMG_ERR_NONE;
    if (!coding_)
        return 1;
    encoder_.EndPage();
    if (!WriteCoded(true, error)) {
        ReleaseCoding();
        return 0;
    }
    // Must come before the base EndPage, which writes the count into the directory and leaves the
    // writing state that SetLineCount requires.
    ImgFileRaw::SetLineCount(lines_);
    const int ok = ImgFileRaw::EndPage(error);
    ReleaseCoding();
    // Picks up the final line count as the page height.
    CopyPageAttributes();
    return ok;
}

void ImgFile::GetPageStats(uint32_t& lines, uint32_t& bytes) const {
    lines = lines_;
    bytes = bytesRead_;
}

// Pages of 1 bit per sample go through the line decoder; others are read as plain rows, one byte
// per pixel for 8 bits and three otherwise.
int ImgFile::FeedLowRes(ImgLowRes& builder, uint32_t bits, int& error) {
    uint32_t count = 0;
    auto counted = [&] {
        if (++count % kRelinquishEvery == 0 && relinquish_)
            relinquish_();
    };
    if (bits == 1) {
        ImgLine line;
        if (!InitializePageDecode(0, line, error))
            return 0;
        for (;;) {
            IMG_PROCESS_STS st = 0;
            if (!ReadLine(st, error)) {
                // A failed read leaves the decoder bound to the local line, so it is released
                // before that line goes out of scope.
                ReleaseDecode();
                return 0;
            }
            // A page that ends early or is abandoned gives the lines it had.
            if (st != IMG_STS_LINE_READY)
                break;
            builder.BuildLRI(line);
            // Makes the line just used the reference for the next one, which two-dimensional
            // codings are coded against.
            line.UpdateReferenceLine();
            counted();
        }
        ReleaseDecode();
        return 1;
    }
    // Computed in 64 bits because three bytes per pixel exceed 32 bits from a width of 1431655766.
    const uint64_t rowBytes = uint64_t(width_) * (bits == 8 ? 1 : 3);
    if (rowBytes == 0 || rowBytes > UINT32_MAX)
        return FacadeFail(error, IMG_ERR_LRI);
    std::vector<uint8_t> row;
    if (!Allocate(row, rowBytes))
        return FacadeFail(error, IMG_ERR_MEMORY);
    if (!ImgFileRaw::InitializePageRead(error))
        return 0;
    for (;;) {
        uint32_t got = 0;
        if (!ImgFileRaw::ReadPageData(row.data(), static_cast<uint32_t>(rowBytes), got))
            return FacadeFail(error, IMG_ERR_READ);
        if (got == 0)
            break;
        // Only the last read can be short: 1000 bytes with rows of 300 give three rows and a rest
        // of 100. The next read then returns 0 bytes and ends the loop.
        if (got < rowBytes)
            continue; // a short row is skipped
        if (bits == 8)
            builder.BuildLRIFromGray(row.data());
        else
            builder.BuildColorLRI(row.data());
        counted();
    }
    return 1;
}

int ImgFile::BuildLowResImage(uint32_t page, uint32_t imageWidth, uint32_t imageHeight,
                              uint32_t levels, uint32_t bitsPerPixel, int& error) {
    error = IMG_ERR_NONE;
    // Selecting the page also fills encoding_, width_ and height_ used below, and puts the
    // container in the state WriteLRI demands.
    if (!SelectPage(page, error))
        return 0;
    const uint32_t base = encoding_ & IMG_ENC_BASE_MASK;
    if (base == IMG_ENC_AS_STORED || base == IMG_ENC_OPAQUE)
        return FacadeFail(error, IMG_ERR_LRI);
    uint32_t bits = 0;
    IMG_RES_UNITS unit = 0;
    uint32_t xRes = 0;
    uint32_t yRes = 0;
    ImgFileRaw::GetPageNBitsPerSample(bits);
    ImgFileRaw::GetPageResolution(unit, xRes, yRes);
    ImgLowRes builder;
    if (!builder.InitializeLRI(imageWidth, imageHeight, bits, width_, height_, xRes, yRes, levels,
                               bitsPerPixel))
        return FacadeFail(error, IMG_ERR_LRI);
    if (!FeedLowRes(builder, bits, error)) {
        builder.AbortLRI();
        return 0;
    }
    std::vector<uint8_t> bitmap;
    uint32_t size = 0;
    if (!builder.GetLRI(bitmap, size))
        return FacadeFail(error, IMG_ERR_LRI);
    const IMG_LRI_STRUCT header{static_cast<uint16_t>(imageWidth),
                                static_cast<uint16_t>(imageHeight), 0,
                                static_cast<uint16_t>(bitsPerPixel)};
    return WriteLRI(header, size, bitmap.data(), error);
}
