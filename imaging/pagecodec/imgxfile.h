// ImgXFile: the page-image container as the rest of the system uses it. It
// wraps an ImgRFile and adds conversion at read time of width and
// resolution, and of 8-bit grey pages to bilevel codings, through the
// resolution and scale converter (CVT_Page_API).
#pragma once

#include "pagecodec/imgrfile.h"
#include "pagecodec/imgtypes.h"

#include <cstdint>
#include <memory>

// Results: 1 success, 0 failure with an IMG_ERR_* code in `error`. A newly
// constructed object holds a closed container; the destructor does not
// close the file, so the owner closes first. The calls that only look at or
// write the container are ImgRFile's own; the rest end a converted read
// first or go through the converter.
class ImgXFile : private ImgRFile {
public:
    ImgXFile();
    ~ImgXFile() override;
    ImgXFile(const ImgXFile&) = delete;
    ImgXFile& operator=(const ImgXFile&) = delete;

    // Open flags: IMG_OPEN_READ 0, IMG_OPEN_READWRITE 2, with IMG_OPEN_CREATE
    // 0x1000 to create or empty the file.
    int Open(const char* path, uint32_t mode, int& error);
    // keep 0 deletes the file after closing. 1 without doing anything when
    // nothing is open.
    int Close(int keep, int& error);
    using ImgRFile::IsOpen;

    using ImgRFile::GetFileLength;
    using ImgRFile::GetPageCount;
    int SelectPage(uint32_t page, int& error);
    // The stored size; a fax page another writer stored black-is-zero is
    // read as stored only after coding it again, so its reads differ.
    using ImgRFile::GetPageDataSize;
    // True when the selected page is such a black-is-zero fax page.
    using ImgRFile::GetPageBitOrder;
    using ImgRFile::GetPageDimensions;
    using ImgRFile::GetPageEncoding;
    using ImgRFile::GetPageNBitsPerSample;
    using ImgRFile::PageIsBlackIsZeroFax;
    // In thousandths of dots per unit, or in whole dots per unit.
    using ImgRFile::GetPageResolution;

    // Writing, as ImgRFile: data in one encoding and bit order, stored in
    // another. lineCount 0: not known.
    int InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                            IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                            IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                            IMG_BIT_ORDER inputBitOrder, IMG_BIT_ORDER storedBitOrder, int& error);
    int InitializePageWrite(uint32_t position, IMG_ENCODING inputEncoding,
                            IMG_ENCODING storedEncoding, uint32_t width, uint32_t lineCount,
                            uint32_t xDpi, uint32_t yDpi, IMG_BIT_ORDER inputBitOrder,
                            IMG_BIT_ORDER storedBitOrder, int& error);
    // Length 0 ends the page. The caller's buffer is never changed.
    using ImgRFile::EndPage;
    using ImgRFile::SetLineCount;
    using ImgRFile::WritePageData;
    int DeletePage(uint32_t page, int& error);

    using ImgRFile::GetPageLRIAttributes;
    using ImgRFile::ReadPageLRI;
    // One byte per pixel, see ImgRFile::ReadPageLRIBitmap.
    using ImgRFile::ReadPageLRIBitmap;
    int BuildLowResImage(uint32_t page, uint32_t imageWidth, uint32_t imageHeight, uint32_t levels,
                         uint32_t bitsPerPixel, int& error);
    using ImgRFile::SetRelinquishCallback;
    using ImgRFile::WriteLRI;

    // Reads the selected page in `encoding` (256: as stored) and `bitOrder`
    // (0: as stored) without any change of size (read mode 0).
    int InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, int& error);
    // Reads the selected page in `encoding` and `bitOrder` at the given width
    // and resolution (in `unit`); width, height or resolution 0 ask for no
    // change. Grey pages read as a bilevel coding, and bilevel pages whose
    // width or x resolution must change (by more than 1 %), go through the
    // converter. 10 for a conversion that can not be done, 1 when memory
    // runs out.
    int InitializePageRead(IMG_ENCODING encoding, IMG_BIT_ORDER bitOrder, uint32_t width,
                           uint32_t height, IMG_RES_UNITS unit, uint32_t xRes, uint32_t yRes,
                           int& error);
    // Gives up to max bytes of the page; got 0 at its end (a converted read
    // then releases its chain). A failure ends the read: later calls give
    // got 0.
    int ReadPageData(void* buffer, uint32_t max, uint32_t& got, int& error);
    // Ends the page read; returns 1.
    int EndPageRead(int& error);
    // 1 when the last read has handed out the whole page: as
    // ImgRFile::GetCompletionSts, or for a read through the converter when
    // the converted page has been handed out.
    int GetCompletionSts() const;

private:
    // The conversion chain of a read through the converter, made at the
    // first such read.
    struct State;

    void ReleaseChain();
    // Ends any converted read before the container changes.
    void EndConversion();
    int StartConvertedRead(uint32_t mode, int& error);
    int RestartInput(int& error);
    int EnterInput(int& error);
    int ProduceLine(int& error);
    int TakeOutputLine(int& error);

    std::unique_ptr<State> s_;
    uint32_t mode_ = 0;      // read mode: direct, grey or rescaled
    bool chain_ = false;     // a converted read is set up and not over
    bool converted_ = false; // the last read went through the converter
    bool complete_ = false;  // ... and handed out the whole coded page
};
