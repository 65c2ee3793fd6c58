// DctImgReader over the platform's OCR engine.
#include "wordlists/dctimgreader.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tiff.h>

#include "imagekit/imagekit.h"
#include "indexfaults/isrerr.h"
#include "kitbridge/csimage.h"
#include "ocr/ocr.h"
#include "osglue/profile.h"

namespace {

// Runs page images through the OCR engine and collects the recognised words in a list that can be
// searched in memory or stored. A state number steers the calls: 0 is ready, 2 has read pages, 3
// is ordered, 4 is stored, 5 has failed and 6 is a failed store. Pages are accepted only in states
// 0 and 2, and either GetSearchList or Store ends the reading. Converting an image to a bilevel
// TIFF is a separate static step that needs no reader.
constexpr const char* kModule = "dctimgrd.cpp";
// Longest word pushed, in bytes and not in characters.
constexpr size_t kMaxOcrWord = 199;

// The profile text is read as a hexadecimal number, so "10" means 16. Text without a leading
// number, zero and values beyond 32 bits all fall back to 1.
std::string ocr_language() {
    char text[64] = {};
    ReadProfileStr("Common", "OCR Language", text, sizeof text, "");
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    uint32_t language = 1;
    if (end != text && v != 0 && v <= 0xFFFFFFFFul)
        language = uint32_t(v);
    return orvl::ocr::resolve_language(language);
}

// Keeps a box edge inside 16 bits: -3 becomes 0 and 70000 becomes 65535. A bare cast would wrap
// 70000 to 4464 and put the edge somewhere else on the page.
uint16_t clamp16(int32_t v) {
    return uint16_t(std::clamp<int32_t>(v, 0, 0xFFFF));
}

// True when the TIFF file's first page already is a 1-bit bilevel image
// (one sample, min-is-white or min-is-black, in strips) coded in a way the
// kit decodes, judged from its directory alone: the page is then loaded
// exactly as the engine needs it and nothing is decoded here.
bool bilevel_tiff_header(const char* path) {
    namespace ik = orvl::imagekit;
    ik::FileDescriptor d;
    if (ik::read_info(path, ik::Format::Tiff, &d, nullptr, 0) != ik::kOk)
        return false;
    if (d.image_class != ik::ImageClass::Bilevel || d.bits != 1)
        return false;
    switch (d.option) { // the compression
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return true;
    // Any other compression is not an error; InsureOCRFormat then loads the page and judges its
    // pixels.
    default:
        return false;
    }
}

} // namespace

// Never reports failure directly: the caller sees it as state 5, in which ReadPage, GetSearchList
// and Store all refuse. A null path is allowed and leaves the file to be named in the first
// ReadPage.
DctImgReader::DctImgReader(const char* path) {
    orvl::osglue::guarded(
        [&] {
            if (path)
                path_ = path;
            if (orvl::ocr::Engine::open(ocr_language(), &engine_) != orvl::ocr::kOk) {
                engine_.reset();
                state_ = 5;
                return;
            }
            words_ = std::make_unique<DctWordInsert>();
            state_ = 0;
        },
        [&] {
            engine_.reset();
            state_ = 5;
        });
}

DctImgReader::~DctImgReader() = default;

// The words go into the list only after the whole page was recognised. A page that can not be
// started leaves the state and the expected page number alone, so the same index may be tried
// again.
IsrDefs::ISTAT DctImgReader::ReadPage(int32_t pageIndex, const char* path, int32_t recordPage) {
    if (state_ != 0 && state_ != 2)
        return IsrDefs::CALL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // Another file: its pages start again at 0.
            if (path && path_ != path) {
                path_ = path;
                next_page_ = 0;
            }
            IsrDefs::ISTAT start = IsrDefs::OK_STATUS;
            if (path_.empty())
                start = IsrDefs::CALL_ERROR;
            else if (pageIndex != next_page_)
                start = IsrDefs::PARAMETER_ERROR;
            orvl::ocr::PageText page;
            if (start == IsrDefs::OK_STATUS) {
                // Asks for the words only; their text and boxes are all that is used below.
                const int32_t rc = engine_->recognize_file(path_, uint32_t(pageIndex), &page,
                                                           orvl::ocr::kWordsOnly);
                // A failure during recognition ends the reader for good: in state 5 the words of
                // earlier pages can be neither ordered nor stored.
                if (rc == orvl::ocr::kErrRecognise) {
                    IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "ReadPage -> ocr_eng->Process() Failed",
                                   kModule);
                    state_ = 5;
                    return IsrDefs::INTERNAL_ERROR;
                }
                if (rc != orvl::ocr::kOk)
                    start = IsrDefs::DATA_READ_ERROR;
            }
            if (start != IsrDefs::OK_STATUS) {
                char line[600];
                std::snprintf(line, sizeof line,
                              "OCR fail: ReadPage -> StartPage() of page %d of image %s",
                              int(pageIndex), path_.c_str());
                IsrErr::LogErr(start, line, kModule);
                if (start == IsrDefs::AT_EOF || start == IsrDefs::PARAMETER_ERROR ||
                    start == IsrDefs::CALL_ERROR)
                    return start;
                return IsrDefs::INTERNAL_ERROR;
            }
            // Only the low 8 bits remain, so page 300 is recorded as 44.
            const uint8_t recorded = uint8_t(recordPage == -1 ? pageIndex : recordPage);
            for (const auto& w : page.words) {
                std::string text = w.text.substr(0, kMaxOcrWord);
                // Does not cut inside a UTF-8 character. While the first dropped byte is a
                // continuation byte (10xxxxxx), one more byte goes. A two-byte character at bytes
                // 198 and 199 is split by the limit of 199, so the text shrinks to 198 bytes.
                while (text.size() < w.text.size() && !text.empty() &&
                       (static_cast<unsigned char>(w.text[text.size()]) & 0xC0) == 0x80)
                    text.pop_back();
                if (text.empty())
                    continue;
                const IsrDefs::ISTAT st =
                    words_->Push(text.c_str(), recorded, clamp16(w.left), clamp16(w.top),
                                 clamp16(w.right), clamp16(w.bottom), 0);
                if (st != IsrDefs::OK_STATUS)
                    return st;
            }
            // Reached for a page without words as well, so a blank page also moves the reader to
            // state 2.
            ++next_page_;
            state_ = 2;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}

