// Container output of the page conversion over the page-image container's
// facade (ImgXFile): one image as a one-page container, and every page of
// a container as image files.
#include "jpegbridge/container.h"

#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "pagecodec/imgxfile.h"

namespace jpegbridge::container {
namespace {

using IStat = IsrDefs::ISTAT;
using kit::Image;
using kit::ImageClass;

constexpr uint32_t kCreate = 4098; // create, read and write
constexpr uint32_t kRead = 0;

// Page n's path: "_n" before the file name's last ".", or at the end.
std::string page_path(const std::string& path, uint32_t n) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    const std::string tag = "_" + std::to_string(n);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

uint32_t dpi_of(IMG_RES_UNITS unit, uint32_t thousandths) {
    if (unit == IMG_RES_INCH)
        return thousandths / 1000;
    if (unit == IMG_RES_CENTIMETER)
        return uint32_t(thousandths * 2.54 / 1000 + 0.5);
    return 0;
}

// The selected page as an image: bilevel codings decoded to packed lines,
// grey and RGB pages as stored.
IStat read_page(ImgXFile& f, uint32_t page, Image* out) {
    int err = 0;
    if (!f.SelectPage(page, err))
        return IsrDefs::DATA_READ_ERROR;
    IMG_ENCODING enc = 0;
    uint32_t w = 0, lines = 0, x = 0, y = 0;
    IMG_RES_UNITS unit = IMG_RES_NONE;
    f.GetPageEncoding(enc);
    f.GetPageDimensions(w, lines);
    f.GetPageResolution(unit, x, y);
    enc &= IMG_ENC_BASE_MASK;
    ImageClass cls = ImageClass::Bilevel;
    IMG_ENCODING read_as = IMG_ENC_BILEVEL_W1;
    uint32_t row = (w + 7) / 8;
    if (enc == IMG_ENC_GRAY8) {
        cls = ImageClass::Grey, read_as = IMG_ENC_AS_STORED, row = w;
    } else if (enc == IMG_ENC_RGB24) {
        cls = ImageClass::Rgb, read_as = IMG_ENC_AS_STORED, row = 3 * w;
    } else if (enc == IMG_ENC_OPAQUE) {
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    }
    if (w == 0 || w > 65535)
        return IsrDefs::FORMAT_NOT_SUPPORTED;
    if (!f.InitializePageRead(read_as, IMG_BO_MSB_FIRST, err))
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::DATA_READ_ERROR;
    std::vector<uint8_t> data;
    IStat rc = IsrDefs::OK_STATUS;
    try {
        std::vector<uint8_t> block(65536);
        for (;;) {
            uint32_t got = 0;
            if (!f.ReadPageData(block.data(), uint32_t(block.size()), got, err)) {
                rc = IsrDefs::DATA_READ_ERROR;
                break;
            }
            if (got == 0)
                break;
            data.insert(data.end(), block.begin(), block.begin() + got);
            if (data.size() > (size_t(1) << 30)) {
                rc = IsrDefs::MEMORY_ALLOCATION_ERROR;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        rc = IsrDefs::MEMORY_ALLOCATION_ERROR;
    }
    f.EndPageRead(err);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    const uint32_t height = uint32_t(data.size() / row);
    if (height == 0)
        return IsrDefs::DATA_READ_ERROR;
    Image img;
    if (Image::create(w, height, cls, 0, &img) != orvl::imagekit::kOk)
        return IsrDefs::MEMORY_ALLOCATION_ERROR;
    img.put_lines(0, height, data.data(), row,
                  cls == ImageClass::Bilevel ? orvl::imagekit::LineFlag::Packed
                                             : orvl::imagekit::LineFlag::Bytes);
    const uint32_t xd = dpi_of(unit, x), yd = dpi_of(unit, y);
    img.set_resolution_dpi(xd ? std::max(xd, 36u) : 96, yd ? std::max(yd, 36u) : 96);
    *out = std::move(img);
    return IsrDefs::OK_STATUS;
}

} // namespace

IStat save_page(Image img, const char* path, bool device_coding) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    if (device_coding && img.image_class() != ImageClass::Bilevel) {
        const IStat rc = kit::dither(&img, 5);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    IMG_ENCODING in = IMG_ENC_BILEVEL_W1, stored = device_coding ? IMG_ENC_RASTER : IMG_ENC_MMR;
    orvl::imagekit::LineFlag flag = orvl::imagekit::LineFlag::Packed;
    switch (img.image_class()) {
    case ImageClass::Bilevel:
        break;
    case ImageClass::Grey:
        in = stored = IMG_ENC_GRAY8, flag = orvl::imagekit::LineFlag::Bytes;
        break;
    case ImageClass::Rgb:
        in = stored = IMG_ENC_RGB24, flag = orvl::imagekit::LineFlag::Bytes;
        break;
    default:
        return IsrDefs::ERROR_STATUS; // a palette image
    }
    ImgXFile f;
    int err = 0;
    if (!f.Open(path, kCreate, err))
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::DATA_WRITE_ERROR;
    IStat rc = IsrDefs::OK_STATUS;
    if (!f.InitializePageWrite(1, in, stored, img.width(), img.height(), IMG_RES_INCH,
                               img.x_dpi() * 1000, img.y_dpi() * 1000, IMG_BO_MSB_FIRST,
                               IMG_BO_MSB_FIRST, err)) {
        rc = IsrDefs::DATA_WRITE_ERROR;
    } else {
        std::vector<uint8_t> line(img.line_size(flag));
        for (uint32_t y = 0; y < img.height() && rc == IsrDefs::OK_STATUS; ++y) {
            img.get_line(y, line.data(), flag);
            if (!f.WritePageData(line.data(), uint32_t(line.size()), err))
                rc = IsrDefs::DATA_WRITE_ERROR;
        }
        if (!f.EndPage(err) && rc == IsrDefs::OK_STATUS)
            rc = IsrDefs::DATA_WRITE_ERROR;
    }
    if (!f.Close(1, err) && rc == IsrDefs::OK_STATUS)
        rc = IsrDefs::DATA_WRITE_ERROR;
    return rc;
}

IStat save_all_pages(const char* source, const char* target, uint32_t target_format) {
    struct stat st {};
    if (!source || !target || ::stat(source, &st) != 0)
        return IsrDefs::PARAMETER_ERROR;
    ImgXFile f;
    int err = 0;
    if (!f.Open(source, kRead, err))
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::FILE_OPEN_ERROR;
    uint32_t pages = 0;
    IStat rc =
        f.GetPageCount(pages) && pages > 0 ? IsrDefs::OK_STATUS : IsrDefs::CORRUPTED_DOCUMENT_ERROR;
    for (uint32_t n = 1; rc == IsrDefs::OK_STATUS && n <= pages; ++n) {
        Image img;
        rc = read_page(f, n, &img);
        if (rc != IsrDefs::OK_STATUS)
            break;
        // As a page file is written: JPEG takes grey for bilevel pages,
        // FlashPix RGB.
        if (target_format == 3 && img.image_class() == ImageClass::Bilevel)
            rc = kit::convert(&img, ImageClass::Grey);
        else if (target_format == 2 && img.image_class() != ImageClass::Rgb)
            rc = kit::convert(&img, ImageClass::Rgb);
        if (rc == IsrDefs::OK_STATUS)
            rc = kit::save(img, pages == 1 ? target : page_path(target, n).c_str(), target_format,
                           1);
    }
    f.Close(1, err);
    return rc;
}

} // namespace jpegbridge::container
