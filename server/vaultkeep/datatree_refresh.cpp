// The page attributes the store keeps from the compound document: page
// count and total size, and per page its record, size, stored format and
// thumbnail record. Also the deletion of pages and annotations.
#include "corekit/byteorder.h"
#include "kitbridge/csimage.h"
#include "osglue/boundary.h"
#include "vaultkeep/datactx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace orvl::vaultkeep {

namespace {

bool put_u32(ObjectId id, uint32_t attr, uint32_t index, uint32_t v) {
    return write_u32(id, attr, index, v);
}

void drop(ObjectId id, uint32_t attr, uint32_t index) {
    OdbDelete(g_store->db, id, attr, index);
}

uint32_t format_of_encoding(uint32_t enc) {
    switch (enc) {
    case 257:
        return 2;
    case 258:
        return 4;
    case 260:
        return 16;
    case 261:
        return 32;
    case 262:
        return 64;
    case 263:
        return 1024;
    case 266:
        return 0x4000;
    default:
        return 8;
    }
}

// Record, size and format of one page from its data file.
bool refresh_one(ObjectId id, FolioAccess* doc, long index) {
    uint32_t page = uint32_t(index) + 1;
    FolioPageInfo info;
    const std::string file = doc->PageItemPath(index, FolioDefs::ITEM_PAGE_DATA);
    if (file.empty() || doc->GetPageInfo(index, info) != IsrDefs::OK_STATUS)
        return false;
    PageRecord rec;
    read_page_record(id, page, &rec);
    uint32_t format = 0, size = 0;
    if (info.imageType == 5) {
        ImgXFile f;
        int err = 0;
        uint32_t w = 0, l = 0, x = 0, y = 0, bits = 0;
        IMG_RES_UNITS unit = 0;
        IMG_ENCODING enc = 0;
        bool ok = f.Open(file.c_str(), IMG_OPEN_READ, err) && f.SelectPage(1, err) &&
                  f.GetPageDataSize(size) && f.GetPageDimensions(w, l) &&
                  f.GetPageResolution(unit, x, y) && f.GetPageEncoding(enc);
        f.GetPageNBitsPerSample(bits);
        f.Close(1, err);
        if (!ok)
            return false;
        bool metric = unit == IMG_RES_CENTIMETER;
        rec.x_code = res_to_code(x, metric);
        rec.y_code = res_to_code(y, metric);
        rec.width = w;
        rec.height = l;
        enc &= IMG_ENC_BASE_MASK;
        rec.colour = enc == 263 ? 2 : enc == 266 ? 4 : 1;
        rec.bits = enc == 263 ? 8 : enc == 266 ? 24 : 1;
        format = format_of_encoding(enc);
    } else {
        const void* ref = nullptr;
        unsigned long n = 0;
        if (doc->GetPageReference(index, &ref, &n) != IsrDefs::OK_STATUS)
            return false;
        size = uint32_t(n);
        CSImage image;
        if (image.Load(file.c_str(), bridge_format_of_kind(info.imageType), 0) != 0)
            return false;
        rec.x_code = res_to_code(image.GetXResolution() * 1000, false);
        rec.y_code = res_to_code(image.GetYResolution() * 1000, false);
        rec.width = image.GetWidth();
        rec.height = image.GetHeight();
        uint32_t cls = image.GetClass();
        rec.colour = cls == 0 ? 1 : cls == 1 ? 2 : 4;
        rec.bits = cls == 0 ? 1 : cls == 1 ? 8 : 24;
        format = type_of_kind(info.imageType);
    }
    if (!put_u32(id, OVAID_PAGE_SIZE, page, size)) {
        drop(id, OVAID_PAGE_SIZE, page);
        return false;
    }
    return write_page_record(id, page, rec) && put_u32(id, OVAID_NATIVE_PAGE_FMT, page, format);
}

// Record 1024 from the thumbnail's BMP: size, depth and the bytes of its
// pixel data, which is what a thumbnail read delivers.
bool refresh_thumbnail(ObjectId id, FolioAccess* doc, long index) {
    const std::string file = doc->PageItemPath(index, FolioDefs::ITEM_THUMBNAIL);
    if (file.empty())
        return false;
    CSImage image;
    if (image.Load(file.c_str(), 1, 0) != 0)
        return false;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    uint8_t head[14];
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::fseek(f, 0, SEEK_END) == 0;
    long total = ok ? std::ftell(f) : -1;
    std::fclose(f);
    uint32_t offset = corekit::load_le32(head, 10);
    if (!ok || total < 0 || uint32_t(total) < offset)
        return false;
    uint32_t cls = image.GetClass();
    uint16_t depth = cls == 0 ? 2 : cls == 1 ? 8 : 24;
    uint32_t size = uint32_t(total) - offset;
    uint8_t b[11];
    corekit::store_le16(b, 0, uint16_t(image.GetWidth()));
    corekit::store_le16(b, 2, uint16_t(image.GetHeight()));
    corekit::store_le16(b, 4, depth);
    b[6] = uint8_t(image.GetBits());
    corekit::store_le32(b, 7, size);
    return OdbWrite(g_store->db, id, OVAID_LRI_ATTRIBUTES, index + 1, OV_TYPE_STRUCT, sizeof b,
                    b) == ODB_OK;
}

} // namespace

