// ImgRFile: pages written in one encoding and stored in another, read back
// in another encoding or bit order, and the low-resolution bitmap unpacked.
#include "pagecodec/imgrfile.h"

#include "pagecodec/bitreverse.h"
#include "pagecodec/facadecommon.h"

#include <algorithm>
#include <cstring>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

namespace {

// Separates an encoding nobody knows (IMG_ERR_RANGE) from a known one that can not be converted
// (IMG_ERR_STATE).
bool KnownEncoding(uint32_t base) {
    return HasLineCoder(base) || IsRawOnly(base);
}

// Clamps instead of wrapping, so an absurd resolution stays large: 4294967 dpi times 1000 still
// fits in 32 bits, 4294968 dpi gives UINT32_MAX.
uint32_t Saturated(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Highest value of the 8-bit colour cube (r 6, g 7, b 3).
constexpr uint32_t kCubeMax = 6 * 32 + 7 * 4 + 3;

} // namespace

ImgRFile::~ImgRFile() {
    ReleaseWriteChain();
    ReleaseReadChain();
}

// Called before each new page, after it and on failure, so it has to work when nothing is in
// progress. The decoder is ended before the line it was set up to fill. Swapping with an empty
// vector gives the memory back, and the empty block makes WritePageData size a new one for the
// next page. write_ is left to the caller.
void ImgRFile::ReleaseWriteChain() {
    int ignored = 0;
    writeDecoder_.EndPage(ignored);
    writeLine_.TerminateClass();
    std::vector<uint8_t>().swap(reverseBlock_);
}

// Leaves read_ to the caller, and does not touch the fields GetCompletionSts looks at, so that the
// answer survives the release.
void ImgRFile::ReleaseReadChain() {
    int ignored = 0;
    ImgFile::EndPageRead(ignored);
    readEncoder_.Terminate();
    readLine_.TerminateClass();
    lineHanded_ = false;
}

// With both states back at None, data calls fail with IMG_ERR_STATE until another page is started.
int ImgRFile::Close(int keep, int& error) {
    ReleaseWriteChain();
    ReleaseReadChain();
    write_ = Write::None;
    read_ = Read::None;
    return ImgFile::Close(keep, error);
}

// A read in progress belongs to the page selected before, so it is dropped even if the new
// selection then fails. The write state is not touched.
int ImgRFile::SelectPage(uint32_t page, int& error) {
    ReleaseReadChain();
    read_ = Read::None;
    return ImgFile::SelectPage(page, error);
}

// ---- writing ----

int ImgRFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                  IMG_BIT_ORDER inputBitOrder, IMG_BIT_ORDER storedBitOrder,
                                  int& error) {
    error = IMG_ERR_NONE;
    if (!IsOpen())
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    // Everything left from an earlier page goes first and both states become None. Each failure
    // below therefore leaves no page in progress, and WritePageData then answers IMG_ERR_STATE.
    ReleaseWriteChain();
    ReleaseReadChain();
    read_ = Read::None;
    write_ = Write::None;
    inputBitOrder = NormalBitOrder(inputBitOrder);
    storedBitOrder = NormalBitOrder(storedBitOrder);
    // Only the low 12 bits name the coding; IMG_ENC_RASTER_L1 (0x1104) and IMG_ENC_RASTER (0x104)
    // have the same base.
    const uint32_t inBase = inputEncoding & IMG_ENC_BASE_MASK;
    const uint32_t storedBase = storedEncoding & IMG_ENC_BASE_MASK;
    // A page without pixels can not be decoded or counted; only opaque data
    // has no width.
    if ((width == 0 && storedBase != IMG_ENC_OPAQUE) || width > IMG_MAX_LINE_WIDTH)
        return FacadeFail(error, IMG_ERR_RANGE);

    const bool uncoded =
        storedBase == IMG_ENC_BILEVEL || storedBase == IMG_ENC_BILEVEL_W1 || IsRawOnly(storedBase);
    // Data is stored as it comes only if the whole encoding values match, line limit bits
    // included, and the line count is given or can do without decoding. An MMR page with lineCount
    // 0 is decoded and coded again even when stored as MMR, because that is how its lines get
    // counted.
    if (inputEncoding == storedEncoding && (lineCount != 0 || uncoded)) {
        if (!ImgFileRaw::InitializePageWrite(position, storedEncoding, width, unit, xRes, yRes,
                                             storedBitOrder, error))
            return 0;
        write_ = Write::Plain;
    } else {
        // Raw-only encodings have no line coder, so they can not take part in a conversion. The
        // error tells an unknown partner (IMG_ERR_RANGE) from a known pair that does not convert
        // (IMG_ERR_STATE).
        if (IsRawOnly(inBase) || IsRawOnly(storedBase)) {
            if (!KnownEncoding(inBase) || !KnownEncoding(storedBase))
                return FacadeFail(error, IMG_ERR_RANGE);
            return FacadeFail(error, IMG_ERR_STATE);
        }
        if (!HasLineCoder(inBase) || !HasLineCoder(storedBase))
            return FacadeFail(error, IMG_ERR_RANGE);
        if (!writeLine_.InitializeClass(width))
            return FacadeFail(error, IMG_ERR_MEMORY);
        // The decoder is set up before the container page is started, so a conversion it refuses
        // leaves the container without a half-begun page.
        if (!writeDecoder_.InitializePage(inputEncoding, width, inputBitOrder, writeLine_)) {
            ReleaseWriteChain();
            return FacadeFail(error, IMG_ERR_STATE);
        }
        if (!ImgFile::InitializePageWrite(position, storedEncoding, width, unit, xRes, yRes,
                                          storedBitOrder, error)) {
            ReleaseWriteChain();
            return 0;
        }
        write_ = Write::Convert;
    }
    // Kept for the calls that follow: width, line count and encoding serve EndPlainWrite, the two
    // normalised bit orders tell WritePageData whether bytes need reversing.
    width_ = width;
    lineCount_ = lineCount;
    storedEncoding_ = storedEncoding;
    inputBitOrder_ = inputBitOrder;
    storedBitOrder_ = storedBitOrder;
    return 1;
}

int ImgRFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER inputBitOrder,
                                  IMG_BIT_ORDER storedBitOrder, int& error) {
    // Resolutions travel as thousandths, so 300 dpi becomes 300000. The product is formed in 64
    // bits so that Saturated sees the overflow.
    return InitializePageWrite(position, inputEncoding, storedEncoding, width, lineCount,
                               IMG_RES_INCH, Saturated(uint64_t(xDpi) * 1000),
                               Saturated(uint64_t(yDpi) * 1000), inputBitOrder, storedBitOrder,
                               error);
}

int ImgRFile::WritePageData(const void* data, uint32_t length, int& error) {
    error = IMG_ERR_NONE;
    switch (write_) {
    case Write::None:
        return FacadeFail(error, IMG_ERR_STATE);
    // A converted page can end inside the caller's data, when the decoder finds the page end.
    // Further data is then accepted and dropped, so a caller may go on sending its remaining
    // blocks.
    case Write::Ended:
        return 1;
    case Write::Plain:
    case Write::Convert:
        break;
    }
    // Tested before the pointer, so a null pointer with length 0 is a valid way to end the page.
    if (length == 0)
        return EndPage(error);
    if (!data)
        return FacadeFail(error, IMG_ERR_STATE);
    if (write_ == Write::Convert) {
        // The input is queued first, then ConvertInput takes out every line it completes.
        if (!writeDecoder_.ProcessInputBuffer(data, length))
            return FacadeFail(error, IMG_ERR_MEMORY);
        return ConvertInput(error);
    }
    if (inputBitOrder_ == storedBitOrder_)
        return ImgFileRaw::WritePageData(data, length, error);
    // The bytes are reversed into a block of our own; the caller's data is
    // left as it was.
    if (reverseBlock_.empty() &&
        !Allocate(reverseBlock_, std::max<uint32_t>(GetWriteBlkSize(), 16)))
        return FacadeFail(error, IMG_ERR_MEMORY);
    // The block keeps the size it was made with.
    const uint32_t block = static_cast<uint32_t>(reverseBlock_.size());
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // Works through the data in pieces of at most one block: with a block of 4096, a length of
    // 10000 goes out as 4096, 4096 and 1808 bytes. If a piece fails, the ones before it have
    // already been passed on.
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(block, length - done);
        ReverseBytesInto(src + done, reverseBlock_.data(), n);
        if (!ImgFileRaw::WritePageData(reverseBlock_.data(), n, error))
            return 0;
        done += n;
    }
    return 1;
}

// Codes every line the queued input gives; a page end or a data error of
// the input ends the page.
int ImgRFile::ConvertInput(int& error) {
    for (;;) {
        IMG_PROCESS_STS st = 0;
        // A decoder that fails outright is handled like damaged data, so both end the page below.
        if (!writeDecoder_.Process(st))
            st = IMG_STS_DATA_ERROR;
        // The normal way out: the queued input is used up and the page stays open for the next
        // WritePageData.
        if (st == IMG_STS_NEED_INPUT)
            return 1;
        if (st == IMG_STS_LINE_READY) {
            const int ok = ImgFile::ProcessLine(writeLine_, error);
            // The line becomes the reference for the next one only after it has been coded, and
            // before Process decodes again. Two-dimensional codings describe each line by the one
            // before it, so moving this step would corrupt the lines that follow.
            writeLine_.UpdateReferenceLine();
            if (!ok)
                return 0;
            continue;
        }
        // Lines decoded before a data error are kept; the result is that of ending the page, not
        // of the damaged input.
        return EndConvertedWrite(error);
    }
}

