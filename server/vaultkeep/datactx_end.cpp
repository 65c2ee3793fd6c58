// Ending a data context: a write is committed into the compound document
// with its thumbnail, and the page attributes are refreshed.
#include "jpegbridge/jpegbridge.h"
#include "kitbridge/csimage.h"
#include "osglue/boundary.h"
#include "vaultkeep/datactx.h"

#include "folio/file_helpers.h"
#include "folio/sync_ahead.h"

#include <unistd.h>

#include <new>

namespace orvl::vaultkeep {

namespace {

// The page description of a picture file or of page 1 of a container
// written as a whole (type 1 and 512).
uint16_t describe_written_file(DataCtx* c) {
    uint32_t type = c->type;
    if (type == 0x200000 || type == 0x400000) {
        // A device JPEG: repaired with the densities of the page record,
        // and a progressive one made baseline; both are stored as JPEG.
        PageRecord rec;
        uint32_t xd = 0, yd = 0;
        if (read_page_record(c->owner, 1, &rec)) {
            xd = res_code_to_milli(rec.x_code) / 1000;
            yd = res_code_to_milli(rec.y_code) / 1000;
        }
        if (FixJpeg(c->work.c_str(), uint16_t(xd), uint16_t(yd)) != 0)
            return SM_DB_FAILURE;
        if (type == 0x400000) {
            std::string tmp = unique_beside(c->work, "j");
            if (tmp.empty())
                return SM_DB_FAILURE;
            bool ok = OVCconvertImgPage(c->work.c_str(), 3, 4, tmp.c_str(), 3, 3) == 0 &&
                      std::rename(tmp.c_str(), c->work.c_str()) == 0;
            unlink(tmp.c_str());
            if (!ok)
                return SM_DB_FAILURE;
        }
        c->type = 0x10000;
        c->info.imageType = 3;
    }
    if (type_info(c->type).kind == DataKind::Raw) {
        CSImage image;
        if (image.Load(c->work.c_str(), bridge_format_of_kind(c->info.imageType), 0) != 0)
            return SM_DB_FAILURE;
        c->info.width = image.GetWidth();
        c->info.height = image.GetHeight();
        c->info.xResolution = image.GetXResolution();
        c->info.yResolution = image.GetYResolution();
        if (!c->info.xResolution)
            c->info.xResolution = 200;
        if (!c->info.yResolution)
            c->info.yResolution = 200;
        return SM_OK;
    }
    // A page-image container given whole: its first page describes it.
    ImgXFile f;
    int err = 0;
    uint32_t w = 0, l = 0, x = 0, y = 0;
    bool ok = f.Open(c->work.c_str(), IMG_OPEN_READ, err) && f.SelectPage(1, err) &&
              f.GetPageDimensions(w, l) && f.GetPageResolution(x, y);
    f.Close(1, err);
    if (!ok || !w || !l)
        return SM_DB_FAILURE;
    c->info.imageType = 5;
    c->info.width = w;
    c->info.height = l;
    c->info.xResolution = x ? x : 200;
    c->info.yResolution = y ? y : 200;
    return SM_OK;
}

// Tries of the page attributes' refresh after a commit.
constexpr int kRefreshAttempts = 3;

// The page attributes of a committed document from page `index` on, read
// from the document and written together, in one transaction.
uint16_t refresh_committed(ObjectId id, const std::string& qcd, long index) {
    FolioAccess reader;
    if (reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) !=
        IsrDefs::OK_STATUS)
        return SM_DB_FAILURE;
    AttrBatch batch;
    uint16_t r = refresh_page_attributes(id, &reader, uint32_t(index) + 1);
    if (batch.end() != ODB_OK && r == SM_OK)
        r = SM_DB_FAILURE;
    reader.Close();
    return r;
}

// Stores the written page (or annotation) and commits the document.
uint16_t commit(StoreObject* h, DataCtx* c) {
    std::vector<std::string> stale, fresh;
    uint16_t r = SM_OK;
    long count = 0;
    if (!page_count(c->doc.get(), &count))
        r = SM_DATA_STATE;
    long index = long(c->page) - 1;
    std::string thumb;
    // Out of memory part way, the thumbnail file made for the page goes too.
    struct ThumbFile {
        std::string& path;
        ~ThumbFile() {
            if (!path.empty())
                unlink(path.c_str());
        }
    } thumb_file{thumb};
    // Until the document is closed, a failure (running out of memory
    // included) commits nothing of this write: the document is let go as it
    // was and the files moved in for it go.
    struct Uncommitted {
        StoreFolio* doc;
        const std::vector<std::string>& fresh;
        bool armed = true;
        ~Uncommitted() {
            if (!armed)
                return;
            doc->Abandon();
            for (const std::string& f : fresh)
                unlink(f.c_str());
        }
    } uncommitted{c->doc.get(), fresh};
    // A document in the temporary folder does not outlive a restart: its
    // commit is not synced, and cataloguing it syncs what it publishes.
    uint32_t parent = 0;
    const bool scratch =
        read_u32(c->owner, OVAID_PARENT_ID, 0, &parent) && parent == OBJID_TEMP_FOLDER;
    if (scratch)
        c->doc->SetDurable(false);
    // Elsewhere the written file reaches the disk before the rename that
    // links it in; the document's commit then syncs the folder, renames
    // included. Its sync runs while the thumbnail is made; in the temporary
    // folder cataloguing takes that sync, done by then.
    if (r == SM_OK && (scratch || c->type != 256))
        folio::sync_data_ahead(c->work);
    if (r == SM_OK && c->type == 256) {
        if (!scratch && !folio::sync_files_data({c->work}))
            r = SM_DB_FAILURE;
        else if (index >= count ||
                 c->doc->ReplaceAnnotation(index, c->work, &stale, &fresh) != IsrDefs::OK_STATUS)
            r = SM_DATA_STATE;
    } else if (r == SM_OK) {
        thumb = unique_beside(c->work.substr(0, c->work.rfind('.')) + ".thm", "t");
        // What the worker made while the data came in; without it the
        // thumbnail is made from the stored file alone.
        PreparedPage ahead;
        PreparedPage* ahead_ptr = c->ahead && c->ahead->finish(&ahead) ? &ahead : nullptr;
        c->ahead.reset();
        if (thumb.empty())
            r = SM_DB_FAILURE;
        else
            r = build_thumbnail(c->work, c->type, thumb, true, ahead_ptr);
        if (r == SM_OK && scratch)
            folio::sync_data_ahead(thumb);
        if (r == SM_OK && !scratch && !folio::sync_files_data({c->work, thumb}))
            r = SM_DB_FAILURE;
        if (r == SM_OK) {
            IsrDefs::ISTAT st;
            if (index < count && c->doc->PageItemExists(index, FolioDefs::ITEM_PAGE_DATA)) {
                st = c->doc->ReplacePage(index, c->info, c->work, thumb, &stale, &fresh);
            } else {
                st = c->doc->AppendPage(c->info, c->work, thumb, &fresh);
                index = count;
            }
            if (st != IsrDefs::OK_STATUS)
                r = SM_DATA_STATE;
        }
    }
    if (!thumb.empty())
        unlink(thumb.c_str()); // moved in on success
    thumb.clear();
    // On failure the guard lets the document go uncommitted; a close that
    // throws has committed nothing either.
    if (r != SM_OK)
        return r;
    IsrDefs::ISTAT closed = c->doc->Close();
    uncommitted.armed = false;
    c->doc.reset();
    if (closed != IsrDefs::OK_STATUS)
        r = SM_DATA_STATE;
    // Files of the committed document that it no longer links go now; on
    // failure the new files go and the old document stands as it was.
    for (const std::string& f : r == SM_OK ? stale : fresh)
        unlink(f.c_str());
    if (r != SM_OK || c->type == 256)
        return r;
    // The page is in the committed document now, so its attributes must
    // follow. The refresh only reads the document: when it fails part way
    // (running out of memory in it or in a reader it uses), its writes roll
    // back and it runs again.
    for (int attempt = 1;; ++attempt) {
        r = osglue::guarded([&] { return refresh_committed(h->id, c->qcd, index); },
                            [] { return uint16_t(SM_NO_MEMORY); });
        if (r == SM_OK || attempt == kRefreshAttempts)
            return r;
    }
}

} // namespace

