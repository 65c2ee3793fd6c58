// ImgXFile: the container facade of the system, with conversion at read
// time of width and resolution (bilevel pages) and of grey pages to bilevel
// codings through CVT_Page_API.
#include "pagecodec/imgxfile.h"

#include "pagecodec/facadecommon.h"
#include "pagecodec/imgrfile.h"
#include "rescaler/rescaler.h"

#include <cstdlib>
#include <cstring>
#include <new>

using pagecodec::EvenTake;
using pagecodec::FacadeFail;
using pagecodec::HasLineCoder;
using pagecodec::NormalBitOrder;

namespace {

enum : uint32_t { kDirect = 0, kGrey = 1, kRescaled = 2 };

constexpr uint32_t kThreshold = 4096;
// The converter asks for the page from its first line once more after the
// first pass of its adaptive level; any further request is a fault.
constexpr uint32_t kMaxRestarts = 2;
constexpr double kInchToCentimetre = 0.39370078740157477;
constexpr double kCentimetreToInch = 2.54;

uint32_t Rounded(double v) {
    v += 0.5;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

} // namespace

struct ImgXFile::State {
    ImgRFile file;
    CVT_Page_API* cvt = nullptr;
    ImgEncode encoder; // the requested coding
    uint32_t* exchange = nullptr;
    uint32_t exchangeBytes = 0;
    ImgLine outLine;
    ImgLine inLine;         // bilevel pages
    uint8_t* row = nullptr; // grey pages
    uint32_t mode = kDirect;
    bool chain = false;     // a converted read is set up and not over
    bool converted = false; // the last read went through the converter
    bool complete = false;  // ... and handed out the whole coded page
    // The page.
    IMG_RES_UNITS unit = 0;
    uint32_t xRes = 0;
    uint32_t yRes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    IMG_ENCODING encoding = 0;
    IMG_BIT_ORDER bitOrder = IMG_BO_MSB_FIRST;
    // The request, resolutions in the page's unit.
    uint32_t reqX = 0;
    uint32_t reqY = 0;
    uint32_t reqWidth = 0;
    uint32_t reqHeight = 0;
    IMG_ENCODING reqEncoding = 0;
    IMG_BIT_ORDER reqBitOrder = IMG_BO_MSB_FIRST;
    uint32_t outWidth = 0; // width of the lines coded
    uint32_t linesIn = 0;
    uint32_t linesOut = 0;
    uint32_t restarts = 0;
    bool inLineHanded = false;
};

ImgXFile::ImgXFile() : s_(new (std::nothrow) State) {}

ImgXFile::~ImgXFile() {
    ReleaseChain();
    delete s_;
}

void ImgXFile::ReleaseChain() {
    if (!s_)
        return;
    State& s = *s_;
    delete s.cvt;
    s.cvt = nullptr;
    s.encoder.Terminate();
    s.outLine.TerminateClass();
    s.inLine.TerminateClass();
    std::free(s.exchange);
    s.exchange = nullptr;
    s.exchangeBytes = 0;
    std::free(s.row);
    s.row = nullptr;
    if (s.chain) {
        int ignored = 0;
        s.file.EndPageRead(ignored);
    }
    s.chain = false;
}

int ImgXFile::Open(const char* path, uint32_t mode, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.Open(path, mode, error);
}

int ImgXFile::Close(int keep, int& error) {
    error = IMG_ERR_NONE;
    if (!s_ || !s_->file.IsOpen())
        return 1;
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.Close(keep, error);
}

int ImgXFile::IsOpen() const {
    return s_ ? s_->file.IsOpen() : 0;
}

int ImgXFile::GetPageCount(uint32_t& count) const {
    return s_ ? s_->file.GetPageCount(count) : 0;
}

int ImgXFile::GetFileLength(uint32_t& length) const {
    return s_ ? s_->file.GetFileLength(length) : 0;
}

int ImgXFile::SelectPage(uint32_t page, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.SelectPage(page, error);
}

int ImgXFile::GetPageDataSize(uint32_t& size) const {
    return s_ ? s_->file.GetPageDataSize(size) : 0;
}

bool ImgXFile::PageIsBlackIsZeroFax() const {
    return s_ && s_->file.PageIsBlackIsZeroFax();
}

int ImgXFile::GetPageEncoding(IMG_ENCODING& encoding) const {
    return s_ ? s_->file.GetPageEncoding(encoding) : 0;
}

int ImgXFile::GetPageNBitsPerSample(uint32_t& bits) const {
    return s_ ? s_->file.GetPageNBitsPerSample(bits) : 0;
}

int ImgXFile::GetPageDimensions(uint32_t& width, uint32_t& lines) const {
    return s_ ? s_->file.GetPageDimensions(width, lines) : 0;
}

int ImgXFile::GetPageResolution(IMG_RES_UNITS& unit, uint32_t& xRes, uint32_t& yRes) const {
    return s_ ? s_->file.GetPageResolution(unit, xRes, yRes) : 0;
}

int ImgXFile::GetPageResolution(uint32_t& x, uint32_t& y) const {
    return s_ ? s_->file.GetPageResolution(x, y) : 0;
}

int ImgXFile::GetPageBitOrder(IMG_BIT_ORDER& bitOrder) const {
    return s_ ? s_->file.GetPageBitOrder(bitOrder) : 0;
}

int ImgXFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                  IMG_BIT_ORDER inputBitOrder, IMG_BIT_ORDER storedBitOrder,
                                  int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.InitializePageWrite(position, inputEncoding, storedEncoding, width, lineCount,
                                        unit, xRes, yRes, inputBitOrder, storedBitOrder, error);
}

int ImgXFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER inputBitOrder,
                                  IMG_BIT_ORDER storedBitOrder, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.InitializePageWrite(position, inputEncoding, storedEncoding, width, lineCount,
                                        xDpi, yDpi, inputBitOrder, storedBitOrder, error);
}

int ImgXFile::WritePageData(const void* data, uint32_t length, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.WritePageData(data, length, error);
}

int ImgXFile::SetLineCount(uint32_t lines) {
    return s_ ? s_->file.SetLineCount(lines) : 0;
}

int ImgXFile::EndPage(int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.EndPage(error);
}

int ImgXFile::DeletePage(uint32_t page, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.DeletePage(page, error);
}

int ImgXFile::GetPageLRIAttributes(IMG_LRI_STRUCT& header, uint32_t& bitmapSize) const {
    return s_ ? s_->file.GetPageLRIAttributes(header, bitmapSize) : 0;
}

int ImgXFile::ReadPageLRI(void* buffer, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.ReadPageLRI(buffer, error);
}

int ImgXFile::ReadPageLRIBitmap(void* buffer, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.ReadPageLRIBitmap(buffer, error);
}

int ImgXFile::BuildLowResImage(uint32_t page, uint32_t imageWidth, uint32_t imageHeight,
                               uint32_t levels, uint32_t bitsPerPixel, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    return s_->file.BuildLowResImage(page, imageWidth, imageHeight, levels, bitsPerPixel, error);
}

int ImgXFile::WriteLRI(const IMG_LRI_STRUCT& header, uint32_t bitmapSize, const void* bitmap,
                       int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    return s_->file.WriteLRI(header, bitmapSize, bitmap, error);
}

void ImgXFile::SetRelinquishCallback(ImgRelinquishCallback callback) {
    if (s_)
        s_->file.SetRelinquishCallback(callback);
}

int ImgXFile::GetCompletionSts() const {
    if (!s_)
        return 0;
    if (s_->converted)
        return s_->complete ? 1 : 0;
    return s_->file.GetCompletionSts();
}

// ---- reading ----

int ImgXFile::InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, int& error) {
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    s_->mode = kDirect;
    s_->converted = false;
    return s_->file.InitializePageRead(encoding, bitOrder, error);
}