IsrDefs::ISTAT DctImgReader::DetachCurrentFile() {
    // Tests the engine and not the state, so it refuses after Store, which closes the engine. The
    // collected words stay; the next ReadPage must name a file and start at page 0.
    if (!engine_)
        return IsrDefs::CALL_ERROR;
    path_.clear();
    next_page_ = 0;
    return IsrDefs::OK_STATUS;
}

uint32_t DctImgReader::NumOfWords() const {
    // There is no list when the constructor failed before making one.
    return words_ ? words_->NumOfWords() : 0;
}

// The list stays owned by the reader and must not be used after it. Ordering happens once, on the
// move from state 2 to 3; if it fails the state stays 2 and the call can be repeated.
IsrDefs::ISTAT DctImgReader::GetSearchList(const DctSearchList** list) {
    if (list)
        *list = nullptr;
    if (state_ == 2) {
        const IsrDefs::ISTAT st = words_->Order();
        if (st != IsrDefs::OK_STATUS)
            return st;
        state_ = 3;
    }
    // In state 4 the list is handed out as Store left it, without another Order.
    if (state_ != 3 && state_ != 4)
        return IsrDefs::CALL_ERROR;
    if (list)
        *list = words_.get();
    return IsrDefs::OK_STATUS;
}

// Works once: both outcomes leave state 2, and without the engine no more pages can be read. It
// also refuses after GetSearchList, which has moved the state to 3.
IsrDefs::ISTAT DctImgReader::Store(const char* path) {
    if (state_ != 2)
        return IsrDefs::CALL_ERROR;
    engine_.reset();
    const IsrDefs::ISTAT st = words_->Store(path);
    state_ = st == IsrDefs::OK_STATUS ? 4 : 6;
    return st;
}

// When converted is 0 nothing was written to the target, so the caller goes on with the source
// file.
IsrDefs::ISTAT DctImgReader::InsureOCRFormat(const char* target, const char* source,
                                             int* converted) {
    if (!target || !source)
        return IsrDefs::PARAMETER_ERROR;
    if (converted)
        *converted = 0;
    // The kind of page is read from its first bytes, whatever its name: a
    // TIFF page whose directory says it is bilevel 1-bit is left as it is
    // without decoding it; any other page is loaded and judged by its pixels.
    unsigned char magic[4] = {};
    // A file that can not be opened or has fewer than four bytes leaves zeros here, matches
    // neither kind, and gets its status from the load below.
    if (FILE* f = std::fopen(source, "rb")) {
        if (std::fread(magic, 1, sizeof magic, f) != sizeof magic)
            std::memset(magic, 0, sizeof magic);
        std::fclose(f);
    }
    // The two TIFF byte orders: "II" with 42 stored low byte first, "MM" with 42 stored high byte
    // first.
    const bool tiff = (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                      (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42);
    const bool bmp = magic[0] == 'B' && magic[1] == 'M';
    if (tiff && bilevel_tiff_header(source))
        return IsrDefs::OK_STATUS;
    CSImage image;
    IsrDefs::ISTAT st = image.Load(source, CSImage::FORMAT_DETECT, 1);
    if (st != IsrDefs::OK_STATUS)
        return st;
    const bool tiff_or_bmp = tiff || bmp;
    // A bilevel image of another file format passes this test by its pixels but not by its kind,
    // so it is still rewritten as TIFF.
    if (tiff_or_bmp && image.GetClass() == CSImage::CLASS_BILEVEL && image.GetBits() == 1)
        return IsrDefs::OK_STATUS;
    st = image.SaveBWTiff(target);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (converted)
        *converted = 1;
    return IsrDefs::OK_STATUS;
}
