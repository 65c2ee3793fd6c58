// OVCconvertImgPage and OVConvertPageResolutionAndScale.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "jpegbridge/container.h"
#include "jpegbridge/jpegbridge.h"
#include "jpegbridge/kitcalls.h"
#include "jpegbridge/pixcodec.h"
#include "jpegbridge/tempfiles.h"
#include "osglue/ovfile.h"

namespace {

using orvl::jpegbridge::kit::Image;
using orvl::jpegbridge::kit::ImageClass;
using IStat = IsrDefs::ISTAT;

// Converts a page file to another format, or rescales it on the way. Both entry points load the
// source into an Image and hand it to write_target, which picks the writer by the target format
// number. Format 3 with option 4 goes through the plain codec on either side, with a raw temporary
// file between codec and image. OVCconvertImgPage copies a source whose format and option equal
// the target's without decoding it, and sends a TIFF that does not load to the container
// functions. File name extensions count here only for a source format of 0.
bool has_extension(const char* path, std::initializer_list<const char*> exts) {
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    const size_t dot = p.rfind('.');
    // A dot in a folder name is no extension: in "/scans.tif/page" the last dot stands before the
    // last slash.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext;
    // tolower is undefined for a negative char, so bytes above 127 go through unsigned char first.
    for (char c : p.substr(dot + 1))
        ext.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    for (const char* e : exts)
        if (ext == e)
            return true;
    return false;
}

// Raw lines: every line of the image, top first, one byte a pixel (three
// for RGB).
IStat write_raw(const Image& img, const char* path) {
    // Without O_TRUNC a longer file already there would keep its tail behind the new lines.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return IsrDefs::FILE_OPEN_ERROR;
    IStat rc = IsrDefs::OK_STATUS;
    for (uint32_t y = 0; y < img.height() && rc == IsrDefs::OK_STATUS; ++y) {
        const uint8_t* p = img.line(y);
        size_t left = img.line_size();
        while (left > 0) {
            // write may take less than asked: when 100 bytes of a 300-byte line go out, p moves on
            // by 100 and the loop asks for the other 200. An interrupted call is repeated from the
            // same place.
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                rc = IsrDefs::DATA_READ_ERROR; // a short write
                break;
            }
            p += n;
            left -= size_t(n);
        }
    }
    // close can report a write error held back until now; an earlier failure keeps its own code.
    if (::close(fd) != 0 && rc == IsrDefs::OK_STATUS)
        rc = IsrDefs::FILE_CLOSE_ERROR;
    return rc;
}

// JPEG through the plain codec: raw RGB lines in a temporary file, then the
// codec. Its answer is the result.
IStat write_jpeg_plain(Image img, const char* path) {
    // Refused before the conversion below could turn it to RGB. The kit's path in write_target
    // makes such an image grey instead.
    if (img.image_class() == ImageClass::Bilevel)
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    if (img.image_class() != ImageClass::Rgb &&
        orvl::jpegbridge::kit::convert(&img, ImageClass::Rgb) != IsrDefs::OK_STATUS)
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    const std::string raw = orvl::jpegbridge::make_temp_file("OVIMG");
    if (raw.empty())
        return IsrDefs::IO_ERROR;
    // The codec gets width and height as arguments, since the raw file has no header; the RGB
    // conversion above is what makes each line width x 3 bytes.
    IStat rc = write_raw(img, raw.c_str());
    if (rc == IsrDefs::OK_STATUS)
        rc = orvl::jpegbridge::pix_status(orvl::jpegbridge::CompressRGBFileToJpeg(
            raw.c_str(), img.width(), img.height(), path, 6));
    orvl::jpegbridge::remove_file(raw);
    return rc;
}

// Step 5: the target by its format.
IStat write_target(Image img, const char* path, uint32_t format, uint32_t option) {
    // The option counts for two formats only: 4 sends format 3 to the plain codec, and 5 becomes
    // the flag of save_page for format 10. The kit's save gets a fixed 1. Format 8 and numbers
    // above 10 are refused.
    switch (format) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
        return orvl::jpegbridge::kit::save(img, path, format, 1);
    case 2:
        if (img.image_class() != ImageClass::Rgb) {
            const IStat rc = orvl::jpegbridge::kit::convert(&img, ImageClass::Rgb);
            if (rc != IsrDefs::OK_STATUS)
                return rc;
        }
        return orvl::jpegbridge::kit::save(img, path, 2, 1);
    case 3:
        if (option == 4)
            return write_jpeg_plain(std::move(img), path);
        if (img.image_class() == ImageClass::Bilevel) {
            const IStat rc = orvl::jpegbridge::kit::convert(&img, ImageClass::Grey);
            if (rc != IsrDefs::OK_STATUS)
                return rc;
        }
        return orvl::jpegbridge::kit::save(img, path, 3, 1);
    case 9:
        return write_raw(img, path);
    case 10:
        return orvl::jpegbridge::container::save_page(std::move(img), path, option == 5);
    default:
        return IsrDefs::PARAMETER_ERROR;
    }
}

