// Conversions of stream data between the producer's and the consumer's
// formats: each is given the room left in the reply and the ring's filled
// extent, and answers how much it consumed and produced.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

struct OVCImageConvert;
class ImgConvert;

namespace orvl::reqengine::jobs {

// Stream data formats (attributes 1600 and 1601).
enum : uint32_t {
    FMT_ANY = 0,
    FMT_BILEVEL_LINES = 1,
    FMT_DEVICE_RASTER = 2,
    FMT_GREY_LINES = 3,
    FMT_COLOUR_PLANES = 4,
    FMT_COLOUR_PIXELS = 5,
    FMT_JPEG = 6,
};

// The widest line a stream job converts (pixels).
inline constexpr uint32_t kMaxLineWidth = 65535;

enum class ConvKind { Copy, PlanesToPixels, Bilevel, Jpeg };

// The conversion for (write, read) formats; false when there is none.
bool ChooseConversion(uint32_t write_format, uint32_t read_format, ConvKind* kind);
// Whether the conversion needs the line width.
inline bool NeedsWidth(ConvKind k) {
    return k == ConvKind::PlanesToPixels || k == ConvKind::Bilevel;
}

class Conversion {
public:
    Conversion();
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Prepares the conversion; `width` for the kinds that need it (already
    // checked: 0 < width <= kMaxLineWidth). 0, 0x8003 or 0x8005.
    uint16_t Prepare(ConvKind kind, uint32_t width);
    bool prepared() const { return prepared_; }

    // One step: input from `in` (n bytes; `last` when they end the stream),
    // output to `out` (room bytes). 0, or 0x800E (0x8008 from an unknown
    // state of the JPEG decoder).
    uint16_t Run(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                 size_t* consumed, size_t* produced);
    // Output is still held (or owed) by the conversion.
    bool Pending() const;

private:
    void End();
    uint16_t RunPlanes(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                       size_t* consumed, size_t* produced);
    uint16_t RunBilevel(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                        size_t* consumed, size_t* produced);
    uint16_t RunJpeg(uint8_t* out, size_t room, const uint8_t* in, size_t n, bool last,
                     size_t* consumed, size_t* produced);

    bool prepared_ = false;
    ConvKind kind_ = ConvKind::Copy;
    uint32_t width_ = 0;
    // Planes to pixels: one line of three planes.
    std::vector<uint8_t> line_;
    size_t filled_ = 0, emitted_ = 0;
    // Bilevel decoding.
    std::unique_ptr<ImgConvert> img_;
    uint32_t img_buffer_ = 0;
    bool img_done_ = false, img_ended_ = false;
    uint32_t img_status_ = 0; // the engine's last answer, 0 when it must run again
    // JPEG decoding.
    OVCImageConvert* jpeg_ = nullptr;
    bool jpeg_fed_last_ = false;
};

} // namespace orvl::reqengine::jobs
