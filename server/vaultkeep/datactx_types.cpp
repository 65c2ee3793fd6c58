// The data-context type table, converter arguments, image kinds,
// resolution codes and the page records of attribute 1012.
#include "corekit/byteorder.h"
#include "vaultkeep/datactx.h"

#include "pagecodec/imgtypes.h"
#include "pagecodec/rescodes.h"

namespace orvl::vaultkeep {

TypeInfo type_info(uint32_t type) {
    TypeInfo t;
    switch (type) {
    case 1:
    case 512:
        t.kind = DataKind::Plain;
        return t;
    case 128:
        t.kind = DataKind::Plain;
        t.item = FolioDefs::ITEM_THUMBNAIL;
        return t;
    case 256:
        t.kind = DataKind::Plain;
        t.item = FolioDefs::ITEM_ANNOTATION;
        return t;
    case 0x10000:
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x100000:
    case 0x200000:
    case 0x400000:
        t.kind = DataKind::Raw;
        return t;
    default:
        break;
    }
    struct Row {
        uint32_t type, encoding, order;
    } static const rows[] = {
        {2, IMG_ENC_MH, IMG_BO_LSB_FIRST},           {4, IMG_ENC_MR, IMG_BO_LSB_FIRST},
        {8, IMG_ENC_MMR, IMG_BO_LSB_FIRST},          {16, IMG_ENC_RASTER, IMG_BO_LSB_FIRST},
        {32, IMG_ENC_RASTER_VRES, IMG_BO_LSB_FIRST}, {64, IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST},
        {1024, IMG_ENC_GRAY8, IMG_BO_MSB_FIRST},     {0x4000, IMG_ENC_RGB24, IMG_BO_MSB_FIRST},
    };
    for (const Row& r : rows)
        if (r.type == type) {
            t.kind = DataKind::PageImage;
            t.encoding = r.encoding;
            t.bit_order = r.order;
            t.stored = type == 1024 ? IMG_ENC_GRAY8 : type == 0x4000 ? IMG_ENC_RGB24 : IMG_ENC_MMR;
        }
    return t;
}

void converter_args(uint32_t type, uint32_t* format, uint32_t* option) {
    *option = 3;
    switch (type) {
    case 16:
        *format = 10;
        *option = 5;
        return;
    case 0x10000:
    case 0x200000:
        *format = 3;
        return;
    case 0x100000:
    case 0x400000:
        *format = 3;
        *option = 4;
        return;
    case 0x20000:
        *format = 1;
        return;
    case 0x40000:
        *format = 2;
        return;
    case 0x80000:
        *format = 4;
        return;
    default:
        *format = 5;
        return;
    }
}

uint32_t kind_of_raw_type(uint32_t type) {
    switch (type) {
    case 0x20000:
        return 1;
    case 0x40000:
        return 6;
    case 0x80000:
        return 4;
    default:
        return 3;
    }
}

uint32_t type_of_kind(uint32_t kind) {
    switch (kind) {
    case 3:
        return 0x10000;
    case 1:
        return 0x20000;
    case 4:
        return 0x80000;
    case 6:
        return 0x40000;
    default:
        return 1;
    }
}

uint32_t bridge_format_of_kind(uint32_t kind) {
    switch (kind) {
    case 3:
        return 3;
    case 1:
        return 1;
    case 4:
        return 4;
    case 6:
        return 2;
    default:
        return 5;
    }
}

uint32_t res_code_to_milli(uint32_t code) {
    return pagecodec::resolution_code_millidpi(code);
}

uint32_t res_to_code(uint32_t milli, bool metric) {
    uint32_t dpi = metric ? uint32_t(uint64_t(milli) * 254 / 100000) : milli / 1000;
    switch (dpi) {
    case 97:
    case 98:
        return 512;
    case 100:
        return 1;
    case 195:
    case 196:
        return 1024;
    case 200:
        return 2;
    case 204:
        return 128;
    case 240:
        return 4;
    case 300:
        return 8;
    case 360:
        return 16;
    case 391:
    case 392:
        return 2048;
    case 400:
        return 32;
    case 406:
        return 256;
    case 600:
        return 64;
    default:
        break;
    }
    for (int i = 0; i < pagecodec::kInchCodes; ++i) {
        const uint32_t base = pagecodec::kResolutionCodes[i].millidpi / 1000;
        const uint32_t tol = base * 5 / 100;
        if (dpi >= base - tol && dpi <= base + tol)
            return pagecodec::kResolutionCodes[i].code;
    }
    return pagecodec::kOtherResolution + dpi;
}

namespace {} // namespace

bool read_page_record(ObjectId id, uint32_t page, PageRecord* out) {
    uint8_t b[24];
    uint8_t type = 0;
    uint16_t len = 0;
    if (OdbRead(g_store->db, id, OVAID_PAGE_RESOLUTION, page, sizeof b, &type, &len, b) != ODB_OK ||
        len != sizeof b)
        return false;
    out->x_code = corekit::load_le32({b, 4});
    out->y_code = corekit::load_le32({b, 8}, 4);
    out->width = corekit::load_le32({b, 12}, 8);
    out->height = corekit::load_le32({b, 16}, 12);
    out->colour = corekit::load_le32({b, 20}, 16);
    out->bits = corekit::load_le32({b, 24}, 20);
    return true;
}

bool find_page_record(ObjectId id, uint32_t page, PageRecord* out) {
    if (read_page_record(id, page, out))
        return true;
    // The nearest lower index that has a record, found among the stored
    // indexes rather than by counting down from a page number a client gave.
    OdbSearchHandle s = 0;
    uint16_t r =
        OdbBeginSearch(g_store->db, id, OVAID_PAGE_RESOLUTION, 0, ODB_COND_ALL_INDEXES, &s);
    if (r != ODB_OK && r != ODB_NO_MORE)
        return false;
    bool found = false;
    uint32_t best = 0, a = 0, i = 0;
    while (r == ODB_OK && OdbReadSearchResult(g_store->db, s, nullptr, &a, &i, nullptr, nullptr,
                                              nullptr, nullptr) == ODB_OK)
        if (i <= page && (!found || i > best)) {
            best = i;
            found = true;
        }
    OdbEndSearch(g_store->db, s);
    return found && read_page_record(id, best, out);
}

bool write_page_record(ObjectId id, uint32_t page, const PageRecord& rec) {
    uint8_t b[24];
    corekit::store_le32({b, 4}, 0, rec.x_code);
    corekit::store_le32({b, 8}, 4, rec.y_code);
    corekit::store_le32({b, 12}, 8, rec.width);
    corekit::store_le32({b, 16}, 12, rec.height);
    corekit::store_le32({b, 20}, 16, rec.colour);
    corekit::store_le32({b, 24}, 20, rec.bits);
    return OdbWrite(g_store->db, id, OVAID_PAGE_RESOLUTION, page, OV_TYPE_STRUCT, sizeof b, b) ==
           ODB_OK;
}

} // namespace orvl::vaultkeep
