// Copying pages, with their annotations and thumbnails, from one compound
// document into another.
#include "osglue/boundary.h"
#include "vaultkeep/datactx.h"
#include "vaultkeep/links_workers.h"

#include <sys/stat.h>

#include <new>

using namespace orvl::vaultkeep;

namespace orvl::vaultkeep {

uint16_t copy_pages(StoreObject* source, StoreObject* destination, uint32_t first, uint32_t count,
                    uint32_t position, bool* copied) {
    if (copied)
        *copied = false;
    if (count == 0 || first == 0 || position == 0)
        return SM_INVALID;
    std::string from, to;
    uint16_t r;
    if ((r = compound_path(source->id, false, &from)) != SM_OK ||
        (r = compound_path(destination->id, true, &to)) != SM_OK)
        return r;
    // Inserting pages reads the document's own structure, so a handle
    // that may only write still opens it for reading and writing.
    FolioDefs::ACCESS_MODE access = folio_access(destination->access);
    if (access == FolioDefs::ACCESS_WRITE)
        access = FolioDefs::ACCESS_READ_WRITE_CREATE;
    StoreFolio doc;
    // Folio answers 3 when memory runs out.
    const auto failure = [](IsrDefs::ISTAT st) {
        return st == IsrDefs::ERROR_STATUS ? SM_NO_MEMORY : SM_DB_FAILURE;
    };
    IsrDefs::ISTAT opened = doc.Open(to.c_str(), access, folio_sharing(destination->deny));
    if (opened != IsrDefs::OK_STATUS)
        return failure(opened);
    IsrDefs::ISTAT st =
        doc.CopyPages(long(position) - 1, from.c_str(), long(first) - 1, long(count), 1, 1);
    if (st == IsrDefs::OK_STATUS)
        r = refresh_page_attributes(destination->id, &doc, 1);
    IsrDefs::ISTAT closed = doc.Close();
    if (st != IsrDefs::OK_STATUS || closed != IsrDefs::OK_STATUS)
        return failure(st != IsrDefs::OK_STATUS ? st : closed);
    destination->state.fetch_or(ST_CHANGED | ST_PAGES_WRITTEN);
    if (copied)
        *copied = true;
    return r;
}

bool compound_page_count(ObjectId id, long* count) {
    std::string path;
    struct stat st;
    if (compound_path(id, false, &path) != SM_OK || stat(path.c_str(), &st) != 0)
        return false;
    FolioAccess doc;
    if (doc.Open(path.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) !=
        IsrDefs::OK_STATUS)
        return false;
    long n = 0;
    bool ok = doc.GetPages(n, nullptr, FolioDefs::SHARE_DENY_WRITE) == IsrDefs::OK_STATUS;
    doc.Close();
    *count = n;
    return ok;
}

} // namespace orvl::vaultkeep

extern "C" uint16_t OVObjDoCopyData(StoreConn conn, StoreHandle source, uint32_t /*reserved*/,
                                    uint32_t first, uint32_t count, StoreHandle destination,
                                    uint32_t position) {
    if (count == 0)
        return SM_INVALID;
    uint16_t r = check_handle(conn, source, SM_RIGHT_READ);
    if (r != SM_OK)
        return r;
    if ((r = check_handle(conn, destination, SM_RIGHT_WRITE)) != SM_OK)
        return r;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            return copy_pages(source, destination, first, count, position, nullptr);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}
