// Page copy between containers and page extraction.
#include "kitbridge/pagecopy.h"

#include "osglue/boundary.h"

#include <new>
#include <vector>

#include "pagecodec/imgxfile.h"

namespace orvl::kitbridge {

namespace {

// Moves a page between two open containers in blocks, without decoding it here. The source page's
// coding, bit order, size and resolution are read first, because the destination page has to be
// opened with them before data can flow. Extraction creates a new container and runs the same copy
// into its page 1, then closes it.
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCreate = 4098; // create, read and write

// The mask drops the bits outside the base coding, so one comparison covers a base coding together
// with its variants.
bool device_coding(IMG_ENCODING enc) {
    const IMG_ENCODING base = enc & IMG_ENC_BASE_MASK;
    return base == IMG_ENC_RASTER || base == IMG_ENC_RASTER_VRES; // and the line-limit forms
}

} // namespace

IStat copy_page(ImgXFile& src, uint32_t page, ImgXFile& dst, uint32_t position, bool for_kit) {
    std::vector<uint8_t> block;
    return orvl::osglue::guarded(
        [&]() -> IStat {
            block.resize(kBlock);
            int err = 0;
            IMG_ENCODING enc = 0;
            IMG_BIT_ORDER order = 0;
            IMG_RES_UNITS unit = 0;
            uint32_t x = 0, y = 0, width = 0, lines = 0;
            if (!src.SelectPage(page, err) || !src.GetPageEncoding(enc) ||
                !src.GetPageBitOrder(order) || !src.GetPageResolution(unit, x, y) ||
                !src.GetPageDimensions(width, lines))
                return IsrDefs::DATA_READ_ERROR;
            IMG_ENCODING read_as = IMG_ENC_AS_STORED;
            IMG_BIT_ORDER read_order = 0;
            // The reader is asked for T.6 in place of the stored coding, and the values given to
            // the writer change with it. Both must change together, or the destination would
            // describe its data wrongly.
            if (for_kit && device_coding(enc)) {
                enc = read_as = IMG_ENC_MMR;
                order = read_order = IMG_BO_MSB_FIRST;
            }
            if (!src.InitializePageRead(read_as, read_order, err))
                return err == IMG_ERR_MEMORY ? IsrDefs::MEMORY_ALLOCATION_ERROR
                                             : IsrDefs::DATA_READ_ERROR;
            IStat rc = IsrDefs::OK_STATUS;
            // The same coding is passed as source and target, and the same order twice, so the
            // blocks go in as they were read.
            if (!dst.InitializePageWrite(position, enc, enc, width, lines, unit, x, y, order, order,
                                         err)) {
                rc = IsrDefs::DATA_WRITE_ERROR;
            } else {
                for (;;) {
                    uint32_t got = 0;
                    if (!src.ReadPageData(block.data(), kBlock, got, err)) {
                        rc = IsrDefs::DATA_READ_ERROR;
                        break;
                    }
                    // A successful read of zero bytes marks the end of the page.
                    if (got == 0)
                        break;
                    if (!dst.WritePageData(block.data(), got, err)) {
                        rc = IsrDefs::DATA_WRITE_ERROR;
                        break;
                    }
                }
            }
            // Both ends run; a failing end outweighs the copy's own result.
            const bool dst_ended = dst.EndPage(err) != 0;
            // This runs before either result is tested, so a failed destination does not leave the
            // source page open for reading. If both ends fail, the write error is returned.
            const bool src_ended = src.EndPageRead(err) != 0;
            if (!dst_ended)
                return IsrDefs::DATA_WRITE_ERROR;
            if (!src_ended)
                return IsrDefs::DATA_READ_ERROR;
            return rc;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IStat extract_page(ImgXFile& src, uint32_t page, const std::string& path) {
    ImgXFile one;
    int err = 0;
    if (!one.Open(path.c_str(), kCreate, err))
        return IsrDefs::DATA_WRITE_ERROR;
    IStat rc = copy_page(src, page, one, 1, true);
    // A close failure replaces only a good status; an error from the copy is kept.
    if (!one.Close(1, err) && rc == IsrDefs::OK_STATUS)
        rc = IsrDefs::DATA_WRITE_ERROR;
    return rc;
}

} // namespace orvl::kitbridge
