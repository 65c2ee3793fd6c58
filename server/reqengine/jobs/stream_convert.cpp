// Conversions of stream data: plain copy, colour planes to pixel order,
// device raster coding to bilevel lines, and JPEG to raw lines.
#include "reqengine/jobs/stream_convert.h"

#include "reqengine/jobs/serverjobs.h"

#include "jpegbridge/jpegbridge.h"
#include "osglue/boundary.h"
#include "pagecodec/imgconvert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvl::reqengine::jobs {

// Converts stream data piece by piece, with whatever input and output room each call brings.
// ChooseConversion maps a pair of formats to a ConvKind, or returns false and leaves *kind alone;
// Prepare sets up the state for that kind, and Run is then called repeatedly. Run reports how much
// input it consumed and how much output it produced, and keeps partial lines and decoder state for
// the next call. Pending tells whether the conversion still has something to finish, and End
// releases everything.
bool ChooseConversion(uint32_t write_format, uint32_t read_format, ConvKind* kind) {
    // Tested first, so a format paired with FMT_ANY is passed through undecoded, JPEG included.
    if (write_format == read_format || write_format == FMT_ANY || read_format == FMT_ANY)
        *kind = ConvKind::Copy;
    else if (write_format == FMT_DEVICE_RASTER && read_format == FMT_BILEVEL_LINES)
        *kind = ConvKind::Bilevel;
    else if (write_format == FMT_COLOUR_PLANES && read_format == FMT_COLOUR_PIXELS)
        *kind = ConvKind::PlanesToPixels;
    else if (write_format == FMT_JPEG &&
             (read_format == FMT_COLOUR_PIXELS || read_format == FMT_GREY_LINES))
        *kind = ConvKind::Jpeg;
    else
        return false;
    return true;
}

Conversion::Conversion() = default;

Conversion::~Conversion() {
    End();
}

// Can be called repeatedly and in any state: Prepare uses it to start afresh and to undo a failed
// set-up, the destructor to clean up.
void Conversion::End() {
    line_.clear();
    // clear alone keeps the capacity, which would hold a wide line's memory until the next use.
    line_.shrink_to_fit();
    filled_ = emitted_ = 0;
    if (img_) {
        int error = 0;
        img_->Terminate(error);
        img_.reset();
    }
    if (jpeg_)
        OVCImageConvertClose(&jpeg_);
    jpeg_ = nullptr;
    prepared_ = false;
}

uint16_t Conversion::Prepare(ConvKind kind, uint32_t width) {
    End();
    kind_ = kind;
    width_ = width;
    // Short of memory, what was made so far is ended again.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            switch (kind) {
            case ConvKind::Copy:
                break;
            case ConvKind::PlanesToPixels:
                // One line of three planes, each width bytes long; width 4 gives 12 bytes. The
                // cast makes the product size_t, so a large width does not wrap at 32 bits.
                line_.assign(size_t(3) * width, 0);
                break;
            case ConvKind::Bilevel: {
                img_ = std::make_unique<ImgConvert>();
                // Also the largest piece RunBilevel passes in or asks for at once. Width 2480
                // gives 310 and so 2048; width 20000 gives 2500.
                img_buffer_ = std::max<uint32_t>(width / 8, 2048);
                int error = 0;
                if (!img_->Initialize(IMG_ENC_RASTER, width, IMG_BO_LSB_FIRST, IMG_ENC_BILEVEL_W1,
                                      IMG_BO_MSB_FIRST, img_buffer_, error)) {
                    // Dropped here so that End does not call Terminate on a converter that was not
                    // initialized.
                    img_.reset();
                    return JST_SERVER_FAILURE;
                }
                img_done_ = img_ended_ = false;
                img_status_ = 0;
                break;
            }
            case ConvKind::Jpeg: {
                int status = 0;
                // Repair first: device JPEGs may give their height only in a
                // DNL marker; the repair leaves other files as they are.
                jpeg_ = OVCImageConvertInitialize(3, 9, 1, &status);
                if (!jpeg_)
                    return JST_NO_MEMORY;
                jpeg_fed_last_ = false;
                break;
            }
            }
            // Reached only when the whole set-up worked; the error returns above leave it false.
            prepared_ = true;
            return JST_OK;
        },
        [&] {
            End();
            return uint16_t(JST_NO_MEMORY);
        });
}

// For planes this is also true for a line that is only partly filled, and for bilevel it is true
// from Prepare until the page is done, even before any input.
bool Conversion::Pending() const {
    switch (kind_) {
    case ConvKind::Copy:
        return false;
    case ConvKind::PlanesToPixels:
        return filled_ > 0;
    case ConvKind::Bilevel:
        return !img_done_;
    case ConvKind::Jpeg:
        return jpeg_ && OVCImageConvertNextOperation(jpeg_) != OVC_FINISHED;
    }
    return false;
}

