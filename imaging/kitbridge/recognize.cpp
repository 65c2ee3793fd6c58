// Recognize: one OCR run over the pages of an image file, page after page,
// with the run's states and the engine's answers turned into statuses. The
// platform's OCR engine stands in for the outside one.
#include "kitbridge/recognize.h"

#include "osglue/boundary.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "kitbridge/kitcommon.h"
#include "ocr/ocr.h"

using namespace orvl::kitbridge;

namespace {

// The state of one run.
enum class RunState {
    Closed = 0,
    Ready = 1,
    Recognised = 2,
    Written = 3,
    PageEnded = 5,
    OpenFailed = 6,
    PageFailed = 7,
    TextFailed = 8,
};

// Engine codes without a status of their own, including ones added later, become INTERNAL_ERROR.
IStat engine_status(int32_t code) {
    switch (code) {
    case orvl::ocr::kOk:
        return IsrDefs::OK_STATUS;
    case orvl::ocr::kErrBadImage:
        return IsrDefs::DATA_READ_ERROR;
    case orvl::ocr::kErrNoMemory:
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    case orvl::ocr::kErrBadArgument:
        return IsrDefs::PARAMETER_ERROR;
    default:
        return IsrDefs::INTERNAL_ERROR;
    }
}

// One run is used in a fixed order: Open, then StartPage, WriteText and EndPage for each page,
// then Close. The state, the page number and the text file are shared by these calls, and a call
// out of turn gets CALL_ERROR or PARAMETER_ERROR instead of doing work.
class OcrRun {
public:
    ~OcrRun() { Close(); }

    // Starts the engine.
    IStat Open() {
        const int32_t rc = orvl::ocr::Engine::open(ocr_language(), &engine_);
        if (rc != orvl::ocr::kOk) {
            state_ = RunState::OpenFailed;
            return rc == orvl::ocr::kErrNoMemory ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                                 : IsrDefs::INTERNAL_ERROR;
        }
        state_ = RunState::Ready;
        return IsrDefs::OK_STATUS;
    }

    // Starts page `index` (from 0). Page 0 opens the image file and then
    // the text file; AT_EOF past the last page.
    IStat StartPage(int index, const char* image, const char* text) {
        if (!engine_)
            return IsrDefs::CALL_ERROR;
        // Pages must come in sequence. page_ starts at -1, so the first accepted index is 0, and
        // no page can be skipped or repeated.
        if (index != page_ + 1)
            return IsrDefs::PARAMETER_ERROR;
        if (index == 0) {
            if (state_ != RunState::Ready)
                return IsrDefs::CALL_ERROR;
            // The image is looked at before the text file is opened, because opening for writing
            // empties an existing file. An image that can not be read therefore leaves an earlier
            // text file as it was.
            orvl::imagekit::FileDescriptor desc;
            if (orvl::imagekit::read_info(image, orvl::imagekit::Format::Detect, &desc) !=
                orvl::imagekit::kOk) {
                state_ = RunState::PageFailed;
                return IsrDefs::DATA_READ_ERROR;
            }
            out_ = std::fopen(text, "wbe");
            if (!out_) {
                state_ = RunState::PageFailed;
                return IsrDefs::INTERNAL_ERROR;
            }
            pages_ = desc.page_count;
            path_ = image;
        } else if ((state_ != RunState::Written && state_ != RunState::PageEnded) ||
                   path_ != image) {
            return IsrDefs::CALL_ERROR;
        }
        page_ = index;
        // With two pages, index 2 ends up here. The state is left alone, since reaching the end is
        // not a failure.
        if (uint32_t(index) >= pages_)
            return IsrDefs::AT_EOF; // the end of the document
        const int32_t rc = engine_->recognize_file(path_, uint32_t(index), &text_);
        if (rc != orvl::ocr::kOk) {
            state_ = RunState::PageFailed;
            return engine_status(rc);
        }
        state_ = RunState::Recognised;
        return IsrDefs::OK_STATUS;
    }

    // Writes the recognised text of the page.
    IStat WriteText() {
        if (state_ != RunState::Recognised || !out_)
            return IsrDefs::CALL_ERROR;
        // The form feed goes in front of each page but the first, so three pages have two
        // separators and the file does not end with an added one.
        const std::string sep = page_ > 0 ? "\f" : "";
        // For page 0 the separator is empty; fwrite then returns 0, which equals its size, and the
        // text follows. A short count in either write is a failure.
        if (std::fwrite(sep.data(), 1, sep.size(), out_) != sep.size() ||
            std::fwrite(text_.text.data(), 1, text_.text.size(), out_) != text_.text.size()) {
            state_ = RunState::TextFailed;
            return IsrDefs::INTERNAL_ERROR;
        }
        state_ = RunState::Written;
        return IsrDefs::OK_STATUS;
    }

    void EndPage() { state_ = RunState::PageEnded; }

    // Closes the text file and the engine; a text file that does not close
    // gives 6.
    IStat Close() {
        IStat rc = IsrDefs::OK_STATUS;
        // Buffered text may reach the disk only at fclose, so a full disk can show up here for the
        // first time. Clearing out_ afterwards lets the destructor call Close again without
        // closing the file twice.
        if (out_ && std::fclose(out_) != 0)
            rc = IsrDefs::INTERNAL_ERROR;
        out_ = nullptr;
        engine_.reset();
        page_ = -1;
        state_ = RunState::Closed;
        return rc;
    }

private:
    RunState state_ = RunState::Closed;
    std::unique_ptr<orvl::ocr::Engine> engine_;
    int page_ = -1;
    uint32_t pages_ = 0;
    std::string path_;
    std::FILE* out_ = nullptr;
    orvl::ocr::PageText text_;
};

} // namespace

IsrDefs::ISTAT Recognize(const char* imagePath, const char* textPath) {
    if (!imagePath || !textPath)
        return IsrDefs::PARAMETER_ERROR;
    std::unique_ptr<OcrRun> run;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            run = std::make_unique<OcrRun>();
            IStat rc = run->Open();
            // The loop has no page count: it runs until some status is not OK, and AT_EOF from
            // StartPage is the normal way out.
            for (int page = 0; rc == IsrDefs::OK_STATUS; ++page) {
                rc = run->StartPage(page, imagePath, textPath);
                if (rc == IsrDefs::OK_STATUS)
                    rc = run->WriteText();
                if (rc == IsrDefs::OK_STATUS)
                    run->EndPage();
            }
            // Close is called here and not left to the destructor, which would lose its status.
            // That status counts only after a normal end; an earlier error is returned unchanged.
            const IStat closed = run->Close();
            if (rc == IsrDefs::AT_EOF)
                rc = closed;
            return rc;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}