// Reached from EndPage and, when the input itself ends, from ConvertInput. It flushes the decoder,
// ends the stored page and reports the first failure met on the way.
int ImgRFile::EndConvertedWrite(int& error) {
    int result = 1;
    // The empty buffer tells the decoder that no more input will come, so it can give the lines it
    // still holds.
    writeDecoder_.ProcessInputBuffer(nullptr, 0);
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!writeDecoder_.Process(st) || st != IMG_STS_LINE_READY)
            break;
        int lineError = IMG_ERR_NONE;
        // A failed line does not stop the loop; the remaining lines are still offered, and only
        // the first error code is kept.
        if (!ImgFile::ProcessLine(writeLine_, lineError) && result) {
            result = 0;
            error = lineError;
        }
        writeLine_.UpdateReferenceLine();
    }
    ReleaseWriteChain();
    // Set before the container page is ended, so the page counts as ended even if that fails, and
    // a second EndPage returns 1.
    write_ = Write::Ended;
    // A separate variable keeps a failure here from overwriting the error of an earlier line.
    int endError = IMG_ERR_NONE;
    if (!ImgFile::EndPage(endError) && result) {
        result = 0;
        error = endError;
    }
    return result;
}

// Settles the line count before ending the page. A count of 0 is derived from the data size: a
// bilevel page 1001 pixels wide has rows of (1001 + 7) / 8 = 126 bytes, so 12600 bytes make 100
// lines. An incomplete last row is not counted.
int ImgRFile::EndPlainWrite(int& error) {
    uint32_t lines = lineCount_;
    if (lines == 0 && width_ != 0) {
        uint32_t size = 0;
        ImgFileRaw::GetPageDataSize(size);
        const uint32_t base = storedEncoding_ & IMG_ENC_BASE_MASK;
        uint64_t row = 0;
        if (base == IMG_ENC_BILEVEL || base == IMG_ENC_BILEVEL_W1)
            row = (uint64_t(width_) + 7) / 8;
        else if (base == IMG_ENC_GRAY8)
            row = width_;
        else if (base == IMG_ENC_RGB24)
            row = uint64_t(width_) * 3;
        // row is still 0 for encodings without a fixed row size, such as opaque data; the count
        // then stays 0 and the division is avoided.
        if (row != 0)
            lines = static_cast<uint32_t>(size / row);
    }
    ImgFileRaw::SetLineCount(lines);
    // On failure the state remains Plain, so EndPage can be called again, unlike after a converted
    // write.
    if (!ImgFileRaw::EndPage(error))
        return 0;
    ReleaseWriteChain();
    write_ = Write::Ended;
    return 1;
}

// Accepted only while a page is being written. EndPlainWrite uses the value, and 0 makes it derive
// the count from the data size.
int ImgRFile::SetLineCount(uint32_t lines) {
    if (write_ != Write::Plain && write_ != Write::Convert)
        return 0;
    lineCount_ = lines;
    return 1;
}

int ImgRFile::EndPage(int& error) {
    error = IMG_ERR_NONE;
    switch (write_) {
    case Write::None:
        return FacadeFail(error, IMG_ERR_STATE);
    case Write::Ended:
        return 1;
    case Write::Plain:
        return EndPlainWrite(error);
    case Write::Convert:
        return EndConvertedWrite(error);
    }
    return 0;
}

// ---- reading ----

