// ImgLowRes: builds the low-resolution image (thumbnail) of a page line by
// line, as four grey levels in 2 bits or as an 8-bit colour cube.
#pragma once

#include "pagecodec/imgline.h"

#include <cstdint>
#include <vector>

// Bitmap layout: rows of ((width * bits + 31) / 32) * 4 bytes, the bottom row
// of the picture first. 2 bits per pixel: leftmost pixel in bits 7-6, values
// 0 black, 1 dark grey, 2 light grey, 3 white. 8 bits per pixel: r * 32 +
// g * 4 + b with r 0..6, g 0..7, b 0..3.
class ImgLowRes {
public:
    ImgLowRes() = default;
    // Frees whatever was not handed out with GetLRI.
    ~ImgLowRes();
    ImgLowRes(const ImgLowRes&) = delete;
    ImgLowRes& operator=(const ImgLowRes&) = delete;

    // Prepares a build: 2 bits with 4 levels for sources of 1, 8 or 24 bits
    // (24-bit sources give grey levels of their luminance), or 8 bits with 256
    // colours for 24-bit sources. 0 for any other request, any size or
    // resolution of 0, an image larger than 65535 pixels either way, or when
    // memory runs out.
    int InitializeLRI(uint32_t imageWidth, uint32_t imageHeight, uint32_t sourceBits,
                      uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourceXRes,
                      uint32_t sourceYRes, uint32_t levels, uint32_t bitsPerPixel);
    // Adds the next source line, top to bottom; lines beyond the source
    // height are ignored.
    void BuildLRI(const ImgLine& line);        // bilevel change list
    void BuildLRIFromGray(const uint8_t* row); // source-width grey bytes, 0 black
    void BuildColorLRI(const uint8_t* row);    // source-width RGB triples
    // Hands the bitmap over to the caller; the builder's own buffers are
    // freed. 0 (and an empty bitmap) when nothing was built.
    int GetLRI(std::vector<uint8_t>& bitmap, uint32_t& size);
    // Frees everything, the bitmap included.
    void AbortLRI();
    void Finish() {}

    // Geometry of the prepared build.
    uint32_t UsedWidth() const { return usedW_; }
    uint32_t UsedHeight() const { return usedH_; }
    uint32_t LeftMargin() const { return left_; }

private:
    enum : uint32_t { kGrey = 1, kColour = 3 };

    void StartLine();
    void EndLine();
    void ResetRow();
    void EmitGreyRow(uint32_t row);
    void EmitColourRow(uint32_t row, bool average);
    void FreeWork();

    uint32_t bitsPerPixel_ = 0;
    uint32_t kind_ = 0;
    uint32_t sourceBits_ = 0;
    uint32_t srcW_ = 0;
    uint32_t srcH_ = 0;
    uint32_t imgW_ = 0;
    uint32_t imgH_ = 0;
    uint32_t usedW_ = 0;
    uint32_t usedH_ = 0;
    uint32_t left_ = 0;
    uint32_t right_ = 0;
    uint32_t emptyRows_ = 0;
    float xs_ = 0;
    float ys_ = 0;
    std::vector<uint32_t> colMap_;   // image column of each source column
    std::vector<uint32_t> colCount_; // source columns per image column
    std::vector<uint64_t> acc_;      // accumulators of the current row (3 per column for colour)
    uint32_t curRow_ = 0;
    uint32_t linesSeen_ = 0;
    uint32_t linesInRow_ = 0;
    uint32_t pendingRow_ = 0; // image row of the line being added
    uint32_t nextRow_ = 0;    // image row of the line after it
    uint64_t thresholds_[5] = {0, 0, 0, 0, 0};
    uint32_t rowLen_ = 0;
    uint32_t bitmapSize_ = 0;
    std::vector<uint8_t> bitmap_;
    std::vector<int32_t> errBlock_; // both rows of error terms
    int32_t* errPrev_ = nullptr;    // error terms, 3 per column plus one column each side
    int32_t* errCur_ = nullptr;
};
