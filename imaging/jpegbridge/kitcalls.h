// Every call this library makes to the imaging kit and the OCR engine, in
// one place: image load and save by the system's format ids, class
// conversion, dithering, scaling and raw line reading, with the kit's codes
// turned into status values.
#pragma once

#include <cstdint>
#include <memory>

#include "imagekit/imagekit.h"
#include "isrdefs/isrdefs.h"

class CSImage;

namespace orvl::jpegbridge::kit {

using orvl::imagekit::Image;
using orvl::imagekit::ImageClass;
using IStat = IsrDefs::ISTAT;

// Loads a page file: ".fpx", ".bmp" or ".jpg" file names (compared without
// case) choose their format, else ids 1 to 5 choose theirs and 0 looks at
// the content. A resolution the file does not give is 96 dpi; none is
// below 36. 4 null path or missing file, 9 unreadable, 11 no memory, 13 a
// failed read, 18 no module, 23 unsupported content.
IStat load(const char* path, uint32_t format, Image* out);

// The size, class and resolution of a page file without its pixels.
IStat load_header(const char* path, uint32_t format, orvl::imagekit::FileDescriptor* desc,
                  uint32_t* x_dpi, uint32_t* y_dpi);

// Writes an image: ".fpx", ".bmp", ".htm"/".html" file names or ids 2, 1,
// 6 choose those; ids 3, 4, 5 JPEG, PCX, TIFF; id 0 the file name's
// extension. JPEG gets a bilevel image as grey and a palette image as RGB.
// 4 null path, 9 the file does not open, 11 no memory, 14 a failed write,
// 15 no module.
IStat save(const Image& img, const char* path, uint32_t format, uint32_t option);

IStat convert(Image* img, ImageClass cls);
IStat dither(Image* img, uint16_t method);
IStat scale(const Image& img, uint32_t width, uint32_t height, Image* out);

// Hands an image to a CSImage (its resolution comes along). 11 when the kit
// can not take it.
IStat attach(CSImage& cs, Image&& img);

// Raw line reading of a file without making an image, over CSImage's raw
// line reading.
class RawReader {
public:
    RawReader();
    ~RawReader();
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    // 4 missing file, 9 open failure, 18 no module, 19 no memory, 23 class
    // or depth not supported.
    IStat open(const char* path, uint32_t format);
    // The next lines as the module gives them; 11 without buffer, 13 on a
    // failure.
    IStat read_lines(uint8_t* buffer, uint32_t count);
    uint32_t line_size() const;
    uint32_t height() const;
    void close();

private:
    std::unique_ptr<CSImage> image_;
    bool open_ = false;
};

} // namespace orvl::jpegbridge::kit