int ImgRFile::InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, int& error) {
    error = IMG_ERR_NONE;
    if (!IsOpen())
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    ReleaseReadChain();
    read_ = Read::None;
    // The progress of the previous read is cleared here and not when that read ends, so
    // GetCompletionSts can be asked until the next read starts.
    readComplete_ = false;
    lastReadPlain_ = false;
    plainRead_ = 0;
    dataSize_ = 0;
    // A page still being written blocks reading; one that has ended does not.
    if (write_ == Write::Plain || write_ == Write::Convert)
        return FacadeFail(error, IMG_ERR_STATE);
    if (CurrentPage() == 0)
        return FacadeFail(error, IMG_ERR_READ);
    IMG_ENCODING stored = 0;
    IMG_BIT_ORDER storedOrder = IMG_BO_MSB_FIRST;
    uint32_t width = 0;
    uint32_t lines = 0;
    IMG_RES_UNITS unit = 0;
    uint32_t xRes = 0;
    uint32_t yRes = 0;
    uint32_t size = 0;
    ImgFileRaw::GetPageEncoding(stored);
    ImgFileRaw::GetPageBitOrder(storedOrder);
    ImgFileRaw::GetPageDimensions(width, lines);
    ImgFileRaw::GetPageResolution(unit, xRes, yRes);
    ImgFileRaw::GetPageDataSize(size);
    storedOrder = NormalBitOrder(storedOrder);
    // Both "as stored" requests are replaced by the page's real values first, so the tests below
    // need no special case. The bit order is checked for 0 before NormalBitOrder sees it.
    const IMG_ENCODING wanted = encoding == IMG_ENC_AS_STORED ? stored : encoding;
    const IMG_BIT_ORDER wantedOrder = bitOrder == 0 ? storedOrder : NormalBitOrder(bitOrder);

    // A page stored black-is-zero (another writer's) is decoded and coded
    // again, so that what is read is white-is-zero like every other page.
    if (wanted == stored && !PageIsBlackIsZeroFax()) {
        // Plain reads bypass both coders; ReadPageData only reverses bytes if the two bit orders
        // kept here differ. dataSize_ is the mark GetCompletionSts measures against.
        if (!ImgFileRaw::InitializePageRead(error))
            return 0;
        read_ = Read::Plain;
        lastReadPlain_ = true;
        readBitOrder_ = wantedOrder;
        storedBitOrder_ = storedOrder;
        dataSize_ = size;
        plainRead_ = 0;
        return 1;
    }
    const uint32_t wantedBase = wanted & IMG_ENC_BASE_MASK;
    const uint32_t storedBase = stored & IMG_ENC_BASE_MASK;
    if (!KnownEncoding(wantedBase))
        return FacadeFail(error, IMG_ERR_RANGE);
    // Reached only with a known wanted encoding, so this means a conversion that does not exist
    // rather than a wrong number.
    if (IsRawOnly(wantedBase) || IsRawOnly(storedBase))
        return FacadeFail(error, IMG_ERR_STATE);
    if (width == 0 || width > IMG_MAX_LINE_WIDTH)
        return FacadeFail(error, IMG_ERR_RANGE);
    if (!readEncoder_.InitializePage(width, wanted, wantedOrder, GetReadBlkSize(), error)) {
        ReleaseReadChain();
        return 0;
    }
    if (wantedBase == IMG_ENC_RASTER)
        readEncoder_.SetEncodingParameter(1, unit, yRes);
    // From here on ImgFile's decoder fills readLine_, the line ReadPageData hands to the encoder.
    // If it can not start, the encoder prepared above is released again.
    if (!ImgFile::InitializePageDecode(0, readLine_, error)) {
        ReleaseReadChain();
        return 0;
    }
    read_ = Read::Convert;
    lineHanded_ = false;
    return 1;
}

// A converted read is driven by the encoder's status: waiting output is handed out first, and only
// when the encoder is ready for more is another stored line decoded. The page is thus converted
// piece by piece as the caller asks for it.
int ImgRFile::ReadPageData(void* buffer, uint32_t max, uint32_t& got, int& error) {
    error = IMG_ERR_NONE;
    got = 0;
    switch (read_) {
    case Read::None:
        return FacadeFail(error, IMG_ERR_STATE);
    case Read::Ended:
        return 1;
    case Read::Plain: {
        if (!buffer && max > 0)
            return FacadeFail(error, IMG_ERR_STATE);
        if (!ImgFileRaw::ReadPageData(buffer, max, got)) {
            got = 0;
            return FacadeFail(error, IMG_ERR_READ);
        }
        // Reversing in place is fine here, as the buffer holds only bytes just read for the
        // caller.
        if (readBitOrder_ != storedBitOrder_)
            ReverseBytesInPlace(static_cast<uint8_t*>(buffer), got);
        plainRead_ += got;
        return 1;
    }
    case Read::Convert:
        break;
    }
    if (!buffer && max > 0)
        return FacadeFail(error, IMG_ERR_STATE);
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!readEncoder_.Process(st)) {
            ReleaseReadChain();
            read_ = Read::Ended;
            return FacadeFail(error, IMG_ERR_STATE);
        }
        // One portion per call; whatever the encoder still holds is given by the next calls before
        // more is decoded.
        if (st == IMG_STS_OUTPUT_WAITING) {
            readEncoder_.GetEncodedData(buffer, EvenTake(max), got);
            return 1;
        }
        // The call that finds the page done returns 1 with got 0, and so do later ones through the
        // Ended state.
        if (st == IMG_STS_PAGE_DONE) {
            readComplete_ = true;
            ReleaseReadChain();
            read_ = Read::Ended;
            return 1;
        }
        // Ready for a line: the line coded last becomes the reference line
        // before the next one is decoded.
        if (lineHanded_) {
            readLine_.UpdateReferenceLine();
            lineHanded_ = false;
        }
        IMG_PROCESS_STS ds = 0;
        if (!ImgFile::ReadLine(ds, error)) {
            ReleaseReadChain();
            read_ = Read::Ended;
            return 0;
        }
        if (ds == IMG_STS_LINE_READY) {
            // The reference line is not updated yet: lineHanded_ puts that off until the encoder
            // asks for another line and is finished with this one.
            readEncoder_.ProcessLine(readLine_);
            lineHanded_ = true;
        } else if (ds == IMG_STS_PAGE_END) {
            // The loop goes on after this, so the encoder's last output is still handed out before
            // it reports the page done.
            readEncoder_.EndPage();
        } else {
            // The stored page is damaged.
            ReleaseReadChain();
            read_ = Read::Ended;
            return FacadeFail(error, IMG_ERR_READ);
        }
    }
}

