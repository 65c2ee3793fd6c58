// ImgEncode: turns the lines of one page into coded bytes (MH, MR, MMR, the
// device raster coding, uncompressed bit rows).
#pragma once

#include "pagecodec/imgline.h"
#include "pagecodec/imgtypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::pagecodec {
struct FaxEncodeTables;
}

// Usage: InitializePage; then per line ProcessLine + Process, taking output
// with GetEncodedData whenever Process reports 2; EndPage, Process until it
// reports 3 (taking the output it reports with 2); Terminate.
class ImgEncode {
public:
    ImgEncode() = default;
    ~ImgEncode();
    ImgEncode(const ImgEncode&) = delete;
    ImgEncode& operator=(const ImgEncode&) = delete;

    // Prepares a page. Error 1 when the buffer can not be had, 10 for an
    // unknown encoding or a width of 0 or above IMG_MAX_LINE_WIDTH.
    int InitializePage(uint32_t width, IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder,
                       uint32_t threshold, int& error);
    // Parameter 1: the vertical resolution, which sets the line limit of the
    // device raster coding (261, 0x1104, 0x2104).
    void SetEncodingParameter(uint32_t parameter, IMG_RES_UNITS unit, uint32_t value);
    // Hands over the next line; it is coded at the next Process. The line must
    // stay unchanged until then.
    void ProcessLine(const ImgLine& line);
    // Reports 1 ready for a line, 2 output waiting, 3 page finished. Returns 0
    // when no page is initialised.
    int Process(IMG_PROCESS_STS& status);
    // Takes min(max, threshold, buffered) bytes of output.
    int GetEncodedData(void* buffer, uint32_t max, uint32_t& got);
    // Asks for the end-of-page codes.
    void EndPage();
    // 1 when the end codes are written and nothing is buffered.
    int GetCompletionSts() const;
    void GetPageStats(uint32_t& lines, uint32_t& bytes) const;
    void Terminate();

    // Line limit in bytes of the device raster coding.
    uint32_t LineLimit() const { return lineLimit_; }

private:
    void CodePending();
    void CodeLine(const ImgLine& line);
    // The line's changes as a strictly rising list closed by the width.
    const uint32_t* CanonicalLine(const ImgLine& line);
    void WriteEndOfPage();
    uint64_t BitPos() const { return bitBase_ + out_ * 8 + accBits_; }
    uint32_t Buffered() const;
    void Flush();

    const orvl::pagecodec::FaxEncodeTables* tables_ = nullptr;
    uint32_t width_ = 0;
    IMG_ENCODING encoding_ = 0;
    uint32_t base_ = 0;
    bool oneIsWhite_ = false;
    IMG_BIT_ORDER bitOrder_ = IMG_BO_LSB_FIRST;
    bool preordered_ = false; // the buffer holds bytes in output order
    const ImgLine* pending_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t out_ = 0;   // bytes of the buffer filled from the accumulator
    uint64_t acc_ = 0; // bits not yet stored, first bit in bit 0
    unsigned accBits_ = 0;
    uint64_t bitBase_ = 0; // stream bits already handed out
    uint32_t threshold_ = 0;
    uint32_t k_ = 0;
    uint32_t lines_ = 0;
    uint32_t bytesOut_ = 0;
    uint32_t state_ = 0; // 0 none, 1 coding, 2 end asked, 3 end written
    uint32_t lineLimit_ = 0;
    bool firstLine_ = true;
    // Own copies of the line being coded and the previous line, closed by
    // copies of the width.
    std::vector<uint32_t> lineBlock_;
    uint32_t* lineA_ = nullptr;
    uint32_t* lineB_ = nullptr;
    // Scratch for building an uncompressed row: a word per 64 pixels.
    std::vector<uint64_t> rowWords_;
};
