// ImgFile: line-level access to the page-image container. Decodes the
// selected page into ImgLine lines, codes lines into a new page, keeps the
// read and write block sizes and builds a page's low-resolution image.
#pragma once

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgfileraw.h"
#include "pagecodec/imgline.h"
#include "pagecodec/imglowres.h"
#include "pagecodec/imgtypes.h"

#include <cstdint>
#include <vector>

// Called every 100 source lines while a low-resolution image is built, so
// that a user interface can process its messages.
using ImgRelinquishCallback = void (*)();

// Default read and write block size in bytes.
inline constexpr uint32_t IMG_DEFAULT_BLOCK_SIZE = 4096;

// Everything of ImgFileRaw that ImgFile does not replace is reached through
// it. Results: 1 success, 0 failure with an IMG_ERR_* code in `error`.
class ImgFile : public ImgFileRaw {
public:
    ImgFile() = default;
    ~ImgFile() override;

    // As ImgFileRaw::Open (3 when this object is open already).
    int Open(const char* path, uint32_t mode, int& error);
    // As ImgFileRaw::Close; a page coding or decoding in progress is dropped.
    int Close(int keep, int& error);
    // As ImgFileRaw::SelectPage; keeps the page's encoding, width, height and
    // bit order. A page decoding in progress is ended first.
    int SelectPage(uint32_t page, int& error);

    // Block sizes; a size of 0 is ignored.
    void SetReadBlkSize(uint32_t size);
    uint32_t GetReadBlkSize() const { return readBlk_; }
    void SetWriteBlkSize(uint32_t size);
    uint32_t GetWriteBlkSize() const { return writeBlk_; }

    // Starts decoding the selected page into `line` (initialised to the page
    // width here when it has another width); resets the counts. 3 for a page
    // without a line decoder (263, 266, 2053), 10 for a width of 0 or above
    // IMG_MAX_LINE_WIDTH, 1 out of memory, 6 closed, 8 no page selected.
    int InitializePageDecode(uint32_t reserved, ImgLine& line, int& error);
    // Decodes the next line. status 2: a line is in the bound ImgLine (the
    // caller takes it and calls ImgLine::UpdateReferenceLine before the next
    // ReadLine); 3 page ended, 4 page abandoned (decoder and buffer already
    // released). A failed read of the page data gives 8 and returns 0.
    int ReadLine(IMG_PROCESS_STS& status, int& error);
    // Releases the decoder and the buffer.
    int EndPageRead(int& error);

    // Starts a page coded in `encoding` from lines given to ProcessLine. The
    // encoder is set up before the page is started, so a refused width or
    // encoding (10) leaves the container unchanged.
    int InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width,
                            IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                            IMG_BIT_ORDER bitOrder, int& error);
    // The same with whole dots per inch.
    int InitializePageWrite(uint32_t position, IMG_ENCODING encoding, uint32_t width, uint32_t xDpi,
                            uint32_t yDpi, IMG_BIT_ORDER bitOrder, int& error);
    // Codes one line and writes the output that has passed a write block.
    // Returns the result of the last write (1 when nothing was written).
    int ProcessLine(const ImgLine& line, int& error);
    // Ends the coding, writes the rest, sets the line count and ends the
    // page. 1 at once when no coding is in progress. When the last write
    // fails the page is not ended (its directory stays provisional).
    int EndPage(int& error);

    // Lines decoded or coded, and coded bytes read, of the page in progress.
    void GetPageStats(uint32_t& lines, uint32_t& bytes) const;

    void SetRelinquishCallback(ImgRelinquishCallback callback) { relinquish_ = callback; }
    // Builds the low-resolution image of page `page` and stores it with
    // WriteLRI. 9 for every refusal of the image, 8 for a failed read (then
    // nothing is stored).
    int BuildLowResImage(uint32_t page, uint32_t imageWidth, uint32_t imageHeight, uint32_t levels,
                         uint32_t bitsPerPixel, int& error);

protected:
    // Attributes of the selected page as copied at SelectPage.
    uint32_t PageWidth() const { return width_; }
    uint32_t PageHeight() const { return height_; }
    IMG_ENCODING PageEncoding() const { return encoding_; }
    IMG_BIT_ORDER PageBitOrder() const { return bitOrder_; }
    bool Decoding() const { return decoding_; }
    bool Coding() const { return coding_; }

private:
    void CopyPageAttributes();
    void ReleaseDecode();
    void ReleaseCoding();
    int FeedLowRes(ImgLowRes& builder, uint32_t bits, int& error);
    int WriteCoded(bool stopAtFailure, int& error);

    ImgDecode decoder_;
    ImgEncode encoder_;
    ImgLine* line_ = nullptr; // bound to the decoder
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    IMG_ENCODING encoding_ = 0;
    IMG_BIT_ORDER bitOrder_ = IMG_BO_MSB_FIRST;
    uint32_t bytesRead_ = 0;
    uint32_t lines_ = 0;
    std::vector<uint8_t> readBlock_;  // one read block while decoding
    std::vector<uint8_t> writeBlock_; // one write block while coding
    uint32_t writeBlk_ = IMG_DEFAULT_BLOCK_SIZE;
    uint32_t readBlk_ = IMG_DEFAULT_BLOCK_SIZE;
    ImgRelinquishCallback relinquish_ = nullptr;
    bool decoding_ = false;
    bool inputEnded_ = false;
    bool coding_ = false;
};
