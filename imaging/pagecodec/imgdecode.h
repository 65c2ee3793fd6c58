// ImgDecode: turns the coded bytes of one page back into lines (MH, MR, MMR,
// the device raster coding, uncompressed bit rows).
#pragma once

#include "pagecodec/imgline.h"
#include "pagecodec/imgtypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::pagecodec {
struct FaxDecodeTables;
}

// Usage: InitializePage; then alternate ProcessInputBuffer (on report 1) and
// Process; when Process reports 2 the line is in the bound ImgLine and the
// caller calls ImgLine::UpdateReferenceLine before the next Process. An empty
// ProcessInputBuffer marks the end of the input. Report 3: the page has
// ended; 4: data error, the page is abandoned.
class ImgDecode {
public:
    ImgDecode() = default;
    ~ImgDecode();
    ImgDecode(const ImgDecode&) = delete;
    ImgDecode& operator=(const ImgDecode&) = delete;

    // Binds the line (which must be initialised for the same width) and makes
    // its reference line all white. Returns 0 for an encoding without a line
    // decoder (263, 266, 2053, unknown) or a line of another width.
    int InitializePage(IMG_ENCODING encoding, uint32_t width, IMG_BIT_ORDER bitOrder,
                       ImgLine& line);
    // Queues a copy of the block (bytes reversed for bit order 1); a null
    // pointer or zero length marks the end of the input. 0 when memory runs
    // out (nothing of the block is kept).
    int ProcessInputBuffer(const void* data, uint32_t length);
    // Decodes as far as the queued input allows and reports IMG_PROCESS_STS.
    int Process(IMG_PROCESS_STS& status);
    // Frees the queued input and ends the page.
    int EndPage(int& error);
    // After InitializePage: hands out every fax-coded line with black and
    // white swapped (a page stored black-is-zero). The decoder keeps
    // working on the lines as coded.
    void SetInvertedOutput(bool inverted);

private:
    enum State : uint32_t {
        kIdle,
        kSearch, // looking for an EOL (and, for MR, its tag bit 1)
        kSearchTag,
        kLine,  // decoding a line
        kAfter, // reading the EOL after a line
        kAfterTag,
        kEop, // an EOL came where a line should begin
        kEopTag,
        kEnded,
        kAbandoned,
    };
    enum LineResult { kOk, kNeed, kError, kEolAtStart, kEmpty };
    enum Mode : uint32_t { kOneDim = 257, kTwoDim = 258, kRaw = 260 };

    LineResult DecodeLine();
    LineResult DecodeRawLine();
    LineResult DecodeOneDimLine();
    LineResult DecodeTwoDimLine();
    LineResult DecodeHorizontal(uint64_t& pos, uint32_t& n, int64_t& a0, uint32_t& codes);
    LineResult DecodeRawAfterCode(uint64_t pos);
    LineResult DecodeRaw(uint64_t pos, uint32_t& n);
    LineResult Fail(uint64_t pos);
    LineResult NeedMore(uint32_t codes);
    LineResult EndLine(uint32_t n, uint64_t pos);
    bool ScanZeros(uint64_t& pos);
    int Search();
    int After();
    int EndOfPage();
    void BadLine();
    void Finish(uint32_t state);
    void ReleaseInput();
    bool ReadBit(uint32_t& bit);
    size_t Available() const { return len_ - static_cast<size_t>(bitpos_ / 8); }

    const orvl::pagecodec::FaxDecodeTables* tables_ = nullptr;
    uint32_t encoding_ = 0; // low 12 bits of the page's encoding
    IMG_BIT_ORDER bitOrder_ = IMG_BO_LSB_FIRST;
    uint32_t mode_ = kOneDim; // mode of the next line
    bool oneIsWhite_ = false;
    uint32_t state_ = kIdle;
    uint32_t codes_ = 0; // nonzero: the line that ran out of input had read a code
    uint32_t zeros_ = 0; // zero counter
    uint32_t width_ = 0;
    ImgLine* line_ = nullptr;
    uint32_t mask_ = 15;    // 255 where the extension announces a raw line
    bool inverted_ = false; // lines are handed out inverted
    // The reference line: the imaginary white line above the page (alike
    // either way), or a decoded line as handed out or as coded.
    enum RefForm : uint32_t { kRefWhite, kRefHandedOut, kRefAsCoded };
    uint32_t refForm_ = kRefWhite;
    uint32_t worst_ = 0; // bytes of a worst-case line
    uint32_t badLines_ = 0;
    bool ended_ = false; // the end of the input was marked
    // Queued input: len_ bytes from buf_, of which bitpos_ bits are consumed;
    // 16 zero bytes follow the data.
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
    uint64_t bitpos_ = 0;
    uint64_t dropped_ = 0; // bits of the stream dropped from the front of buf_
};
