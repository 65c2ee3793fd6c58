// ImgConvert: a decoder feeding an encoder line by line, driven by the
// caller's input and output.
#include "pagecodec/imgconvert.h"

#include "boundary/boundary.h"
#include "pagecodec/facadecommon.h"
#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

#include <memory>

using namespace orvl::pagecodec; // NOLINT: the library's own helpers

// Converts a page between codings by passing one line at a time through a single ImgLine that the
// decoder fills and the encoder reads. Initialize comes first; the caller then alternates
// RunEngine with ProvideInput or GetOutput, as the returned status asks. Until Initialize succeeds
// there is no block, and the input, engine and output calls return 0.
struct ImgConvert::Block {
    ImgLine line;
    ImgDecode decoder;
    ImgEncode encoder;
    bool lineHanded = false; // a decoded line went to the encoder
};

ImgConvert::ImgConvert() = default;
ImgConvert::~ImgConvert() = default;

int ImgConvert::Initialize(IMG_ENCODING inputEncoding, uint32_t width, IMG_BIT_ORDER inputBitOrder,
                           IMG_ENCODING outputEncoding, IMG_BIT_ORDER outputBitOrder,
                           uint32_t outputThreshold, int& error) {
    error = IMG_ERR_NONE;
    // The former block goes first, so a failed call leaves no old conversion to run on.
    b_.reset();
    if (!HasLineCoder(inputEncoding & IMG_ENC_BASE_MASK) ||
        !HasLineCoder(outputEncoding & IMG_ENC_BASE_MASK) || width == 0 ||
        width > IMG_MAX_LINE_WIDTH)
        return FacadeFail(error, IMG_ERR_RANGE);
    return orvl::boundary::guarded(
        [&]() -> int {
            b_ = std::make_unique<Block>();
            if (!b_->line.InitializeClass(width)) {
                b_.reset();
                return FacadeFail(error, IMG_ERR_MEMORY);
            }
            if (!b_->decoder.InitializePage(inputEncoding, width, NormalBitOrder(inputBitOrder),
                                            b_->line) ||
                !b_->encoder.InitializePage(width, outputEncoding, NormalBitOrder(outputBitOrder),
                                            outputThreshold, error)) {
                // The decoder's setup reports no error code, so a failure that left none is given
                // as a range error.
                if (error == IMG_ERR_NONE)
                    error = IMG_ERR_RANGE;
                b_.reset();
                return 0;
            }
            return 1;
        },
        [&] {
            b_.reset();
            return FacadeFail(error, IMG_ERR_MEMORY);
        });
}

int ImgConvert::ProvideInput(const void* data, uint32_t length) {
    if (!b_)
        return 0;
    // A length of zero is passed on as a null buffer, the decoder's end of input signal, whatever
    // the pointer was.
    return b_->decoder.ProcessInputBuffer(length ? data : nullptr, length);
}

int ImgConvert::RunEngine(IMG_PROCESS_STS& status) {
    if (!b_)
        return 0;
    Block& b = *b_;
    for (;;) {
        IMG_PROCESS_STS st = 0;
        // The encoder runs before the decoder, so waiting output is handed out before another line
        // is decoded. lineHanded keeps its value across that return, and the reference line
        // changes only once the encoder wants more.
        if (!b.encoder.Process(st))
            return 0;
        if (st == IMG_STS_OUTPUT_WAITING || st == IMG_STS_PAGE_DONE) {
            status = st;
            return 1;
        }
        // The encoder has coded the line it had: it becomes the reference
        // line before the next one is decoded.
        if (b.lineHanded) {
            b.line.UpdateReferenceLine();
            b.lineHanded = false;
        }
        IMG_PROCESS_STS ds = 0;
        if (!b.decoder.Process(ds))
            ds = IMG_STS_DATA_ERROR;
        if (ds == IMG_STS_LINE_READY) {
            b.encoder.ProcessLine(b.line);
            b.lineHanded = true;
        } else if (ds == IMG_STS_PAGE_END) {
            // The loop goes on after this, so the encoder can deliver its remaining output before
            // it reports the page done.
            b.encoder.EndPage();
        } else {
            // A request for input also leaves here; the next call resumes with the same block.
            status = ds;
            return 1;
        }
    }
}

int ImgConvert::GetOutput(void* buffer, uint32_t max, uint32_t& got) {
    got = 0;
    if (!b_)
        return 0;
    return b_->encoder.GetEncodedData(buffer, max, got);
}

int ImgConvert::Terminate(int& error) {
    error = IMG_ERR_NONE;
    // The block itself is kept, and without one the call still succeeds with no error.
    if (b_) {
        b_->decoder.EndPage(error);
        b_->line.TerminateClass();
        b_->encoder.Terminate();
        b_->lineHanded = false;
    }
    return 1;
}