uint16_t end_context(StoreObject* h) {
    DataCtx* c = h->data.get();
    if (!c || !c->active)
        return SM_DATA_STATE;
    c->active = false;
    h->state.fetch_and(uint16_t(~ST_DATA_ACTIVE));
    c->owner = h->id;
    uint16_t r = SM_OK;
    int err = 0;
    if (c->plain) {
        if (std::fclose(c->plain) != 0)
            r = SM_DATA_STATE;
        c->plain = nullptr;
        if (r == SM_OK && c->writing && c->type != 256)
            r = osglue::guarded([&] { return describe_written_file(c); },
                                [] { return uint16_t(SM_NO_MEMORY); });
    } else if (c->img) {
        if (c->trace) {
            std::fclose(c->trace);
            c->trace = nullptr;
        }
        if (c->img_read_started && !c->img->EndPageRead(err))
            r = SM_DATA_STATE;
        if (c->img_write_started && !c->img->EndPage(err))
            r = SM_DATA_STATE;
        c->img_read_started = c->img_write_started = false;
        if (!c->img->Close(1, err))
            r = r == SM_OK ? uint16_t(SM_DATA_STATE) : r;
        c->img.reset();
    }
    if (r == SM_OK && c->writing && c->doc) {
        // Short of memory here or above, the context still ends below: a
        // close goes on.
        r = osglue::guarded([&] { return commit(h, c); }, [] { return uint16_t(SM_NO_MEMORY); });
    }
    drop_context(c);
    h->data_file.clear();
    h->state.fetch_and(uint16_t(~(ST_DATA_READING | ST_DATA_WRITING)));
    return r;
}

void end_data_context(StoreObject* obj) {
    if (obj->data && obj->data->active)
        end_context(obj);
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjEndDataContext(StoreConn conn, StoreHandle h) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    return end_context(h);
}

} // extern "C"