int ImgXFile::InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, uint32_t width,
                                 uint32_t height, IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                 int& error) {
    error = IMG_ERR_NONE;
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    ReleaseChain();
    State& s = *s_;
    s.mode = kDirect;
    s.converted = false;
    s.complete = false;
    if (!s.file.IsOpen())
        return FacadeFail(error, IMG_ERR_NOT_OPEN);
    if (s.file.CurrentPage() == 0)
        return FacadeFail(error, IMG_ERR_READ);

    // 1. The page.
    s.file.GetPageEncoding(s.encoding);
    s.file.GetPageBitOrder(s.bitOrder);
    s.file.GetPageResolution(s.unit, s.xRes, s.yRes);
    s.file.GetPageDimensions(s.width, s.height);
    s.bitOrder = NormalBitOrder(s.bitOrder);
    const IMG_ENCODING wanted = encoding == IMG_ENC_AS_STORED ? s.encoding : encoding;
    const IMG_BIT_ORDER wantedOrder = bitOrder == 0 ? s.bitOrder : NormalBitOrder(bitOrder);

    // 2. The requested resolutions in the page's unit.
    uint32_t x = xRes;
    uint32_t y = yRes;
    if (unit != s.unit) {
        if (unit == IMG_RES_INCH) {
            x = Rounded(xRes * kInchToCentimetre);
            y = Rounded(yRes * kInchToCentimetre);
        } else if (unit == IMG_RES_CENTIMETER) {
            x = Rounded(xRes * kCentimetreToInch);
            y = Rounded(yRes * kCentimetreToInch);
        } else if (unit == 0 || unit == IMG_RES_NONE) {
            x = y = 0;
        } else {
            return FacadeFail(error, IMG_ERR_RANGE);
        }
    }

    // 3. A change of x resolution by more than 1 %, or of width.
    const uint64_t diff = x > s.xRes ? uint64_t(x) - s.xRes : uint64_t(s.xRes) - x;
    const bool change = (x != 0 && 100 * diff > x) || (width != 0 && width != s.width);

    // 4. The read mode.
    const uint32_t wantedBase = wanted & IMG_ENC_BASE_MASK;
    const uint32_t pageBase = s.encoding & IMG_ENC_BASE_MASK;
    uint32_t mode = kDirect;
    if (HasLineCoder(wantedBase)) {
        if (pageBase == IMG_ENC_GRAY8) {
            mode = kGrey;
        } else if (change) {
            if (pageBase == IMG_ENC_RGB24 || pageBase == IMG_ENC_OPAQUE)
                return FacadeFail(error, IMG_ERR_RANGE);
            mode = kRescaled;
        }
    } else if (wantedBase == IMG_ENC_GRAY8 || wantedBase == IMG_ENC_RGB24) {
        if (wantedBase != pageBase || change)
            return FacadeFail(error, IMG_ERR_RANGE);
    } else if (wantedBase == IMG_ENC_OPAQUE) {
        if (pageBase != IMG_ENC_OPAQUE)
            return FacadeFail(error, IMG_ERR_RANGE);
    } else {
        return FacadeFail(error, IMG_ERR_RANGE);
    }

    // 5. Read as stored or re-encoded, without a change of size.
    if (mode == kDirect)
        return s.file.InitializePageRead(wanted, wantedOrder, error);

    // A resolution not asked for stays the page's.
    s.reqX = x != 0 ? x : s.xRes;
    s.reqY = y != 0 ? y : s.yRes;
    s.reqWidth = width;
    s.reqHeight = height;
    s.reqEncoding = wanted;
    s.reqBitOrder = wantedOrder;
    return StartConvertedRead(mode, error);
}

