// Moving bytes through an open data context, and the description of the
// page a page-image context holds.
#include "corekit/byteorder.h"
#include "vaultkeep/datactx.h"

#include <cstring>

using namespace orvl::vaultkeep;

namespace {

// On the first read of a thumbnail the bitmap file header and the
// information header are skipped, so that the client gets the pixel data,
// exactly the size attribute 1024 gives.
bool skip_bitmap_headers(DataCtx* c) {
    uint8_t head[14];
    if (std::fread(head, 1, sizeof head, c->plain) != sizeof head || head[0] != 'B' ||
        head[1] != 'M')
        return false;
    uint32_t offset = orvl::corekit::load_le32(head, 10);
    return offset >= 14 && std::fseek(c->plain, long(offset), SEEK_SET) == 0;
}

} // namespace

extern "C" {

uint16_t SM_OVObjWriteData(StoreConn conn, StoreHandle h, uint16_t length, const void* bytes) {
    uint16_t r = check_handle(conn, h, SM_RIGHT_WRITE);
    if (r != SM_OK)
        return r;
    DataCtx* c = h->data.get();
    if (!c || !c->active || !c->writing)
        return SM_DATA_STATE;
    if (length && !bytes)
        return SM_INVALID;
    if (length) {
        if (c->plain) {
            if (std::fwrite(bytes, 1, length, c->plain) != length)
                return SM_DATA_STATE;
        } else {
            int err = 0;
            if (!c->img || !c->img->WritePageData(bytes, length, err)) {
                // The file may hold part of the block: only the file tells
                // the thumbnail now.
                c->ahead.reset();
                return SM_DATA_STATE;
            }
            if (c->ahead)
                c->ahead->feed(bytes, length);
        }
    }
    h->state.fetch_or(ST_CHANGED | (c->type == 256 ? ST_ANNOTATIONS_WRITTEN : ST_PAGES_WRITTEN));
    return SM_OK;
}

uint16_t SM_OVObjReadData(StoreConn conn, StoreHandle h, uint16_t length, void* buffer,
                          uint16_t* count, uint16_t* end) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (count)
        *count = 0;
    if (end)
        *end = 0;
    DataCtx* c = h->data.get();
    if (!c || !c->active || !c->reading)
        return SM_DATA_STATE;
    if (length && !buffer)
        return SM_INVALID;
    if (length > kMaxDataLen)
        length = kMaxDataLen;
    uint32_t got = 0;
    bool at_end = false;
    if (c->plain) {
        if (c->type == 128 && !c->thumb_skipped) {
            if (!skip_bitmap_headers(c))
                return SM_DATA_STATE;
            c->thumb_skipped = true;
        }
        got = uint32_t(std::fread(buffer, 1, length, c->plain));
        if (std::ferror(c->plain))
            return SM_DATA_STATE;
        // The end is reported with the block that reaches it, including a
        // block that ends exactly there.
        if (got < length)
            at_end = true;
        else {
            int ch = std::fgetc(c->plain);
            if (ch == EOF)
                at_end = !std::ferror(c->plain);
            else
                std::ungetc(ch, c->plain);
        }
    } else {
        int err = 0;
        if (!c->img || !c->img->ReadPageData(buffer, length, got, err))
            return SM_DATA_STATE;
        at_end = got == 0;
        if (c->trace && got)
            std::fwrite(buffer, 1, got, c->trace);
    }
    if (count)
        *count = uint16_t(got);
    if (end)
        *end = at_end ? 1 : 0;
    return SM_OK;
}

uint16_t SM_OVObjGetDataContext(StoreConn conn, StoreHandle h, void* record) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (!record)
        return SM_INVALID;
    DataCtx* c = h->data.get();
    if (!c || !c->active || !c->img)
        return SM_DATA_STATE;
    IMG_ENCODING enc = 0;
    uint32_t width = 0, lines = 0, x = 0, y = 0;
    IMG_RES_UNITS unit = 0;
    IMG_BIT_ORDER order = 0;
    c->img->GetPageEncoding(enc);
    c->img->GetPageDimensions(width, lines);
    c->img->GetPageResolution(unit, x, y);
    c->img->GetPageBitOrder(order);
    uint8_t* p = static_cast<uint8_t*>(record);
    orvl::corekit::store_le32({p, 4}, 0, enc);
    orvl::corekit::store_le32({p, 8}, 4, width);
    orvl::corekit::store_le32({p, 12}, 8, lines);
    orvl::corekit::store_le32({p, 16}, 12, unit);
    orvl::corekit::store_le32({p, 20}, 16, x);
    orvl::corekit::store_le32({p, 24}, 20, y);
    orvl::corekit::store_le32({p, 28}, 24, order);
    return SM_OK;
}

} // extern "C"