uint16_t refresh_page_attributes(ObjectId id, FolioAccess* doc, uint32_t first) {
    uint16_t result = SM_OK;
    long count = 0;
    if (!page_count(doc, &count) || !put_u32(id, OVAID_TOTAL_IMAGE_PAGES, 0, uint32_t(count))) {
        drop(id, OVAID_TOTAL_IMAGE_PAGES, 0);
        drop(id, OVAID_TOTAL_IMAGE_SIZE, 0);
        return SM_DB_FAILURE;
    }
    uint64_t total = 0;
    bool sized = true;
    for (long i = 0; i < count && sized; ++i) {
        const void* ref = nullptr;
        unsigned long n = 0;
        if (doc->GetPageReference(i, &ref, &n) != IsrDefs::OK_STATUS)
            sized = false;
        total += n;
    }
    if (!sized || !put_u32(id, OVAID_TOTAL_IMAGE_SIZE, 0, uint32_t(total))) {
        drop(id, OVAID_TOTAL_IMAGE_SIZE, 0);
        result = SM_DB_FAILURE;
    }
    for (long i = first ? long(first) - 1 : 0; i < count; ++i) {
        uint32_t page = uint32_t(i) + 1;
        bool ok = refresh_one(id, doc, i);
        if (!ok) {
            drop(id, OVAID_PAGE_RESOLUTION, page);
            drop(id, OVAID_NATIVE_PAGE_FMT, page);
            if (result == SM_OK)
                result = SM_DB_FAILURE;
        }
        if (!(ok && doc->PageItemExists(i, FolioDefs::ITEM_THUMBNAIL) &&
              refresh_thumbnail(id, doc, i)))
            drop(id, OVAID_LRI_ATTRIBUTES, page);
    }
    return result;
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjDeleteData(StoreConn conn, StoreHandle h, uint32_t type, uint32_t first,
                            uint32_t count) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (!(h->access & (SM_RIGHT_READ | SM_RIGHT_WRITE)))
        return SM_NO_RIGHT;
    if (first == 0)
        return SM_INVALID;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::string qcd;
            if ((r = form_path(h->id, 0, true, false, &qcd)) != SM_OK)
                return r;
            StoreFolio doc;
            FolioDefs::ACCESS_MODE am = folio_access(h->access);
            if (am == FolioDefs::ACCESS_READ)
                return SM_NO_RIGHT; // deleting changes the document
            struct stat st;
            if (stat(qcd.c_str(), &st) != 0)
                return SM_NO_PAGE_ITEM;
            if (doc.Open(qcd.c_str(), am, folio_sharing(h->deny)) != IsrDefs::OK_STATUS)
                return SM_DB_FAILURE;
            long before = 0;
            page_count(&doc, &before);
            IsrDefs::ISTAT s = type == 256
                                   ? doc.ErasePageItem(long(first) - 1, FolioDefs::ITEM_ANNOTATION)
                                   : doc.DeletePages(long(first) - 1, long(count));
            IsrDefs::ISTAT closed = doc.Close();
            if (s != IsrDefs::OK_STATUS || closed != IsrDefs::OK_STATUS)
                return SM_DB_FAILURE;
            if (type != 256) {
                FolioAccess reader;
                if (reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) !=
                    IsrDefs::OK_STATUS)
                    return SM_DB_FAILURE;
                long after = 0;
                page_count(&reader, &after);
                AttrBatch batch;
                r = refresh_page_attributes(h->id, &reader, 1);
                reader.Close();
                // Pages past the new end keep no attributes.
                for (long p = after + 1; p <= before; ++p)
                    for (uint32_t a :
                         {uint32_t(OVAID_PAGE_RESOLUTION), uint32_t(OVAID_PAGE_SIZE),
                          uint32_t(OVAID_NATIVE_PAGE_FMT), uint32_t(OVAID_LRI_ATTRIBUTES)})
                        OdbDelete(g_store->db, h->id, a, uint32_t(p));
                if (batch.end() != ODB_OK && r == SM_OK)
                    r = SM_DB_FAILURE;
                if (r != SM_OK)
                    return r;
            }
            h->state.fetch_or(ST_CHANGED |
                              (type == 256 ? ST_ANNOTATIONS_WRITTEN : ST_PAGES_WRITTEN));
            return SM_OK;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

} // extern "C"