// The caller has to offer unconsumed input again: a copy of 100 bytes into room for 64 consumes 64
// and leaves 36. Both counts are zeroed first, and the early returns of the helpers rely on that.
uint16_t Conversion::Run(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                         size_t* consumed, size_t* produced) {
    *consumed = *produced = 0;
    switch (kind_) {
    case ConvKind::Copy: {
        const size_t k = std::min(room, n);
        if (k)
            std::memcpy(out, in, k);
        *consumed = *produced = k;
        return JST_OK;
    }
    case ConvKind::PlanesToPixels:
        return RunPlanes(out, room, in, n, last, consumed, produced);
    case ConvKind::Bilevel:
        return RunBilevel(out, room, in, n, last, consumed, produced);
    case ConvKind::Jpeg:
        return RunJpeg(out, room, in, n, last, consumed, produced);
    }
    return JST_READ_FAILED;
}

// Byte k of a pixel line is byte (k mod 3) * W + k div 3 of the plane line.
uint16_t Conversion::RunPlanes(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                               size_t* consumed, size_t* produced) {
    const size_t line = line_.size();
    size_t c = 0, p = 0;
    for (;;) {
        // A line is collected whole before any of it goes out, since its first pixel already needs
        // a byte from the third plane.
        if (filled_ < line) {
            const size_t k = std::min(line - filled_, n - c);
            if (k == 0)
                break;
            std::memcpy(line_.data() + filled_, in + c, k);
            filled_ += k;
            c += k;
            continue;
        }
        // The full line stays in line_, and emitted_ marks where the next call resumes.
        if (p == room)
            break;
        while (emitted_ < line && p < room) {
            // With width 4, output byte 5 is taken from (5 mod 3) * 4 + 5 div 3 = 9, the second
            // byte of the third plane.
            out[p++] = line_[(emitted_ % 3) * width_ + emitted_ / 3];
            ++emitted_;
        }
        if (emitted_ == line)
            filled_ = emitted_ = 0;
    }
    // The stream ended inside a line: the incomplete line can not be put
    // in pixel order and is dropped, so the consumer still sees the end.
    if (last && c == n && filled_ > 0 && filled_ < line)
        filled_ = 0;
    *consumed = c;
    *produced = p;
    return JST_OK;
}

uint16_t Conversion::RunBilevel(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                                size_t* consumed, size_t* produced) {
    size_t c = 0, p = 0;
    while (!img_done_) {
        // Zero means the engine may run on. Another value is a request not served yet; it is kept
        // across calls, so the engine is not run again before it gets its input or its output is
        // fetched.
        if (img_status_ == 0) {
            IMG_PROCESS_STS st = 0;
            if (!img_->RunEngine(st))
                return JST_READ_FAILED;
            img_status_ = st;
        }
        if (img_status_ == IMG_STS_NEED_INPUT) {
            if (c < n) {
                const size_t k = std::min<size_t>(n - c, img_buffer_);
                if (!img_->ProvideInput(in + c, uint32_t(k)))
                    return JST_READ_FAILED;
                c += k;
            } else if (last && !img_ended_) {
                // An empty piece tells the engine that the input has ended; img_ended_ keeps it
                // from being sent twice.
                if (!img_->ProvideInput(nullptr, 0))
                    return JST_READ_FAILED;
                img_ended_ = true;
            } else {
                break; // waits for more input
            }
            img_status_ = 0;
        } else if (img_status_ == IMG_STS_OUTPUT_WAITING) {
            // The status stays at output waiting, so the next call with room goes straight to
            // GetOutput.
            if (p == room)
                break;
            uint32_t got = 0;
            if (!img_->GetOutput(out + p, uint32_t(std::min<size_t>(room - p, img_buffer_)), got))
                return JST_READ_FAILED;
            p += got;
            img_status_ = 0;
        } else if (img_status_ == IMG_STS_PAGE_DONE) {
            img_done_ = true;
        } else {
            return JST_READ_FAILED; // data error
        }
    }
    if (img_done_)
        c = n; // what follows the page is not decoded
    *consumed = c;
    *produced = p;
    return JST_OK;
}

// The converter's own state decides the step: it takes all input first, then gives output. Until
// the last piece is in, calls consume and produce nothing.
uint16_t Conversion::RunJpeg(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                             size_t* consumed, size_t* produced) {
    const uint32_t state = OVCImageConvertNextOperation(jpeg_);
    if (state == OVC_TAKING_INPUT) {
        // An empty piece is passed on only with last, where it closes the input.
        if (n == 0 && !last)
            return JST_OK;
        int status = 0;
        if (OVCWriteImageData(jpeg_, in, uint32_t(n), last ? 1 : 0, &status) != IsrDefs::OK_STATUS)
            return JST_READ_FAILED;
        *consumed = n;
        // After the last piece the same call goes on to read output if the converter is ready. In
        // another state it returns, and the next call acts on that state.
        if (!last || OVCImageConvertNextOperation(jpeg_) != OVC_GIVING_OUTPUT)
            return JST_OK;
        jpeg_fed_last_ = true;
    } else if (state == OVC_FINISHED) {
        *consumed = n;
        return JST_OK;
    } else if (state != OVC_GIVING_OUTPUT) {
        return state == OVC_FAILED ? JST_READ_FAILED : JST_MALFORMED;
    }
    // No room is not an error; the output waits in the converter for the next call.
    if (room == 0)
        return JST_OK;
    uint32_t got = 0;
    if (OVCReadImageData(jpeg_, out, uint32_t(room), &got) != IsrDefs::OK_STATUS)
        return JST_READ_FAILED;
    *produced = got;
    return JST_OK;
}

} // namespace orvl::reqengine::jobs
