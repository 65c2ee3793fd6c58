// DctImgReader: runs the OCR engine over page-image files and pushes every
// recognised word, with its box in page pixels, into a word list of its
// own; InsureOCRFormat turns a page image into a bilevel TIFF the engine
// reads best.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "wordlists/dctwordinsert.h"

namespace orvl::ocr {
class Engine;
}

class DctImgReader {
public:
    // Opens the engine for [Common] "OCR Language"; state 0, or 5 when the
    // engine does not start.
    explicit DctImgReader(const char* path);
    virtual ~DctImgReader();
    DctImgReader(const DctImgReader&) = delete;
    DctImgReader& operator=(const DctImgReader&) = delete;

    // Recognises page `pageIndex` of the current image file (or of `path`,
    // which becomes the current file) and pushes its words with the page
    // number `recordPage` (the page index when -1; 8 bits are kept). Page
    // indexes of one file run from 0 without gaps (4 otherwise).
    IsrDefs::ISTAT ReadPage(int32_t pageIndex, const char* path, int32_t recordPage);
    // Forgets the current file; 5 without an engine.
    IsrDefs::ISTAT DetachCurrentFile();
    uint32_t NumOfWords() const;
    // Orders the words (state 2) and hands out the list; 5 otherwise.
    IsrDefs::ISTAT GetSearchList(const DctSearchList** list);
    // Closes the engine and stores the words: 5 unless pages were read;
    // state 4, or 6 with the store's status.
    IsrDefs::ISTAT Store(const char* path);
    int State() const { return state_; }

    // Writes the source as a bilevel TIFF to the target unless it already
    // is a bilevel 1-bit TIFF or BMP file (converted 0). A TIFF page is
    // judged from its directory without decoding it.
    static IsrDefs::ISTAT InsureOCRFormat(const char* target, const char* source, int* converted);

private:
    std::string path_;
    std::unique_ptr<orvl::ocr::Engine> engine_;
    std::unique_ptr<DctWordInsert> words_;
    int state_ = 5;
    int32_t next_page_ = 0;
};
