// ImgRFile: re-encoding at the byte level on top of ImgFile. A page can be
// written in one encoding and stored in another, read back in another
// encoding than it is stored in, and in either bit order.
#pragma once

#include "pagecodec/imgfile.h"

#include <cstdint>
#include <vector>

// Results: 1 success, 0 failure with an IMG_ERR_* code in `error`. A
// conversion that can not be done is refused with 3 (10 for an unknown
// encoding or a width of 0) before anything is written.
class ImgRFile : public ImgFile {
public:
    ImgRFile() = default;
    ~ImgRFile() override;

    // Starts page `position`. Data given to WritePageData is in
    // `inputEncoding` and `inputBitOrder`; the page is stored in
    // `storedEncoding` and `storedBitOrder`. lineCount 0: not known (the
    // lines are counted, or derived from the data size for uncompressed
    // pages).
    int InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                            IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                            IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                            IMG_BIT_ORDER inputBitOrder, IMG_BIT_ORDER storedBitOrder, int& error);
    // The same with whole dots per inch.
    int InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                            IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                            uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER inputBitOrder,
                            IMG_BIT_ORDER storedBitOrder, int& error);
    // Adds data of the page; length 0 ends the page. The caller's buffer is
    // never changed. After the page has ended, calls return 1 and do nothing.
    int WritePageData(const void* data, uint32_t length, int& error);
    // The line count of a page written as it comes.
    int SetLineCount(uint32_t lines);
    // Ends the page being written; 1 when it has ended already.
    int EndPage(int& error);

    // Starts reading the selected page in `encoding` (256: as stored) and
    // `bitOrder` (0: as stored).
    int InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, int& error);
    // Gives up to max bytes; got 0 at the end of the page (the conversion
    // chain is then released). A failed read gives 8, a data error in the
    // stored page 8 as well; both return 0 and end the read.
    int ReadPageData(void* buffer, uint32_t max, uint32_t& got, int& error);
    int EndPageRead(int& error);
    // 1 when a converted read has handed out the whole coded page, or a
    // plain read the page's data size.
    int GetCompletionSts() const;

    // The selected page's low-resolution bitmap, one byte per pixel: rows
    // bottom first, each the image width rounded up to 4 bytes; for 2 bits
    // the level 0 to 3, for 8 bits the stored value + 4 (its entry in the
    // combination palette). 9 when there is no block, it can not be read or
    // its bits per pixel are not 2 or 8.
    int ReadPageLRIBitmap(void* buffer, int& error);
    // Size in bytes of the buffer ReadPageLRIBitmap fills (0 without a block).
    static uint32_t LRIBitmapSize(const IMG_LRI_STRUCT& header);

    // Closes the container after releasing any conversion in progress.
    int Close(int keep, int& error);
    int SelectPage(uint32_t page, int& error);

private:
    enum class Write { None, Plain, Convert, Ended };
    enum class Read { None, Plain, Convert, Ended };

    void ReleaseWriteChain();
    void ReleaseReadChain();
    int ConvertInput(int& error);
    int EndConvertedWrite(int& error);
    int EndPlainWrite(int& error);

    Write write_ = Write::None;
    Read read_ = Read::None;
    // Conversion on write: the caller's data is decoded here and the lines
    // go to ImgFile's coder.
    ImgLine writeLine_;
    ImgDecode writeDecoder_;
    // Conversion on read: ImgFile's decoder feeds this encoder.
    ImgLine readLine_;
    ImgEncode readEncoder_;
    bool lineHanded_ = false;
    bool readComplete_ = false;
    bool lastReadPlain_ = false;

    uint32_t width_ = 0;
    uint32_t lineCount_ = 0;
    IMG_ENCODING storedEncoding_ = 0;
    IMG_BIT_ORDER inputBitOrder_ = IMG_BO_MSB_FIRST;
    IMG_BIT_ORDER storedBitOrder_ = IMG_BO_MSB_FIRST;
    IMG_BIT_ORDER readBitOrder_ = IMG_BO_MSB_FIRST;
    uint32_t dataSize_ = 0;
    uint32_t plainRead_ = 0;
    std::vector<uint8_t> reverseBlock_; // private copy for bit reversal on write
};