// 6. and 7.: the converter, the requested coder and the input of the page.
int ImgXFile::StartConvertedRead(uint32_t mode, int& error) {
    State& s = *s_;
    const auto type = mode == kGrey ? CVT_DEFS::CVT_INPUT_GREY : CVT_DEFS::CVT_INPUT_BILEVEL;
    s.cvt = new (std::nothrow) CVT_Page_API(
        type, s.height, s.width, static_cast<CVT_DEFS::CVT_RES_UNITS>(s.unit), s.xRes, s.yRes,
        s.reqX, s.reqY, s.reqWidth, s.reqHeight, CVT_DEFS::CVT_DEFAULT, CVT_DEFS::CVT_DEFAULT, 255);
    if (!s.cvt)
        return FacadeFail(error, IMG_ERR_MEMORY);
    const int state = s.cvt->GetState();
    if (state == CVT_DEFS::CVT_NO_MEMORY) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_MEMORY);
    }
    if (!CVT_Page_API::StatusOk(state)) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_RANGE);
    }
    // Lines are coded at the converter's output width: the requested width,
    // or the width the resolution change gives when none was asked for.
    uint32_t outHeight = 0;
    uint32_t outWidth = 0;
    s.cvt->GetOutputPageDefenition(&outHeight, &outWidth, nullptr, nullptr);
    if (outWidth == 0 || outWidth > IMG_MAX_LINE_WIDTH) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_RANGE);
    }
    s.outWidth = outWidth;
    if (!s.encoder.InitializePage(outWidth, s.reqEncoding, s.reqBitOrder, kThreshold, error)) {
        ReleaseChain();
        return 0;
    }
    if ((s.reqEncoding & IMG_ENC_BASE_MASK) == IMG_ENC_RASTER)
        s.encoder.SetEncodingParameter(1, s.unit, s.reqY);
    s.exchangeBytes = (outWidth + 2) * 4;
    s.exchange = static_cast<uint32_t*>(std::malloc(s.exchangeBytes));
    if (!s.outLine.InitializeClass(outWidth) || !s.exchange) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_MEMORY);
    }
    s.chain = true;
    if (mode == kGrey) {
        s.row = static_cast<uint8_t*>(std::malloc(s.width));
        if (!s.row) {
            ReleaseChain();
            return FacadeFail(error, IMG_ERR_MEMORY);
        }
        std::memset(s.row, 0xFF, s.width);
        if (!s.file.InitializePageRead(IMG_ENC_GRAY8, IMG_BO_MSB_FIRST, error)) {
            ReleaseChain();
            return 0;
        }
    } else {
        if (!s.inLine.InitializeClass(s.width)) {
            ReleaseChain();
            return FacadeFail(error, IMG_ERR_MEMORY);
        }
        if (!s.file.InitializePageDecode(0, s.inLine, error)) {
            ReleaseChain();
            return 0;
        }
    }
    s.mode = mode;
    s.converted = true;
    s.linesIn = 0;
    s.linesOut = 0;
    s.restarts = 0;
    s.inLineHanded = false;
    return 1;
}

int ImgXFile::ReadPageData(void* buffer, uint32_t max, uint32_t& got, int& error) {
    error = IMG_ERR_NONE;
    got = 0;
    if (!s_)
        return FacadeFail(error, IMG_ERR_MEMORY);
    State& s = *s_;
    if (s.mode == kDirect)
        return s.file.ReadPageData(buffer, max, got, error);
    if (!s.chain)
        return 1; // the converted read is over
    if (!buffer && max > 0)
        return FacadeFail(error, IMG_ERR_STATE);
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!s.encoder.Process(st)) {
            ReleaseChain();
            return FacadeFail(error, IMG_ERR_STATE);
        }
        if (st == IMG_STS_OUTPUT_WAITING) {
            s.encoder.GetEncodedData(buffer, EvenTake(max), got);
            return 1;
        }
        if (st == IMG_STS_PAGE_DONE) {
            s.complete = true;
            ReleaseChain();
            return 1;
        }
        if (!ProduceLine(error)) {
            ReleaseChain();
            return 0;
        }
    }
}

// Gives the encoder its next line, or ends its page.
int ImgXFile::ProduceLine(int& error) {
    State& s = *s_;
    for (;;) {
        switch (s.cvt->GetState()) {
        case CVT_DEFS::CVT_LINE_READY:
            return TakeOutputLine(error);
        case CVT_DEFS::CVT_INPUT_RESTART:
            if (!RestartInput(error))
                return 0;
            [[fallthrough]];
        case CVT_DEFS::CVT_INPUT_WANTED: {
            const int r = EnterInput(error);
            if (r == 0)
                return 0;
            if (r == 2)
                return 1; // the page has ended
            break;
        }
        case CVT_DEFS::CVT_PAGE_DONE:
            s.encoder.EndPage();
            return 1;
        default:
            return FacadeFail(error, IMG_ERR_STATE);
        }
    }
}