// Completion fields stay as they are, so GetCompletionSts still answers for the read just ended.
int ImgRFile::EndPageRead(int& error) {
    error = IMG_ERR_NONE;
    ReleaseReadChain();
    read_ = Read::None;
    return 1;
}

// For a plain read an empty page counts as complete at once, 0 >= 0. Before the first read both
// flags are false and the result is 0.
int ImgRFile::GetCompletionSts() const {
    if (lastReadPlain_)
        return plainRead_ >= dataSize_ ? 1 : 0;
    return readComplete_ ? 1 : 0;
}

// ---- low-resolution bitmap ----

uint32_t ImgRFile::LRIBitmapSize(const IMG_LRI_STRUCT& header) {
    // Width 101 and height 50 give 104 * 50 = 5200 bytes. Even 65535 by 65535 gives 65536 * 65535,
    // which still fits in 32 bits.
    return ((uint32_t(header.width) + 3) & ~3u) * header.height;
}

// The caller must provide LRIBitmapSize bytes, as no length is passed in. Each failure is reported
// as IMG_ERR_LRI, whatever the container's own code was.
int ImgRFile::ReadPageLRIBitmap(void* buffer, int& error) {
    error = IMG_ERR_NONE;
    IMG_LRI_STRUCT header;
    uint32_t size = 0;
    if (!GetPageLRIAttributes(header, size) || size == 0 || !buffer)
        return FacadeFail(error, IMG_ERR_LRI);
    const uint32_t bits = header.bitsPerPixel;
    if (bits != 2 && bits != 8)
        return FacadeFail(error, IMG_ERR_LRI);
    const uint32_t w = header.width;
    const uint32_t h = header.height;
    // Stored rows are padded to 32 bits and output rows to 4 bytes, so the two strides differ for
    // 2 bits: width 101 takes 28 bytes stored and 104 unpacked.
    const uint32_t srcRow = ((w * bits + 31) / 32) * 4;
    // A block shorter than its header says is refused rather than read past.
    if (uint64_t(srcRow) * h > size)
        return FacadeFail(error, IMG_ERR_LRI);
    std::vector<uint8_t> work;
    if (!Allocate(work, size))
        return FacadeFail(error, IMG_ERR_LRI);
    int readError = IMG_ERR_NONE;
    if (!ReadPageLRI(work.data(), readError))
        return FacadeFail(error, IMG_ERR_LRI);
    const uint32_t dstRow = (w + 3) & ~3u;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = work.data() + size_t(r) * srcRow;
        uint8_t* dst = out + size_t(r) * dstRow;
        for (uint32_t x = 0; x < w; ++x) {
            if (bits == 2) {
                // The leftmost pixel sits in the top bits: x = 5 reads byte 1 and shifts by 6 - 2
                // = 4, which picks bits 5-4.
                dst[x] = static_cast<uint8_t>((src[x / 4] >> (6 - 2 * (x % 4))) & 3);
            } else {
                // Values above the cube would index past the palette.
                dst[x] = static_cast<uint8_t>(std::min<uint32_t>(src[x], kCubeMax) + 4);
            }
        }
        // Clears the 0 to 3 padding bytes, so every byte of the output row has a defined value.
        std::memset(dst + w, 0, dstRow - w);
    }
    return 1;
}
