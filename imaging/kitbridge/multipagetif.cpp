// MultiPageTifConvertor: container pages to image files and to a new
// container.
#include "kitbridge/multipagetif.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "kitbridge/csimage.h"
#include "kitbridge/cskitinterface.h"
#include "kitbridge/kitcommon.h"
#include "kitbridge/pagecopy.h"
#include "pagecodec/imgxfile.h"

using namespace orvl::kitbridge;

namespace {

// Takes pages out of an open container and writes them either as separate image files or into a
// new container. Load must succeed first, since it sets the file and page count that the other
// calls work from. SavePage and ConvertPage share one route: extract the page to a temporary
// container, load that as a CSImage, change it, then save it. ConvertPage takes this route only
// when a plain copy of the coded page will not do.
constexpr uint32_t kRead = 0;
constexpr uint32_t kCreateWrite = 4097;

// Page n's path: "_n" before the file name's last ".", or at the end.
std::string page_path(const std::string& path, uint32_t n) {
    const size_t slash = path.find_last_of("/\\");
    // Only a dot after the last slash counts: page 2 of "scan.tif" becomes "scan_2.tif", but
    // "/a.b/scan" becomes "/a.b/scan_2".
    const size_t dot = path.rfind('.');
    const std::string tag = "_" + std::to_string(n);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// Whole dots per inch of a resolution in thousandths of its unit.
uint32_t dpi_of(IMG_RES_UNITS unit, uint32_t thousandths) {
    // 118110 thousandths per centimetre is 299.9994 dpi, which rounds to 300. Any unit other than
    // the centimetre is read as per inch and truncated, so 299999 gives 299.
    if (unit == IMG_RES_CENTIMETER)
        return uint32_t(double(thousandths) * 2.54 / 1000 + 0.5);
    return thousandths / 1000;
}

// Removes a temporary file when it goes out of scope.
struct TempFile {
    std::string path;
    // Runs on every return path of the functions that hold one; remove_file ignores the empty path
    // left by a failed make_temp_file.
    ~TempFile() { remove_file(path); }
};

} // namespace

MultiPageTifConvertor::MultiPageTifConvertor() = default;

MultiPageTifConvertor::~MultiPageTifConvertor() {
    Drop();
}

// Leaves file_ null and pageCount_ 0 together, so it can be called again or with nothing loaded.
// The result of the close is ignored.
void MultiPageTifConvertor::Drop() {
    if (file_) {
        int err = 0;
        file_->Close(1, err);
        file_.reset();
    }
    pageCount_ = 0;
}

MultiPageTifConvertor::ISTAT MultiPageTifConvertor::Load(const char* path) {
    // The old container goes before the new path is checked, so a failed Load leaves nothing
    // loaded.
    Drop();
    if (!path || !file_exists(path))
        return IsrDefs::PARAMETER_ERROR;
    std::unique_ptr<ImgXFile> f;
    return orvl::osglue::guarded(
        [&]() -> MultiPageTifConvertor::ISTAT {
            f = std::make_unique<ImgXFile>();
            int err = 0;
            if (!f->Open(path, kRead, err)) {
                return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                             : IsrDefs::FILE_OPEN_ERROR;
            }
            uint32_t count = 0;
            if (!f->GetPageCount(count) || count == 0) {
                f->Close(1, err);
                return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
            }
            // The members are set only once the container is open and has pages, so a non-null
            // file_ implies a pageCount_ of at least 1.
            file_ = std::move(f);
            pageCount_ = count;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

MultiPageTifConvertor::ISTAT MultiPageTifConvertor::SavePage(const char* path, uint32_t page,
                                                             uint32_t format, uint32_t option) {
    if (!file_)
        return IsrDefs::CALL_ERROR;
    if (!path || page < 1 || page > pageCount_)
        return IsrDefs::PARAMETER_ERROR;
    // 1, 2. The page alone in a temporary container.
    TempFile tmp{make_temp_file("TIF")};
    if (tmp.path.empty())
        return IsrDefs::ERROR_STATUS;
    IStat rc = extract_page(*file_, page, tmp.path);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // 3. As an image.
    CSImage img;
    rc = img.Load(tmp.path.c_str(), CSImage::FORMAT_DETECT, 1);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // 4. JPEG takes grey for a bilevel page, FlashPix RGB for any other.
    uint32_t target = format;
    // The extension is resolved here only to choose the conversion below; Save still receives the
    // caller's format and makes its own choice of writer.
    if (target == CSImage::FORMAT_DETECT)
        target = format_id(ik::format_from_extension(path));
    CSKitInterface kit;
    if (target == CSImage::FORMAT_JPEG && img.GetClass() == CSImage::CLASS_BILEVEL)
        rc = kit.Convert(&img, CSImage::CLASS_GREY);
    else if (target == CSImage::FORMAT_FLASHPIX && img.GetClass() != CSImage::CLASS_RGB)
        rc = kit.Convert(&img, CSImage::CLASS_RGB);
    // rc is still OK_STATUS from the load when neither conversion was needed.
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    return img.Save(path, format, option);
}

MultiPageTifConvertor::ISTAT MultiPageTifConvertor::SaveAll(const char* path, uint32_t format,
                                                            uint32_t option) {
    if (!file_)
        return IsrDefs::CALL_ERROR;
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    // A single page keeps the caller's path without a "_1".
    if (pageCount_ == 1)
        return SavePage(path, 1, format, option);
    for (uint32_t n = 1; n <= pageCount_; ++n) {
        // Files already written for earlier pages stay in place when a later page fails.
        const IStat rc = SavePage(page_path(path, n).c_str(), n, format, option);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    return IsrDefs::OK_STATUS;
}

MultiPageTifConvertor::ISTAT MultiPageTifConvertor::Save(const char* path, uint32_t xDpi,
                                                         uint32_t yDpi, uint32_t imageClass,
                                                         uint32_t width) {
    if (!path)
        return IsrDefs::PARAMETER_ERROR;
    if (!file_)
        return IsrDefs::CALL_ERROR;
    ImgXFile out;
    int err = 0;
    if (!out.Open(path, kCreateWrite, err))
        return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR : IsrDefs::FILE_OPEN_ERROR;
    IStat rc = IsrDefs::OK_STATUS;
    for (uint32_t n = 1; n <= pageCount_ && rc == IsrDefs::OK_STATUS; ++n)
        rc = ConvertPage(out, n, xDpi, yDpi, imageClass, width);
    // The new container is closed even after a page has failed. A close error is reported only if
    // the pages went well, so the first failure is the one returned.
    if (!out.Close(1, err) && rc == IsrDefs::OK_STATUS)
        rc = IsrDefs::DATA_WRITE_ERROR;
    return rc;
}

MultiPageTifConvertor::ISTAT MultiPageTifConvertor::ConvertPage(ImgXFile& out, uint32_t page,
                                                                uint32_t xDpi, uint32_t yDpi,
                                                                uint32_t imageClass,
                                                                uint32_t width) {
    int err = 0;
    IMG_ENCODING enc = 0;
    IMG_RES_UNITS unit = 0;
    uint32_t xr = 0, yr = 0, w = 0, lines = 0;
    // SelectPage has to come first: the three queries take no page number and describe the
    // selected page.
    if (!file_->SelectPage(page, err) || !file_->GetPageEncoding(enc) ||
        !file_->GetPageResolution(unit, xr, yr) || !file_->GetPageDimensions(w, lines))
        return IsrDefs::DATA_READ_ERROR;
    const IMG_ENCODING base = enc & IMG_ENC_BASE_MASK;
    // Tells whether the page can stay as coded for the requested class. It rules out only pages
    // richer than that class, so a bilevel page passes when grey is asked for and may be copied
    // unchanged.
    bool class_allows = true;
    if (imageClass == CSImage::CLASS_BILEVEL)
        class_allows = base != IMG_ENC_RGB24 && base != IMG_ENC_GRAY8;
    else if (imageClass == CSImage::CLASS_GREY)
        class_allows = base != IMG_ENC_RGB24;
    // A zero request accepts whatever the page has. The page is copied only if resolution, width
    // and class all agree; one mismatch sends it through the full conversion.
    if ((xDpi == 0 || xDpi == dpi_of(unit, xr)) && (yDpi == 0 || yDpi == dpi_of(unit, yr)) &&
        (width == 0 || width == w) && class_allows)
        return copy_page(*file_, page, out, page, false);

    // 1. The page as an image.
    TempFile tmp{make_temp_file("TIF")};
    if (tmp.path.empty())
        return IsrDefs::ERROR_STATUS;
    IStat rc = extract_page(*file_, page, tmp.path);
    CSImage img;
    if (rc == IsrDefs::OK_STATUS)
        rc = img.Load(tmp.path.c_str(), CSImage::FORMAT_TIFF, 1);
    if (rc != IsrDefs::OK_STATUS)
        return rc;
    // 2, 3. Target resolution and the width of the content.
    const uint64_t ix = img.GetXResolution(), iy = img.GetYResolution(), iw = img.GetWidth(),
                   ih = img.GetHeight();
    // The 64-bit values keep the products below from wrapping at 32 bits.
    const uint64_t tx = xDpi ? xDpi : ix, ty = yDpi ? yDpi : iy;
    // The width at the target resolution for the same physical size: 1700 pixels at 200 dpi become
    // 2550 at 300 dpi. A requested width of 2000 then limits content to 2000, while 3000 leaves it
    // at 2550, so the width request never enlarges the content.
    const uint64_t scaled = iw * tx / ix;
    const uint64_t content = width ? std::min<uint64_t>(width, scaled) : scaled;
    // 4. The class.
    CSKitInterface kit;
    // Once a page is being converted it gets exactly the requested class, so here a bilevel page
    // does become grey if grey was asked for.
    if (imageClass != img.GetClass()) {
        rc = imageClass == CSImage::CLASS_BILEVEL ? kit.Dither(&img, 5)
                                                  : kit.Convert(&img, imageClass);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    // 5. The size.
    if ((width && content != iw) || tx != ix || ty != iy) {
        // Height follows the width's scale, corrected for differing x and y resolutions. For 1700
        // x 2200 at 200 dpi going to 300 dpi, content 2550 gives 3300 lines, and content 2000
        // gives 2588.
        const uint64_t height = ih * content * ty * ix / (iw * tx * iy);
        // Scale takes 16-bit sizes, so a larger value would be cut by the casts below; zero can
        // result from the integer divisions.
        if (content == 0 || height == 0 || content > 65535 || height > 65535)
            return IsrDefs::ERROR_STATUS;
        CSImage* resized = nullptr;
        rc = kit.Scale(&img, nullptr, &resized, uint16_t(content), uint16_t(height), 0);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
        // The scaled pixels move to img by their handle. ReleaseImg follows before rc is tested,
        // so the resized object is released even if SetHandle fails.
        rc = img.SetHandle(resized->DetachHandle());
        kit.ReleaseImg(&resized);
        if (rc != IsrDefs::OK_STATUS)
            return rc;
    }
    // 6. The resolutions that changed, and the page.
    if (tx != ix)
        img.SetXResolution(uint32_t(tx));
    if (ty != iy)
        img.SetYResolution(uint32_t(ty));
    // The requested width goes along as well as the pixels, because content may be narrower than
    // it.
    return img.SaveTiffToPagecodec(&out, page, width, CSImage::PAGE_OWN);
}
