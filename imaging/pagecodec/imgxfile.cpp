// ImgXFile: the container facade of the system, with conversion at read
// time of width and resolution (bilevel pages) and of grey pages to bilevel
// codings through CVT_Page_API.
#include "pagecodec/imgxfile.h"

#include "boundary/boundary.h"
#include "pagecodec/facadecommon.h"
#include "pagecodec/imgrfile.h"
#include "rescaler/rescaler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

namespace {

// Both converted modes share one output path and differ in what they feed the converter: kGrey
// hands it rows of one byte per pixel, kRescaled hands it lists of colour-change positions.
enum : uint32_t { kDirect = 0, kGrey = 1, kRescaled = 2 };

constexpr uint32_t kThreshold = 4096;
// The converter asks for the page from its first line once more after the
// first pass of its adaptive level; any further request is a fault.
constexpr uint32_t kMaxRestarts = 2;
// These factors convert densities, not lengths: dots per inch times 0.3937 gives dots per
// centimetre. For example 300000 per inch becomes 118110 per centimetre.
constexpr double kInchToCentimetre = 0.39370078740157477;
// The way back need not be exact: 118110 per centimetre gives 299999 per inch, a difference the 1
// % tolerance in InitializePageRead absorbs.
constexpr double kCentimetreToInch = 2.54;

// Rounds half up; the arguments are products of unsigned values, so never negative. The upper
// bound has to be tested before the cast, because converting a double outside the range of
// uint32_t is undefined.
uint32_t Rounded(double v) {
    v += 0.5;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

} // namespace

// Once made, the State stays for the life of the object and ReleaseChain empties only its
// contents. A non-null s_ therefore says nothing about a running conversion; chain_ does.
struct ImgXFile::State {
    std::unique_ptr<CVT_Page_API> cvt;
    ImgEncode encoder; // the requested coding
    // One output line from the converter, as 32-bit change positions; sized in StartConvertedRead.
    std::vector<uint32_t> exchange;
    ImgLine outLine;
    ImgLine inLine;           // bilevel pages
    std::vector<uint8_t> row; // grey pages
    struct Form {
        IMG_RES_UNITS unit = 0;
        uint32_t xRes = 0;
        uint32_t yRes = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        IMG_ENCODING encoding = 0;
        IMG_BIT_ORDER bitOrder = IMG_BO_MSB_FIRST;
    };
    Form page;             // the stored page
    Form req;              // the request, resolutions in the page's unit (its unit unused)
    uint32_t outWidth = 0; // width of the lines coded
    // Counts the lines entered in the current pass. RestartInput sets it back to 0, so it is not a
    // total over the whole read.
    uint32_t linesIn = 0;
    uint32_t linesOut = 0;
    uint32_t restarts = 0;
    // Set once the line held in inLine has gone to the converter. It tells EnterInput to turn that
    // line into the reference line before the next one is decoded.
    bool inLineHanded = false;
};

// Constructor and destructor are defined in this file because unique_ptr needs the complete State
// type to delete it.
ImgXFile::ImgXFile() = default;

ImgXFile::~ImgXFile() {
    ReleaseChain();
}

// Frees the parts of a conversion and may be called repeatedly or on a half-built chain. It leaves
// mode_ alone on purpose: with mode_ still set and chain_ false, ReadPageData answers further
// calls with got 0 instead of falling through to a direct read.
void ImgXFile::ReleaseChain() {
    if (s_) {
        State& s = *s_;
        s.cvt.reset();
        s.encoder.Terminate();
        s.outLine.TerminateClass();
        s.inLine.TerminateClass();
        // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
        std::vector<uint32_t>().swap(s.exchange);
        std::vector<uint8_t>().swap(s.row);
    }
    // The stored page's read is open only while chain_ is set. Its error goes to a local, so that
    // a code the caller is about to receive is not overwritten.
    if (chain_) {
        int ignored = 0;
        ImgRFile::EndPageRead(ignored);
    }
    chain_ = false;
}

// Also returns to direct reading, which ReleaseChain alone does not do. converted_ and complete_
// keep their values, so GetCompletionSts can still answer for the last read.
void ImgXFile::EndConversion() {
    ReleaseChain();
    mode_ = kDirect;
}

int ImgXFile::Open(const char* path, uint32_t mode, int& error) {
    // The second function supplies the answer when memory runs out in the first; the other guarded
    // calls follow the same pattern.
    return orvl::boundary::guarded([&] { return ImgRFile::Open(path, mode, error); },
                                   [&] { return FacadeFail(error, IMG_ERR_MEMORY); });
}

int ImgXFile::Close(int keep, int& error) {
    error = IMG_ERR_NONE;
    return orvl::boundary::guarded(
        [&]() -> int {
            if (!IsOpen())
                return 1;
            // The chain still reads from the open file, so it has to be taken down before the base
            // class closes it.
            EndConversion();
            return ImgRFile::Close(keep, error);
        },
        [&] {
            // Repeated here because running out of memory can interrupt the body at any step, and
            // the object must not be left in a converted mode.
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::SelectPage(uint32_t page, int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            // A running conversion pulls its input from the selected page; it has to end before
            // the selection moves, or it would go on with lines of another page.
            EndConversion();
            return ImgRFile::SelectPage(page, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                  IMG_BIT_ORDER inputBitOrder, IMG_BIT_ORDER storedBitOrder,
                                  int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            EndConversion();
            return ImgRFile::InitializePageWrite(position, inputEncoding, storedEncoding, width,
                                                 lineCount, unit, xRes, yRes, inputBitOrder,
                                                 storedBitOrder, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                                  IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                                  uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER inputBitOrder,
                                  IMG_BIT_ORDER storedBitOrder, int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            EndConversion();
            return ImgRFile::InitializePageWrite(position, inputEncoding, storedEncoding, width,
                                                 lineCount, xDpi, yDpi, inputBitOrder,
                                                 storedBitOrder, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::DeletePage(uint32_t page, int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            EndConversion();
            return ImgRFile::DeletePage(page, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::BuildLowResImage(uint32_t page, uint32_t imageWidth, uint32_t imageHeight,
                               uint32_t levels, uint32_t bitsPerPixel, int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            EndConversion();
            return ImgRFile::BuildLowResImage(page, imageWidth, imageHeight, levels, bitsPerPixel,
                                              error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::GetCompletionSts() const {
    // The stored page can be read to its end while coded bytes still wait in the encoder, so the
    // base class's answer would come too early for a converted read.
    if (converted_)
        return complete_ ? 1 : 0;
    return ImgRFile::GetCompletionSts();
}

// ---- reading ----

int ImgXFile::InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, int& error) {
    return orvl::boundary::guarded(
        [&]() -> int {
            EndConversion();
            // From here on GetCompletionSts reports the base class's read again.
            converted_ = false;
            return ImgRFile::InitializePageRead(encoding, bitOrder, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgXFile::InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, uint32_t width,
                                 uint32_t height, IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                                 int& error) {
    error = IMG_ERR_NONE;
    return orvl::boundary::guarded(
        [&]() -> int {
            // Works in steps: gather the page's form, bring the request into the page's unit,
            // decide whether size changes, choose the mode, then start the read. Height and y
            // resolution alone do not start a conversion of a bilevel page; they count only once
            // the x resolution, the width or a grey page calls for the converter.
            EndConversion();
            converted_ = false;
            complete_ = false;
            if (!IsOpen())
                return FacadeFail(error, IMG_ERR_NOT_OPEN);
            if (CurrentPage() == 0)
                return FacadeFail(error, IMG_ERR_READ);
            // Needed even when the read turns out to be direct, because the page's form is
            // collected in it.
            if (!s_)
                s_ = std::make_unique<State>();
            State& s = *s_;

            // 1. The page.
            ImgRFile::GetPageEncoding(s.page.encoding);
            ImgRFile::GetPageBitOrder(s.page.bitOrder);
            ImgRFile::GetPageResolution(s.page.unit, s.page.xRes, s.page.yRes);
            ImgRFile::GetPageDimensions(s.page.width, s.page.height);
            s.page.bitOrder = NormalBitOrder(s.page.bitOrder);
            // "As stored" takes the whole stored value, including bits outside IMG_ENC_BASE_MASK;
            // the mode choice below compares base values only.
            const IMG_ENCODING wanted = encoding == IMG_ENC_AS_STORED ? s.page.encoding : encoding;
            const IMG_BIT_ORDER wantedOrder =
                bitOrder == 0 ? s.page.bitOrder : NormalBitOrder(bitOrder);

            // 2. The requested resolutions in the page's unit.
            uint32_t x = xRes;
            uint32_t y = yRes;
            // With equal units the numbers are compared as they stand, also when both are
            // IMG_RES_NONE.
            if (unit != s.page.unit) {
                if (unit == IMG_RES_INCH) {
                    x = Rounded(xRes * kInchToCentimetre);
                    y = Rounded(yRes * kInchToCentimetre);
                } else if (unit == IMG_RES_CENTIMETER) {
                    x = Rounded(xRes * kCentimetreToInch);
                    y = Rounded(yRes * kCentimetreToInch);
                } else if (unit == 0 || unit == IMG_RES_NONE) {
                    // Without a unit the figures can not be compared with the page's, so they are
                    // treated as no request.
                    x = y = 0;
                } else {
                    return FacadeFail(error, IMG_ERR_RANGE);
                }
            }

            // 3. A change of x resolution by more than 1 %, or of width.
            const uint64_t diff =
                x > s.page.xRes ? uint64_t(x) - s.page.xRes : uint64_t(s.page.xRes) - x;
            // The tolerance is relative to the requested value. With x = 200000, a page at 201500
            // gives 100 * 1500 = 150000 and is left as it is, while one at 204000 gives 400000 and
            // is converted. The difference is 64-bit so that the multiplication does not wrap.
            const bool change = (x != 0 && 100 * diff > x) || (width != 0 && width != s.page.width);

            // 4. The read mode.
            const uint32_t wantedBase = wanted & IMG_ENC_BASE_MASK;
            const uint32_t pageBase = s.page.encoding & IMG_ENC_BASE_MASK;
            uint32_t mode = kDirect;
            // A grey page needs the converter for a line coding even at unchanged size, since its
            // pixels must first become black or white. Other pages need it only for a change of
            // size.
            if (HasLineCoder(wantedBase)) {
                if (pageBase == IMG_ENC_GRAY8) {
                    mode = kGrey;
                } else if (change) {
                    // Without a change such pages stay in direct mode, and ImgRFile decides
                    // whether it can deliver the coding.
                    if (pageBase == IMG_ENC_RGB24 || pageBase == IMG_ENC_OPAQUE)
                        return FacadeFail(error, IMG_ERR_RANGE);
                    mode = kRescaled;
                }
            } else if (wantedBase == IMG_ENC_GRAY8 || wantedBase == IMG_ENC_RGB24) {
                // The converter's output goes only to line coders here, so grey and colour can be
                // delivered only from a page of the same kind at its own size.
                if (wantedBase != pageBase || change)
                    return FacadeFail(error, IMG_ERR_RANGE);
            } else if (wantedBase == IMG_ENC_OPAQUE) {
                // A width or resolution asked for along with this encoding is not refused; the
                // direct read does not use it.
                if (pageBase != IMG_ENC_OPAQUE)
                    return FacadeFail(error, IMG_ERR_RANGE);
            } else {
                return FacadeFail(error, IMG_ERR_RANGE);
            }

            // 5. Read as stored or re-encoded, without a change of size.
            if (mode == kDirect)
                return ImgRFile::InitializePageRead(wanted, wantedOrder, error);

            // A resolution not asked for stays the page's.
            s.req.xRes = x != 0 ? x : s.page.xRes;
            s.req.yRes = y != 0 ? y : s.page.yRes;
            s.req.width = width;
            s.req.height = height;
            s.req.encoding = wanted;
            s.req.bitOrder = wantedOrder;
            return StartConvertedRead(mode, error);
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

// 6. and 7.: the converter, the requested coder and the input of the page.
int ImgXFile::StartConvertedRead(uint32_t mode, int& error) {
    // The converter comes first because its output width sizes the encoder, the output line and
    // the exchange buffer. The stored page is opened last. EndConversion has already run, so mode_
    // is still kDirect and converted_ false if any step fails.
    State& s = *s_;
    const auto type = mode == kGrey ? CVT_DEFS::CVT_INPUT_GREY : CVT_DEFS::CVT_INPUT_BILEVEL;
    s.cvt = std::make_unique<CVT_Page_API>(
        type, s.page.height, s.page.width, static_cast<CVT_DEFS::CVT_RES_UNITS>(s.page.unit),
        s.page.xRes, s.page.yRes, s.req.xRes, s.req.yRes, s.req.width, s.req.height,
        CVT_DEFS::CVT_DEFAULT, CVT_DEFS::CVT_DEFAULT, 255);
    // A constructor has no return value, so its outcome is read from the state before the object
    // is used.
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
    // Zero would leave nothing to code, and a width above the limit is refused before buffers are
    // sized from it.
    if (outWidth == 0 || outWidth > IMG_MAX_LINE_WIDTH) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_RANGE);
    }
    s.outWidth = outWidth;
    // The encoder has filled in the error itself, so only 0 is returned here.
    if (!s.encoder.InitializePage(outWidth, s.req.encoding, s.req.bitOrder, kThreshold, error)) {
        ReleaseChain();
        return 0;
    }
    // The unit passed is the page's, since req.yRes was converted to that unit earlier.
    if ((s.req.encoding & IMG_ENC_BASE_MASK) == IMG_ENC_RASTER)
        s.encoder.SetEncodingParameter(1, s.page.unit, s.req.yRes);
    if (!s.outLine.InitializeClass(outWidth)) {
        ReleaseChain();
        return FacadeFail(error, IMG_ERR_MEMORY);
    }
    // Strictly rising positions from 0 to outWidth are at most outWidth + 1 values; for a width of
    // 8 these are the nine values 0 to 8, in a buffer of ten.
    s.exchange.assign(size_t(outWidth) + 2, 0);
    // Set before the stored page is opened, so that ReleaseChain ends the base read if the steps
    // below fail.
    chain_ = true;
    if (mode == kGrey) {
        // Starts as white, so pixels that the first row does not deliver are not taken for black.
        s.row.assign(s.page.width, uint8_t{0xFF});
        if (!ImgRFile::InitializePageRead(IMG_ENC_GRAY8, IMG_BO_MSB_FIRST, error)) {
            ReleaseChain();
            return 0;
        }
    } else {
        // inLine has the page's width, not the output width: ImgRFile decodes stored lines into
        // it, and the converter does the scaling.
        if (!s.inLine.InitializeClass(s.page.width)) {
            ReleaseChain();
            return FacadeFail(error, IMG_ERR_MEMORY);
        }
        if (!ImgRFile::InitializePageDecode(0, s.inLine, error)) {
            ReleaseChain();
            return 0;
        }
    }
    // Switched only now that everything is set up; from here ReadPageData takes the converted
    // path.
    mode_ = mode;
    converted_ = true;
    s.linesIn = 0;
    s.linesOut = 0;
    s.restarts = 0;
    s.inLineHanded = false;
    return 1;
}

int ImgXFile::ReadPageData(void* buffer, uint32_t max, uint32_t& got, int& error) {
    error = IMG_ERR_NONE;
    got = 0;
    return orvl::boundary::guarded(
        [&]() -> int {
            // Output drives the work: the encoder is asked first, and only when it has neither
            // bytes waiting nor a finished page is another line drawn through the converter.
            if (mode_ == kDirect)
                return ImgRFile::ReadPageData(buffer, max, got, error);
            // Reached after the end of the page or a failure; got is already 0.
            if (!chain_)
                return 1; // the converted read is over
            State& s = *s_;
            // Refused before the chain is touched, so the read can go on with a proper buffer.
            if (!buffer && max > 0)
                return FacadeFail(error, IMG_ERR_STATE);
            for (;;) {
                IMG_PROCESS_STS st = 0;
                if (!s.encoder.Process(st)) {
                    ReleaseChain();
                    return FacadeFail(error, IMG_ERR_STATE);
                }
                // Waiting bytes go out before another line is coded. A call can therefore return
                // fewer than max bytes without being at the end; only got 0 marks that.
                if (st == IMG_STS_OUTPUT_WAITING) {
                    s.encoder.GetEncodedData(buffer, EvenTake(max), got);
                    return 1;
                }
                if (st == IMG_STS_PAGE_DONE) {
                    // mode_ stays set, so the next call ends at the chain_ test with got 0.
                    complete_ = true;
                    ReleaseChain();
                    return 1;
                }
                if (!ProduceLine(error)) {
                    ReleaseChain();
                    return 0;
                }
            }
        },
        [&] {
            EndConversion();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

// Gives the encoder its next line, or ends its page.
int ImgXFile::ProduceLine(int& error) {
    State& s = *s_;
    // Input and output lines do not pair up: a reduction can take several input lines for one
    // output line, and an enlargement can give several for one. The loop therefore follows the
    // converter's state until a line is coded or the page ends.
    for (;;) {
        switch (s.cvt->GetState()) {
        case CVT_DEFS::CVT_LINE_READY:
            return TakeOutputLine(error);
        case CVT_DEFS::CVT_INPUT_RESTART:
            // After rewinding, the converter waits for the first line, so control runs on into the
            // input case.
            if (!RestartInput(error))
                return 0;
            [[fallthrough]];
        case CVT_DEFS::CVT_INPUT_WANTED: {
            const int r = EnterInput(error);
            if (r == 0)
                return 0;
            // Success without a new line: the encoder's page has been ended, and the loop in
            // ReadPageData goes on to fetch what it still holds.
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
    // A request before the first line costs nothing and is not counted. Of those made after lines
    // have been read, the third fails, which keeps the converter from looping over the page for
    // ever.
    if (s.linesIn == 0)
        return 1; // nothing of the page has been read yet
    if (++s.restarts > kMaxRestarts)
        return FacadeFail(error, IMG_ERR_STATE);
    if (mode_ == kGrey) {
        int ignored = 0;
        // The grey read has to be closed and opened again to begin at the first row.
        ImgRFile::EndPageRead(ignored);
        if (!ImgRFile::InitializePageRead(IMG_ENC_GRAY8, IMG_BO_MSB_FIRST, error))
            return 0;
        // A short row keeps the values of the row before it. Without this reset, the new pass
        // would start from the last row of the old one and could see different pixels than the
        // first pass did.
        std::fill(s.row.begin(), s.row.end(), uint8_t{0xFF});
    } else {
        if (!ImgRFile::InitializePageDecode(0, s.inLine, error))
            return 0;
        // The line left from the old pass must not become the reference for the first line of the
        // new one.
        s.inLineHanded = false;
    }
    s.linesIn = 0;
    // Makes TakeOutputLine begin with a fresh reference line.
    s.linesOut = 0;
    return 1;
}

// Enters the next input line: 1 entered, 2 the page has ended (converter
// and encoder pages ended), 0 failure.
int ImgXFile::EnterInput(int& error) {
    State& s = *s_;
    if (mode_ == kGrey) {
        // Every row of the page has gone in: a converter that still wants
        // input (rows passed through into a taller page) ends here.
        if (s.linesIn >= s.page.height) {
            s.cvt->EndPage();
            s.encoder.EndPage();
            return 2;
        }
        // Bytes the read no longer fills keep the previous row's values.
        for (uint32_t filled = 0; filled < s.page.width;) {
            uint32_t got = 0;
            // One read may return only part of a row, so the loop continues at the fill position.
            // A got of 0 means the data has run out, and the row goes in as it is.
            if (!ImgRFile::ReadPageData(s.row.data() + filled, s.page.width - filled, got, error))
                return FacadeFail(error, IMG_ERR_READ);
            if (got == 0)
                break;
            filled += got;
        }
        // The length is in bytes, which for grey equals the pixel count; the bilevel call below
        // passes four bytes per change position.
        if (s.cvt->EnterInputLine(s.row.data(), s.page.width) != CVT_DEFS::CVT_DONE)
            return FacadeFail(error, IMG_ERR_STATE);
        ++s.linesIn;
        return 1;
    }
    // Two-dimensional codings describe a line against the one above it. The line decoded last
    // becomes that reference only now, just before its successor is decoded.
    if (s.inLineHanded) {
        s.inLine.UpdateReferenceLine();
        s.inLineHanded = false;
    }
    IMG_PROCESS_STS ds = 0;
    if (!ImgRFile::ReadLine(ds, error))
        return 0;
    if (ds == IMG_STS_LINE_READY) {
        // The change positions up to and including the one at the width.
        const uint32_t* changes = s.inLine.Changes();
        // Bounds the scan in case the list has no entry that reaches the width.
        const uint32_t limit = s.page.width + 12;
        uint32_t n = 0;
        while (n < limit && changes[n] < s.page.width)
            ++n;
        if (n == limit)
            return FacadeFail(error, IMG_ERR_READ);
        // Counts in the closing entry too. For a width of 1728 and changes 100, 300, 1728 the scan
        // stops at n = 2, and 3 positions, or 12 bytes, are handed over.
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
    // Both pages are ended either way, but only a regular page end counts as success; otherwise
    // ReadPageData drops the chain and reports the failure.
    if (ds != IMG_STS_PAGE_END)
        return FacadeFail(error, IMG_ERR_READ);
    return 2;
}

// Builds the output line from the converter's change positions and hands it
// to the encoder.
int ImgXFile::TakeOutputLine(int& error) {
    State& s = *s_;
    uint32_t length = 0;
    const uint32_t exchangeBytes = static_cast<uint32_t>(s.exchange.size() * 4);
    if (s.cvt->GetNextOutputLine(s.exchange.data(), exchangeBytes, &length) != CVT_DEFS::CVT_DONE)
        return FacadeFail(error, IMG_ERR_STATE);
    // The first line of a pass has no line above it; each later one is coded against the output
    // line before it.
    if (s.linesOut == 0)
        s.outLine.InitializeReferenceLine();
    else
        s.outLine.UpdateReferenceLine();
    s.outLine.InitializeLine();
    // The converter reports the length in bytes.
    const uint32_t n = length / 4;
    bool closed = false;
    // Positions must rise strictly and reach outWidth exactly; entries after that one are ignored.
    // At width 1000 the list 40, 90, 1000 passes, while 40, 40 fails here and 40, 90 without a
    // closing 1000 fails below.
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
    // The return value is 1 even if the base class reports an error, which a direct read passes on
    // in error. Resetting mode_ afterwards makes a later ReadPageData go to ImgRFile again.
    if (mode_ == kDirect) {
        ImgRFile::EndPageRead(error);
    } else {
        ReleaseChain();
        int ignored = 0;
        ImgRFile::EndPageRead(ignored);
    }
    mode_ = kDirect;
    return 1;
}
