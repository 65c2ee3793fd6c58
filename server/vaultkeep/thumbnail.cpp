// The thumbnail of a page: the page scaled to 123 lines high (tall pages)
// or 100 pixels wide, in RGB, saved as a BMP file. Bilevel TIFF pages are
// scaled from their packed lines, never expanded to a byte per pixel.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "imagekit/imagekit.h"
#include "kitbridge/csimage.h"
#include "kitbridge/cskitinterface.h"
#include "kitbridge/multipagetif.h"
#include "osglue/boundary.h"
#include "pagecodec/imgxfile.h"
#include "vaultkeep/datactx.h"
#include "vaultkeep/thumbnail_ahead.h"

namespace orvl::vaultkeep {

bool codec_packed_lines(const std::string& page_file, uint32_t width, uint32_t height,
                        uint32_t stride, uint8_t* lines) {
    // The codec's uncompressed lines follow each other without padding, so
    // only a width of whole bytes gives the kit's rows: other pages are left
    // to the kit's reader.
    if (width % 8 != 0 || stride != width / 8)
        return false;
    ImgXFile f;
    int err = 0;
    if (!f.Open(page_file.c_str(), IMG_OPEN_READ, err))
        return false;
    uint32_t w = 0, l = 0;
    IMG_ENCODING enc = 0;
    bool ok = f.SelectPage(1, err) && f.GetPageDimensions(w, l) && w == width && l == height &&
              f.GetPageEncoding(enc);
    const IMG_ENCODING base = enc & IMG_ENC_BASE_MASK;
    ok = ok && (base == IMG_ENC_MH || base == IMG_ENC_MR || base == IMG_ENC_MMR ||
                base == IMG_ENC_BILEVEL || base == IMG_ENC_BILEVEL_W1);
    ok = ok && f.InitializePageRead(IMG_ENC_BILEVEL_W1, IMG_BO_MSB_FIRST, err);
    const size_t total = size_t(stride) * height;
    size_t at = 0;
    while (ok && at < total) {
        uint32_t got = 0;
        const size_t want = std::min<size_t>(total - at, 1u << 20);
        if (!f.ReadPageData(lines + at, uint32_t(want), got, err) || got == 0)
            ok = false;
        at += got;
    }
    if (ok) { // nothing may follow the page's last line
        uint8_t extra = 0;
        uint32_t got = 0;
        ok = f.ReadPageData(&extra, 1, got, err) && got == 0;
    }
    f.EndPageRead(err);
    f.Close(1, err);
    return ok;
}

namespace {

namespace ik = orvl::imagekit;

uint16_t thumbnail_of(CSImage* page, const std::string& out) {
    if (!page->GetWidth() || !page->GetHeight())
        return SM_DB_FAILURE;
    uint32_t w, h;
    thumbnail_size(page->GetWidth(), page->GetHeight(), page->GetXResolution(),
                   page->GetYResolution(), &w, &h);
    CSKitInterface kit;
    CSImage* small = nullptr;
    if (kit.Scale(page, nullptr, &small, uint16_t(w), uint16_t(h), 0) != 0 || !small)
        return SM_DB_FAILURE;
    uint16_t r = SM_OK;
    if (kit.Convert(small, CSImage::CLASS_RGB) != 0 || small->Save(out.c_str(), 1, 0) != 0)
        r = SM_DB_FAILURE;
    kit.ReleaseImg(&small);
    return r;
}

// A bilevel TIFF page read as packed lines and scaled from them, with the
// size and resolution the kit's load would give it. False (nothing
// written) when the page is not one or does not read whole, for the
// general path. Lines and scaling made ahead are taken where they are those
// of this page.
bool packed_thumbnail(const std::string& page_file, const std::string& out, uint16_t* result,
                      PreparedPage* ahead) {
    std::unique_ptr<ik::FileReader> reader;
    if (ik::FileReader::open(page_file, ik::Format::Tiff, 0, &reader) != ik::kOk)
        return false;
    const ik::FileDescriptor& d = reader->descriptor();
    if (d.image_class != ik::ImageClass::Bilevel || d.width == 0 || d.height == 0)
        return false;
    const uint32_t stride = (d.width + 7) / 8;
    if (ahead &&
        (!ahead->lines || ahead->width != d.width || ahead->height != d.height || d.width % 8 != 0))
        ahead = nullptr;
    // The page's lines, left unfilled: the decoder writes every byte before
    // any is read. Without room for them, the general path is the way.
    std::unique_ptr<uint8_t[]> lines;
    if (ahead)
        lines = std::move(ahead->lines);
    else if (!osglue::guarded(
                 [&] {
                     lines.reset(new uint8_t[size_t(stride) * d.height]);
                     return true;
                 },
                 [] { return false; }))
        return false;
    // The page codec decodes faster than the kit's TIFF reader; the reader
    // still gives the size and resolution, and decodes what the codec does
    // not take.
    if (!ahead && !codec_packed_lines(page_file, d.width, d.height, stride, lines.get()) &&
        reader->read_packed_lines(lines.get(), d.height) != ik::kOk)
        return false;
    // 96 dpi when the file gives none, y as x when it gives only x, at
    // least 36, as the loaded page has them.
    const ik::FileResolution& res = reader->resolution();
    const uint32_t xres = std::max<uint32_t>(res.x_dpi ? res.x_dpi : 96, 36);
    const uint32_t yres = std::max<uint32_t>(res.y_dpi > 1 ? res.y_dpi : xres, 36);
    uint32_t w, h;
    thumbnail_size(d.width, d.height, xres, yres, &w, &h);
    ik::Image scaled;
    if (ahead && ahead->scaled_ok && ahead->tw == w && ahead->th == h)
        scaled = std::move(ahead->scaled);
    else if (ik::scale_packed_bilevel(lines.get(), stride, d.width, d.height, uint16_t(w),
                                      uint16_t(h), &scaled) != ik::kOk)
        return false;
    lines.reset();
    CSImage small;
    const ik::KitHandle handle = ik::adopt_image(std::move(scaled));
    if (handle < 0 || small.SetHandle(handle) != 0)
        return false;
    small.SetXResolution(xres);
    small.SetYResolution(yres);
    CSKitInterface kit;
    *result = SM_OK;
    if (kit.Convert(&small, CSImage::CLASS_RGB) != 0 || small.Save(out.c_str(), 1, 0) != 0)
        *result = SM_DB_FAILURE;
    return true;
}

} // namespace

uint16_t build_thumbnail(const std::string& page_file, uint32_t type, const std::string& out,
                         bool packed, PreparedPage* ahead) {
    CSImage page;
    TypeInfo t = type_info(type);
    uint16_t r = SM_DB_FAILURE;
    if (t.kind == DataKind::Raw) {
        const uint32_t format = bridge_format_of_kind(kind_of_raw_type(type));
        if (packed && format == CSImage::FORMAT_TIFF &&
            packed_thumbnail(page_file, out, &r, nullptr))
            return r;
        if (page.Load(page_file.c_str(), format, 1) != 0)
            return SM_DB_FAILURE;
        return thumbnail_of(&page, out);
    }
    if (packed && packed_thumbnail(page_file, out, &r, ahead))
        return r;
    // The working container holds the one page and is itself a TIFF file
    // the kit reads; page 1 saved as a TIFF file of its own is the way when
    // the kit does not take the container as it is.
    if (page.Load(page_file.c_str(), CSImage::FORMAT_TIFF, 1) == 0)
        return thumbnail_of(&page, out);
    std::string tif = unique_beside(out.substr(0, out.rfind('.')) + ".tif", "p");
    if (tif.empty())
        return SM_DB_FAILURE;
    r = SM_DB_FAILURE;
    {
        MultiPageTifConvertor conv;
        if (conv.Load(page_file.c_str()) == 0 && conv.SavePage(tif.c_str(), 1, 5, 1) == 0 &&
            page.Load(tif.c_str(), 5, 1) == 0)
            r = thumbnail_of(&page, out);
    }
    unlink(tif.c_str());
    return r;
}

} // namespace orvl::vaultkeep
