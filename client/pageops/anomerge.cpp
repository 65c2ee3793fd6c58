// The copy with annotations merged in: the source's pages and, page by page,
// its annotation data are exported into temporary files; each page image
// gets its annotations burned in and goes into a merged page-image file,
// from which the new document's page is uploaded in its stored encoding.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "pageops_internal.h"

#include "annotkit/annotkit.h"
#include "osglue/ovfile.h"
#include "pagecodec/imgxfile.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvl::pageops {
namespace {

namespace ak = orvl::annotkit;

constexpr uint32_t kBlock = 32768;

// A private temporary file, deleted when this goes.
class TempFile {
public:
    TempFile() {
        char buffer[PATH_MAX] = {};
        if (CreateTmpFnm(buffer) == 0)
            path_ = buffer;
    }
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// An open page-image file, closed (and kept) when this goes.
class Container {
public:
    ~Container() {
        int err = 0;
        file.Close(1, err);
    }
    ImgXFile file;
};

struct PageShape {
    IMG_ENCODING encoding = 0;
    uint32_t width = 0, lines = 0, x = 0, y = 0;
    IMG_RES_UNITS unit = IMG_RES_INCH;
};

bool select(ImgXFile& f, uint32_t page, PageShape& s) {
    int err = 0;
    return f.SelectPage(page, err) && f.GetPageEncoding(s.encoding) &&
           f.GetPageDimensions(s.width, s.lines) && f.GetPageResolution(s.unit, s.x, s.y);
}

// Reads the selected page whole in `encoding` and `order`.
bool read_all(ImgXFile& f, IMG_ENCODING encoding, IMG_BIT_ORDER order, std::vector<uint8_t>& out) {
    int err = 0;
    if (!f.InitializePageRead(encoding, order, err))
        return false;
    uint8_t block[kBlock];
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        if (!f.ReadPageData(block, kBlock, got, err)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        out.insert(out.end(), block, block + got);
    }
    f.EndPageRead(err);
    return ok;
}

// Page `page` of `pages` with `annotations` burned in, appended to `merged`
// as page `page`: bilevel pages as MMR, grey and colour pages as they are.
bool merge_page(ImgXFile& pages, uint32_t page, const ak::Page& annotations, ImgXFile& merged) {
    PageShape s;
    if (!select(pages, page, s) || s.width == 0)
        return false;
    ak::Raster image;
    IMG_ENCODING raw = IMG_ENC_BILEVEL, stored = IMG_ENC_MMR;
    switch (s.encoding & IMG_ENC_BASE_MASK) {
    case IMG_ENC_GRAY8:
        image.kind = ak::Raster::kGrey;
        raw = stored = IMG_ENC_GRAY8;
        break;
    case IMG_ENC_RGB24:
        image.kind = ak::Raster::kRgb;
        raw = stored = IMG_ENC_RGB24;
        break;
    default:
        image.kind = ak::Raster::kBilevel;
        break;
    }
    image.width = s.width;
    if (!read_all(pages, raw, IMG_BO_MSB_FIRST, image.data))
        return false;
    const size_t stride = image.Stride();
    image.height = uint32_t(image.data.size() / stride);
    if (image.height == 0 || image.data.size() != stride * image.height)
        return false;
    // A highlighter on a bilevel page is burned as its outline: a solid box
    // would hide the text it marks.
    if (ak::BurnPage(annotations, image, true) != ak::kOk)
        return false;
    int err = 0;
    if (!merged.InitializePageWrite(page, raw, stored, s.width, image.height, s.unit, s.x, s.y,
                                    IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST, err))
        return false;
    bool ok = true;
    for (size_t at = 0; ok && at < image.data.size(); at += kBlock) {
        size_t n = std::min<size_t>(kBlock, image.data.size() - at);
        ok = merged.WritePageData(image.data.data() + at, uint32_t(n), err) != 0;
    }
    return merged.EndPage(err) && ok;
}

// Resolution in the units of a page write: thousandths of dots per inch, or
// per millimetre for metric pages.
uint32_t write_resolution(IMG_RES_UNITS unit, uint32_t value) {
    return unit == IMG_RES_CENTIMETER ? value / 10 : value;
}

// Uploads page `page` of the merged file as page `page` of the document, in
// its stored encoding: grey 263 and RGB 266 most significant bit first,
// anything else as MMR least significant bit first.
bool upload_page(DsaDocHandle* doc, ImgXFile& merged, uint32_t page) {
    PageShape s;
    if (!select(merged, page, s))
        return false;
    uint32_t kind = DSA_FMT_MMR;
    IMG_ENCODING want = IMG_ENC_MMR;
    IMG_BIT_ORDER order = IMG_BO_LSB_FIRST;
    if ((s.encoding & IMG_ENC_BASE_MASK) == IMG_ENC_GRAY8) {
        kind = DSA_FMT_GREY;
        want = IMG_ENC_GRAY8;
        order = IMG_BO_MSB_FIRST;
    } else if ((s.encoding & IMG_ENC_BASE_MASK) == IMG_ENC_RGB24) {
        kind = DSA_FMT_RGB;
        want = IMG_ENC_RGB24;
        order = IMG_BO_MSB_FIRST;
    }
    if (DsaInitializeWriteImage(doc, page, s.width, s.lines, s.unit != IMG_RES_INCH,
                                write_resolution(s.unit, s.x), write_resolution(s.unit, s.y),
                                kind) != 0)
        return false;
    int err = 0;
    bool ok = merged.InitializePageRead(want, order, err) != 0;
    uint8_t block[kBlock];
    while (ok) {
        uint32_t got = 0;
        if (!merged.ReadPageData(block, kBlock, got, err)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        ok = DsaWriteImageData(doc, block, uint16_t(got)) == 0;
    }
    merged.EndPageRead(err);
    return DsaEndImage(doc) == 0 && ok;
}

// Fills the new document page by page; false at the first failure.
bool fill(DsaDocHandle* doc, uint32_t id, ImgXFile& pages, uint32_t count,
          const TempFile& annotation, ImgXFile& merged) {
    for (uint32_t p = 1; p <= count; ++p) {
        ak::Page annotations;
        DsaResult r = DsaExportRawPage(id, p, annotation.path(), DSA_FMT_ANNOTATION);
        if (r == 0) {
            // Annotation data that cannot be read is not silently dropped.
            if (ak::LoadPage(annotation.path(), annotations) != ak::kOk)
                return false;
        } else if (r != DSAERR_PAGE_FORMAT_NOT_AVAILABLE) {
            return false;
        }
        if (!merge_page(pages, p, annotations, merged) || !upload_page(doc, merged, p))
            return false;
    }
    return true;
}

DocXResult copy_merged(uint32_t id, uint32_t folder_id, const char* name, const char* title,
                       uint32_t* new_id) {
    TempFile pages_file, annotation_file, merged_file;
    if (!pages_file.ok() || !annotation_file.ok() || !merged_file.ok())
        return DOCX_FAILED;
    // The export makes its own file.
    ::unlink(pages_file.path());
    if (DsaExportRawFile(id, pages_file.path(), DSA_FMT_IMAGE_FILE) != 0)
        return DOCX_FAILED;
    Container pages, merged;
    int err = 0;
    uint32_t count = 0;
    if (!pages.file.Open(pages_file.path(), 0, err) || !pages.file.GetPageCount(count) ||
        count == 0 || !merged.file.Open(merged_file.path(), 0x1002, err))
        return DOCX_FAILED;
    DsaDocumentRecord record{};
    if (DsaReadDocumentAttributes(id, &record, nullptr) != 0)
        return DOCX_FAILED;
    if (name)
        copy_text(record.name, sizeof record.name, name, 47);
    if (title)
        copy_text(record.title, sizeof record.title, title, 255);

    DsaDocHandle* doc = nullptr;
    if (DsaCreateDocument(&doc) != 0)
        return DOCX_FAILED;
    if (!fill(doc, id, pages.file, count, annotation_file, merged.file) ||
        DsaCatalogDocument(doc, folder_id, &record, new_id) != 0) {
        DsaClose(doc); // the new document goes with its handle
        return DOCX_FAILED;
    }
    return DOCX_OK;
}

} // namespace
} // namespace orvl::pageops

extern "C" DocXResult DocXCopyDocumentAnoMerged(uint32_t id, uint32_t folder_id, const char* name,
                                                const char* title, uint32_t* new_id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!new_id)
                return DSAERR_INVALID_PARAMETER;
            uint32_t available = 0;
            if (DsaResult r = DsaIsRawAvailable(id, DSA_FMT_ANNOTATION, &available))
                return r;
            return orvl::pageops::copy_merged(id, folder_id, name, title, new_id);
        },
        [] { return DOCX_NO_MEMORY; });
}
