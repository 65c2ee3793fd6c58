// The imaging kit calls of the page conversions, through kitbridge's
// CSImage and CSKitInterface.
#include "jpegbridge/kitcalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "kitbridge/kitbridge.h"
#include "osglue/boundary.h"

namespace orvl::jpegbridge::kit {

namespace ik = orvl::imagekit;

namespace {

// Runs the imaging kit's operations on plain Image values by lending each one to a CSImage and
// taking the result back. attach turns an image into a kit handle owned through the CSImage, and
// detach reverses it. convert and dither move the caller's image through this path, while save and
// scale work on a copy. RawReader instead keeps one CSImage across calls: open must succeed before
// lines can be read.
bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the CSImage's image back out.
IStat detach(CSImage& cs, Image* out) {
    // A negative handle stops before detach_image is tried; both failures give the same status.
    const int32_t h = cs.DetachHandle();
    if (h < 0 || ik::detach_image(h, out) != ik::kOk)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    return IsrDefs::OK_STATUS;
}

} // namespace

// The image is handed over by move, so the caller must not use img afterwards, whatever the
// status.
IStat attach(CSImage& cs, Image&& img) {
    const int32_t h = ik::adopt_image(std::move(img));
    if (h < 0)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    return cs.SetHandle(h);
}

IStat load(const char* path, uint32_t format, Image* out) {
    if (!path || !out)
        return IsrDefs::PARAMETER_ERROR;
    CSImage cs;
    // The image keeps the class it was read as: a BMP of 1 or 8 bits is a
    // palette image, whatever its palette holds.
    IStat rc = cs.Load(path, format, 1);
    // Without a successful load there is nothing to detach, and out is not touched.
    if (rc == IsrDefs::OK_STATUS)
        rc = detach(cs, out);
    return rc;
}

IStat load_header(const char* path, uint32_t format, ik::FileDescriptor* desc, uint32_t* x_dpi,
                  uint32_t* y_dpi) {
    if (!path || !desc || !x_dpi || !y_dpi)
        return IsrDefs::PARAMETER_ERROR;
    CSImage cs;
    // The last argument is 0 here and 1 in load: only the properties are wanted, and no image is
    // detached. The outputs are written only after success.
    const IStat rc = cs.Load(path, format, 0);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    desc->format = ik::Format(cs.GetSourceFormat());
    desc->width = cs.GetWidth();
    desc->height = cs.GetHeight();
    desc->image_class = ImageClass(cs.GetClass());
    desc->bits = cs.GetBits();
    desc->option = cs.GetSourceOption();
    *x_dpi = cs.GetXResolution();
    *y_dpi = cs.GetYResolution();
    return IsrDefs::OK_STATUS;
}

IStat save(const Image& img, const char* path, uint32_t format, uint32_t option) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    CSImage cs;
    // The copy keeps the caller's image unchanged by the conversion below, at the cost of holding
    // the pixels twice.
    IStat rc = attach(cs, Image(img));
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // JPEG holds grey and RGB only.
    const bool jpeg =
        format == 3 || (format == 0 && ik::format_from_extension(path) == ik::Format::Jpeg);
    // Bilevel becomes grey and palette becomes RGB. The name counts only with format 0: "a.jpg"
    // with format 0 is converted, with format 5 it is not.
    if (jpeg &&
        (img.image_class() == ImageClass::Bilevel || img.image_class() == ImageClass::Palette)) {
        CSKitInterface kit;
        rc = kit.Convert(&cs, img.image_class() == ImageClass::Bilevel ? CSImage::CLASS_GREY
                                                                       : CSImage::CLASS_RGB);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    // CSImage reports a BMP file it can not create as a failed write (14);
    // this library reports every target that does not open as 9.
    const bool bmp = format == 1 || (format != 2 && format != 6 &&
                                     ik::format_from_extension(path) == ik::Format::Bmp);
    if (bmp) {
        // A trial open without O_TRUNC, so an existing file keeps its content until Save. A new
        // file stays behind empty if Save then fails.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return IsrDefs::FILE_OPEN_ERROR;
        ::close(fd);
    }
    return cs.Save(path, format, option);
}

IStat convert(Image* img, ImageClass cls) {
    CSImage cs;
    IStat rc = attach(cs, std::move(*img));
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    CSKitInterface kit;
    rc = kit.Convert(&cs, uint32_t(cls));
    // Done before rc is examined, because the image was moved into cs and a failed conversion must
    // still give it back. The conversion's own error outweighs one from detach.
    const IStat back = detach(cs, img); // the image, converted or not
    return rc != IsrDefs::OK_STATUS ? rc : back;
}

IStat dither(Image* img, uint16_t method) {
    CSImage cs;
    IStat rc = attach(cs, std::move(*img));
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    CSKitInterface kit;
    rc = kit.Dither(&cs, method);
    // As in convert, the image returns to the caller even when dithering fails.
    const IStat back = detach(cs, img);
    return rc != IsrDefs::OK_STATUS ? rc : back;
}

IStat scale(const Image& img, uint32_t width, uint32_t height, Image* out) {
    // The kit takes 16-bit sizes; without this check 65536 would wrap to 0 in the casts below.
    if (width > 65535 || height > 65535)
        return IsrDefs::ERROR_STATUS;
    CSImage cs;
    IStat rc = attach(cs, Image(img));
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    CSKitInterface kit;
    CSImage* scaled = nullptr;
    rc = kit.Scale(&cs, nullptr, &scaled, uint16_t(width), uint16_t(height), 0);
    // The result is a separate CSImage, so its image has to be taken out before ReleaseImg gives
    // that object up.
    if (rc == IsrDefs::OK_STATUS)
        rc = detach(*scaled, out);
    kit.ReleaseImg(&scaled);
    return rc;
}

// Defined where CSImage is a complete type, which destroying a std::unique_ptr to it requires.
RawReader::RawReader() = default;
RawReader::~RawReader() = default;

// The system's format ids as this library reads them: a ".fpx", ".bmp" or
// ".jpg" file name outweighs the id.
IStat RawReader::open(const char* path, uint32_t format) {
    // Closing first means that a failed open leaves the reader closed, not still on the previous
    // file.
    close();
    if (!path || !exists(path))
        return IsrDefs::PARAMETER_ERROR;
    const ik::Format by_name = ik::format_from_extension(path);
    uint32_t id = format;
    // The first match wins, in the order FlashPix, BMP, JPEG. Format 3 with "x.bmp" gives 1, but
    // format 1 with "x.jpg" stays 1. Format 7 passes only when the name matches; 0, 4 and 5 go on
    // unchanged.
    if (format == 2 || by_name == ik::Format::FlashPix)
        id = 2;
    else if (format == 1 || by_name == ik::Format::Bmp)
        id = 1;
    else if (format == 3 || by_name == ik::Format::Jpeg)
        id = 3;
    else if (format > 5)
        return IsrDefs::IMAGE_DATA_ERROR;
    // No room for the kit image is the reader's own answer, 19.
    if (!image_)
        image_ = orvl::osglue::guarded([] { return std::make_unique<CSImage>(); },
                                       [] { return std::unique_ptr<CSImage>(); });
    if (!image_)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    const IStat rc = image_->Open(path, id);
    open_ = rc == IsrDefs::OK_STATUS;
    return rc;
}

IStat RawReader::read_lines(uint8_t* buffer, uint32_t count) {
    if (!buffer)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    if (!open_)
        return IsrDefs::DATA_READ_ERROR;
    return image_->ReadLinesRaw(buffer, count);
}

// Gives 0 while closed, when image_ may still be null.
uint32_t RawReader::line_size() const {
    return open_ ? image_->GetLineSize() : 0;
}
uint32_t RawReader::height() const {
    return open_ ? image_->GetHeight() : 0;
}
// The CSImage is kept for the next open; only its file is closed. Repeated calls do no harm to
// open_.
void RawReader::close() {
    if (image_)
        image_->Close();
    open_ = false;
}

} // namespace orvl::jpegbridge::kit