// Step 3: a JPEG decoded by the plain codec, with the header read by the
// kit.
IStat load_jpeg_plain(const char* source, Image* out) {
    const std::string raw = orvl::jpegbridge::make_temp_file("RAW");
    if (raw.empty())
        return IsrDefs::INTERNAL_ERROR;
    IStat rc = orvl::jpegbridge::pix_status(
        orvl::jpegbridge::DecompressJpegFile(source, 6, raw.c_str(), 2));
    orvl::imagekit::FileDescriptor d;
    uint32_t x = 0, y = 0;
    // The decoded lines carry no size or class, so the header supplies them. Image rows must be as
    // long as the lines the codec wrote, because the loop below reads them back to back.
    if (rc == IsrDefs::OK_STATUS)
        rc = orvl::jpegbridge::kit::load_header(source, 3, &d, &x, &y);
    Image img;
    if (rc == IsrDefs::OK_STATUS &&
        Image::create(d.width, d.height, d.image_class, d.bits, &img) != orvl::imagekit::kOk)
        rc = IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    if (rc == IsrDefs::OK_STATUS) {
        std::FILE* f = std::fopen(raw.c_str(), "rbe");
        if (!f) {
            rc = IsrDefs::FILE_OPEN_ERROR;
        } else {
            for (uint32_t row = 0; row < img.height() && rc == IsrDefs::OK_STATUS; ++row)
                if (std::fread(img.line(row), 1, img.line_size(), f) != img.line_size())
                    rc = IsrDefs::DATA_READ_ERROR;
            if (std::fclose(f) != 0 && rc == IsrDefs::OK_STATUS)
                rc = IsrDefs::FILE_CLOSE_ERROR;
        }
    }
    orvl::jpegbridge::remove_file(raw);
    if (rc == IsrDefs::OK_STATUS) {
        // The caller's image is replaced only after every step worked; on a failure it stays as it
        // was.
        img.set_resolution_dpi(x, y);
        *out = std::move(img);
    }
    return rc;
}

} // namespace

extern "C" IsrDefs::ISTAT OVCconvertImgPage(const char* source, uint32_t source_format,
                                            uint32_t source_option, const char* target,
                                            uint32_t target_format, uint32_t target_option) {
    if (!source || !target)
        return IsrDefs::PARAMETER_ERROR;
    // Step 1: the same format and option is a copy.
    if (source_format == target_format && source_option == target_option)
        return OvCopyFile(source, target, 0) == 0 ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
    Image img;
    IStat rc;
    const bool tiff =
        source_format == 5 || (source_format == 0 && has_extension(source, {"tif", "tiff"}));
    if (tiff) {
        // Step 2: a TIFF page, or else every page of a page-image container.
        rc = orvl::jpegbridge::kit::load(source, 5, &img);
        if (rc != IsrDefs::OK_STATUS)
            return orvl::jpegbridge::container::save_all_pages(source, target, target_format);
    } else if (source_format == 3 && source_option == 4) {
        rc = load_jpeg_plain(source, &img);
    } else if (source_format > 7) {
        // Formats 9 and 10 are targets only. As a source they get through just the copy of step 1,
        // for example 9 to 9 with equal options.
        return IsrDefs::PARAMETER_ERROR;
    } else {
        rc = orvl::jpegbridge::kit::load(source, source_format, &img);
    }
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    return write_target(std::move(img), target, target_format, target_option);
}

// The caller sets the new width in pixels; the height follows from it so that the page keeps its
// proportions as measured in inches, even when the two resolutions differ.
extern "C" IsrDefs::ISTAT OVConvertPageResolutionAndScale(const char* source,
                                                          uint32_t source_format,
                                                          const char* target,
                                                          uint32_t target_format, uint32_t x_dpi,
                                                          uint32_t y_dpi, uint32_t width) {
    if (!source || !target || x_dpi == 0 || y_dpi == 0 || width == 0)
        return IsrDefs::PARAMETER_ERROR;
    Image img;
    IStat rc = orvl::jpegbridge::kit::load(source, source_format, &img);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // Taken before set_resolution_dpi replaces them. They are doubles because the product below
    // outgrows 32 bits: 5000 x 600 x 600 x 5000 is 9 x 10^12.
    const double old_x = img.x_dpi(), old_y = img.y_dpi();
    const double old_w = img.width(), old_h = img.height();
    img.set_resolution_dpi(std::max<uint32_t>(x_dpi, 36), std::max<uint32_t>(y_dpi, 36));
    // A 1000 x 2000 image at 200 x 100 dpi measures 5 by 20 inches. For 100 x 100 dpi and a width
    // of 500 this gives 2000 x 200 x 100 x 500 / (100 x 1000 x 100) = 2000 lines, again 5 by 20
    // inches.
    const double h = old_h * old_x * y_dpi * width / (old_y * old_w * x_dpi);
    // Limited before the cast, since a double outside the range of uint32_t has no defined
    // conversion. Fractions are cut off, and a very flat page still gets one line.
    const uint32_t height = h < 1 ? 1 : h > 65535 ? 65535 : uint32_t(h);
    Image scaled;
    rc = orvl::jpegbridge::kit::scale(img, width, height, &scaled);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // Option 6 is neither 4 nor 5, so a JPEG target is written by the kit and format 10 gets a
    // false flag.
    return write_target(std::move(scaled), target, target_format, 6);
}