int ImgXFile::RestartInput(int& error) {
    State& s = *s_;
    if (s.linesIn == 0)
        return 1; // nothing of the page has been read yet
    if (++s.restarts > kMaxRestarts)
        return FacadeFail(error, IMG_ERR_STATE);
    if (s.mode == kGrey) {
        int ignored = 0;
        s.file.EndPageRead(ignored);
        if (!s.file.InitializePageRead(IMG_ENC_GRAY8, IMG_BO_MSB_FIRST, error))
            return 0;
        std::memset(s.row, 0xFF, s.width);
    } else {
        if (!s.file.InitializePageDecode(0, s.inLine, error))
            return 0;
        s.inLineHanded = false;
    }
    s.linesIn = 0;
    s.linesOut = 0;
    return 1;
}

// Enters the next input line: 1 entered, 2 the page has ended (converter
// and encoder pages ended), 0 failure.
int ImgXFile::EnterInput(int& error) {
    State& s = *s_;
    if (s.mode == kGrey) {
        // Every row of the page has gone in: a converter that still wants
        // input (rows passed through into a taller page) ends here.
        if (s.linesIn >= s.height) {
            s.cvt->EndPage();
            s.encoder.EndPage();
            return 2;
        }
        // Bytes the read no longer fills keep the previous row's values.
        for (uint32_t filled = 0; filled < s.width;) {
            uint32_t got = 0;
            if (!s.file.ReadPageData(s.row + filled, s.width - filled, got, error))
                return FacadeFail(error, IMG_ERR_READ);
            if (got == 0)
                break;
            filled += got;
        }
        if (s.cvt->EnterInputLine(s.row, s.width) != CVT_DEFS::CVT_DONE)
            return FacadeFail(error, IMG_ERR_STATE);
        ++s.linesIn;
        return 1;
    }
    if (s.inLineHanded) {
        s.inLine.UpdateReferenceLine();
        s.inLineHanded = false;
    }
    IMG_PROCESS_STS ds = 0;
    if (!s.file.ReadLine(ds, error))
        return 0;
    if (ds == IMG_STS_LINE_READY) {
        // The change positions up to and including the one at the width.
        const uint32_t* changes = s.inLine.Changes();
        const uint32_t limit = s.width + 12;
        uint32_t n = 0;
        while (n < limit && changes[n] < s.width)
            ++n;
        if (n == limit)
            return FacadeFail(error, IMG_ERR_READ);
        ++n;
        s.inLineHanded = true;
        if (s.cvt->EnterInputLine(changes, n * 4) != CVT_DEFS::CVT_DONE)
            return FacadeFail(error, IMG_ERR_STATE);
        ++s.linesIn;
        return 1;
    }
    // The decoder's page has ended or was abandoned: so do the converter's
    // and the encoder's.
    s.cvt->EndPage();
    s.encoder.EndPage();
    if (ds != IMG_STS_PAGE_END)
        return FacadeFail(error, IMG_ERR_READ);
    return 2;
}

// Builds the output line from the converter's change positions and hands it
// to the encoder.
int ImgXFile::TakeOutputLine(int& error) {
    State& s = *s_;
    uint32_t length = 0;
    if (s.cvt->GetNextOutputLine(s.exchange, s.exchangeBytes, &length) != CVT_DEFS::CVT_DONE)
        return FacadeFail(error, IMG_ERR_STATE);
    if (s.linesOut == 0)
        s.outLine.InitializeReferenceLine();
    else
        s.outLine.UpdateReferenceLine();
    s.outLine.InitializeLine();
    const uint32_t n = length / 4;
    bool closed = false;
    for (uint32_t i = 0; i < n && !closed; ++i) {
        const uint32_t p = s.exchange[i];
        if ((i > 0 && p <= s.exchange[i - 1]) || p > s.outWidth)
            return FacadeFail(error, IMG_ERR_STATE);
        s.outLine.AddEdge(p);
        closed = p == s.outWidth;
    }
    if (!closed)
        return FacadeFail(error, IMG_ERR_STATE);
    s.encoder.ProcessLine(s.outLine);
    ++s.linesOut;
    return 1;
}

int ImgXFile::EndPageRead(int& error) {
    error = IMG_ERR_NONE;
    if (!s_)
        return 1;
    if (s_->mode == kDirect) {
        s_->file.EndPageRead(error);
    } else {
        ReleaseChain();
        int ignored = 0;
        s_->file.EndPageRead(ignored);
    }
    s_->mode = kDirect;
    return 1;
}
