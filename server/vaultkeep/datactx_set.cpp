// Opening a data context on a handle: the compound document, the working
// file of this handle, and the page read or write started in it.
#include "instance/instance.h"
#include "jpegbridge/jpegbridge.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "vaultkeep/datactx.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <new>

namespace orvl::vaultkeep {

void DataCtxDeleter::operator()(DataCtx* c) const {
    if (c) {
        drop_context(c);
        delete c;
    }
}

DataCtx* ctx_of(StoreObject* obj) {
    if (!obj->data)
        obj->data.reset(new DataCtx());
    return obj->data.get();
}

bool page_count(FolioAccess* doc, long* count) {
    *count = 0;
    if (doc->GetPages(*count, nullptr, FolioDefs::SHARE_DENY_NONE) == IsrDefs::OK_STATUS)
        return true;
    // GetPages answers an error for a document without pages.
    *count = 0;
    return doc->IsOpenedAndOk() != 0;
}

FolioDefs::ACCESS_MODE folio_access(uint8_t access) {
    // Only the read and write rights choose the mode.
    switch (access & (SM_RIGHT_READ | SM_RIGHT_WRITE)) {
    case SM_RIGHT_WRITE:
        return FolioDefs::ACCESS_WRITE;
    case SM_RIGHT_READ | SM_RIGHT_WRITE:
        return FolioDefs::ACCESS_READ_WRITE_CREATE;
    default:
        return FolioDefs::ACCESS_READ;
    }
}

FolioDefs::SHARING_MODE folio_sharing(uint8_t deny) {
    switch (deny) {
    case 0:
        return FolioDefs::SHARE_DENY_NONE;
    case 2:
    case 3:
    case 4:
    case 8:
    case 14:
        return FolioDefs::SHARE_DENY_WRITE;
    default:
        return FolioDefs::SHARE_EXCLUSIVE;
    }
}

void drop_context(DataCtx* c) {
    c->ahead.reset();
    int err = 0;
    if (c->img) {
        if (c->img_read_started)
            c->img->EndPageRead(err);
        c->img->Close(1, err);
        c->img.reset();
    }
    c->img_read_started = c->img_write_started = false;
    if (c->plain) {
        std::fclose(c->plain);
        c->plain = nullptr;
    }
    if (c->trace) {
        std::fclose(c->trace);
        c->trace = nullptr;
    }
    if (c->doc) {
        c->doc->Close();
        c->doc.reset();
    }
    if (!c->work.empty())
        unlink(c->work.c_str());
    c->work.clear();
    c->active = c->reading = c->writing = false;
}

namespace {

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Converts the working file in place through a temporary file beside it.
uint16_t convert_in_place(const std::string& work, uint32_t from_kind, uint32_t to_type) {
    uint32_t ff = bridge_format_of_kind(from_kind), fo = 3, tf = 0, to = 0;
    converter_args(to_type, &tf, &to);
    std::string tmp = unique_beside(work, "c");
    if (tmp.empty())
        return SM_DB_FAILURE;
    uint16_t r = SM_OK;
    if (OVCconvertImgPage(work.c_str(), ff, fo, tmp.c_str(), tf, to) != 0 ||
        std::rename(tmp.c_str(), work.c_str()) != 0)
        r = SM_DB_FAILURE;
    unlink(tmp.c_str());
    return r;
}

uint16_t start_read(StoreObject* h, DataCtx* c, const TypeInfo& t, const PageRecord* rec) {
    if (!(h->access & SM_RIGHT_READ))
        return SM_NO_RIGHT;
    h->state.fetch_or(ST_DATA_READING);
    c->reading = true;
    long count = 0;
    if (!page_count(c->doc.get(), &count))
        return SM_DB_FAILURE;
    long index = long(c->page) - 1;
    auto item = FolioDefs::ITEM_TYPE(t.item);
    if (index >= count || !c->doc->PageItemExists(index, item))
        return SM_NO_PAGE_ITEM;
    if (c->doc->GetPageItemFile(index, item, c->work.c_str()) != IsrDefs::OK_STATUS)
        return SM_DB_FAILURE;
    if (t.item == FolioDefs::ITEM_PAGE_DATA) {
        FolioPageInfo info;
        if (c->doc->GetPageInfo(index, info) != IsrDefs::OK_STATUS)
            return SM_DB_FAILURE;
        // A picture page read as another picture format, or as device
        // raster coding, goes through the page converter first.
        bool picture = info.imageType != 5;
        if (t.kind == DataKind::Raw && type_of_kind(info.imageType) != c->type) {
            uint16_t r = convert_in_place(c->work, info.imageType, c->type);
            if (r != SM_OK)
                return r;
        } else if (c->type == 16 && picture) {
            uint16_t r = convert_in_place(c->work, info.imageType, c->type);
            if (r != SM_OK)
                return r;
        }
    }
    if (t.kind != DataKind::PageImage) {
        c->plain = std::fopen(c->work.c_str(), "rb");
        return c->plain ? SM_OK : SM_DB_FAILURE;
    }
    int err = 0;
    c->img = std::make_unique<ImgXFile>();
    if (!c->img->Open(c->work.c_str(), IMG_OPEN_READ, err) || !c->img->SelectPage(1, err))
        return SM_DB_FAILURE;
    uint32_t x = res_code_to_milli(rec->x_code), y = res_code_to_milli(rec->y_code);
    if (c->type == 16 && y) {
        // A page a little longer than 11.43 inches is read at a resolution
        // that makes it fit the device's page.
        double inches = double(rec->height) / (double(y) / 1000.0);
        if (inches > 11.43 && inches < 11.43 * 1.1) {
            double f = 11.43 / inches;
            x = uint32_t(std::lround(x * f));
            y = uint32_t(std::lround(y * f));
        }
    }
    if (!c->img->InitializePageRead(t.encoding, t.bit_order, rec->width, 0, IMG_RES_INCH, x, y,
                                    err))
        return SM_DB_FAILURE;
    c->img_read_started = true;
    if (ReadProfileInt("Storage Manager", "Image Trace", 0) != 0) {
        char name[256];
        ReadProfileStr("Storage Manager", "Image Filename", name, sizeof name, "LastRead.bin");
        // The trace lands in the instance's log folder, under the file
        // name the setting gives.
        std::string base = name;
        size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos)
            base = base.substr(slash + 1);
        if (base.empty() || base == "." || base == "..")
            base = "LastRead.bin";
        c->trace = std::fopen((instance::path(instance::Folder::Log) + "/" + base).c_str(), "wb");
    }
    return SM_OK;
}

uint16_t start_write(StoreObject* h, DataCtx* c, const TypeInfo& t, const PageRecord* rec) {
    if (c->type == 128)
        return SM_INVALID;
    if (!(h->access & SM_RIGHT_WRITE))
        return SM_NO_RIGHT;
    h->state.fetch_or(ST_DATA_WRITING);
    c->writing = true;
    c->info.Reset();
    c->info.unitIsInch = 1;
    c->info.hasAnnotation = 0;
    c->info.imageType = t.kind == DataKind::Raw ? kind_of_raw_type(c->type) : 5;
    if (t.kind != DataKind::PageImage)
        return SM_OK;
    uint32_t x = res_code_to_milli(rec->x_code), y = res_code_to_milli(rec->y_code);
    c->info.width = rec->width;
    c->info.height = rec->height;
    c->info.xResolution = x / 1000;
    c->info.yResolution = y / 1000;
    int err = 0;
    if (!c->img->InitializePageWrite(1, t.encoding, t.stored, rec->width, rec->height, IMG_RES_INCH,
                                     x, y, t.bit_order, IMG_BO_MSB_FIRST, err))
        return SM_DB_FAILURE;
    c->img_write_started = true;
    // Data stored as it is written is decoded for the thumbnail meanwhile.
    if (t.encoding == t.stored)
        c->ahead = ThumbAhead::start(t.stored, t.bit_order, rec->width, rec->height,
                                     c->info.xResolution, c->info.yResolution);
    return SM_OK;
}

uint16_t set_context(StoreObject* h, uint32_t type, uint32_t page, uint32_t mode, bool* started) {
    if (!(h->access & (SM_RIGHT_READ | SM_RIGHT_WRITE)))
        return SM_NO_RIGHT;
    TypeInfo t = type_info(type);
    if (t.kind == DataKind::Invalid || mode < DC_READ || mode > DC_WRITE_TOO)
        return SM_INVALID;
    if (mode != DC_APPEND && page == 0)
        return SM_INVALID;
    DataCtx* c = ctx_of(h);
    // A context still open is ended first, as a close would end it, so that
    // neither its document nor its working file is left behind.
    if (c->active)
        end_context(h);
    *started = true;
    c->type = type;
    c->thumb_skipped = false;
    // The page-data and annotation bits stay: the event at close carries
    // every kind of change made through the handle.
    h->state.fetch_and(uint16_t(~(ST_DATA_ACTIVE | ST_DATA_READING | ST_DATA_WRITING)));

    std::string spec_work;
    uint16_t r = form_path(h->id, type, false, true, &spec_work);
    if (r == SM_OK)
        r = form_path(h->id, 0, true, true, &c->qcd);
    if (r != SM_OK)
        return r;
    remove_stale_working_files(h, c->qcd);
    bool writing = mode != DC_READ;
    FolioDefs::ACCESS_MODE am = folio_access(h->access);
    if (!file_exists(c->qcd)) {
        // Nothing stored yet: no page to read; a write makes the document.
        if (!writing)
            return SM_NO_PAGE_ITEM;
        if (am == FolioDefs::ACCESS_WRITE)
            am = FolioDefs::ACCESS_READ_WRITE_CREATE;
    }
    c->doc = std::make_unique<StoreFolio>();
    if (c->doc->Open(c->qcd.c_str(), am, folio_sharing(h->deny)) != IsrDefs::OK_STATUS) {
        c->doc.reset();
        return SM_DB_FAILURE;
    }
    // Every handle has a working file of its own beside the document.
    c->work = unique_beside(spec_work, "");
    if (c->work.empty())
        return SM_DB_FAILURE;
    if (writing && (h->access & SM_RIGHT_WRITE)) {
        if (t.kind == DataKind::PageImage) {
            int err = 0;
            c->img = std::make_unique<ImgXFile>();
            if (!c->img->Open(c->work.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, err))
                return SM_DB_FAILURE;
        } else {
            c->plain = std::fopen(c->work.c_str(), "wb+");
            if (!c->plain)
                return SM_DB_FAILURE;
        }
    }
    if (mode == DC_APPEND) {
        // Raw image types are plain files too: only page images append.
        if (t.kind != DataKind::PageImage)
            return SM_INVALID;
        long count = 0;
        if (!page_count(c->doc.get(), &count))
            return SM_DB_FAILURE;
        page = uint32_t(count) + 1;
    }
    c->page = page;
    PageRecord rec;
    if (t.kind == DataKind::PageImage && !find_page_record(h->id, page, &rec))
        return SM_INVALID;
    r = writing ? start_write(h, c, t, &rec) : start_read(h, c, t, &rec);
    if (r != SM_OK)
        return r;
    h->data_file = c->work;
    c->active = true;
    h->state.fetch_or(ST_DATA_ACTIVE);
    return SM_OK;
}

} // namespace
} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjSetDataContext(StoreConn conn, StoreHandle h, uint32_t type, uint32_t page,
                                uint32_t mode) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    // A request refused before anything was done leaves an active context
    // as it was.
    bool started = false;
    r = orvl::osglue::guarded([&] { return set_context(h, type, page, mode, &started); },
                              [] { return uint16_t(SM_NO_MEMORY); });
    if (r != SM_OK && started && h->data) {
        drop_context(h->data.get());
        h->data_file.clear();
        h->state.fetch_and(uint16_t(~(ST_DATA_ACTIVE | ST_DATA_READING | ST_DATA_WRITING)));
    }
    return r;
}

uint16_t SM_OVObjGetMaxDataLen(StoreConn conn) {
    StoreConnection* c = nullptr;
    return check_connection(conn, &c) == SM_OK ? kMaxDataLen : 0;
}

} // extern "C"
