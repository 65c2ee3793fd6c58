// Copying pages, with their annotations and thumbnails, from one compound
// document into another.
#include "osglue/boundary.h"
#include "vaultkeep/datactx.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

using namespace orvl::vaultkeep;

namespace orvl::vaultkeep {
namespace {

// Tries of the page attributes' refresh after a copy is committed.
constexpr int kRefreshAttempts = 3;

// The destination's page attributes from page 1, read from its committed
// compound document and written together, in one transaction.
uint16_t refresh_copied(ObjectId id, const std::string& qcd) {
    FolioAccess reader;
    if (reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) !=
        IsrDefs::OK_STATUS)
        return SM_DB_FAILURE;
    AttrBatch batch;
    uint16_t r = refresh_page_attributes(id, &reader, 1);
    if (batch.end() != ODB_OK && r == SM_OK)
        r = SM_DB_FAILURE;
    reader.Close();
    return r;
}

// The linked files of the pages a copy put in at `at` into a document that
// had `before` pages; none when memory runs out listing them.
std::vector<std::string> pages_files(FolioAccess* doc, long at, long before) {
    return osglue::guarded(
        [&] {
            std::vector<std::string> files;
            long now = 0;
            page_count(doc, &now);
            for (long p = at; p < at + (now - before); ++p)
                for (FolioDefs::ITEM_TYPE item :
                     {FolioDefs::ITEM_PAGE_DATA, FolioDefs::ITEM_ANNOTATION,
                      FolioDefs::ITEM_THUMBNAIL}) {
                    std::string f = doc->PageItemPath(p, item);
                    if (!f.empty())
                        files.push_back(std::move(f));
                }
            return files;
        },
        [] { return std::vector<std::string>(); });
}

} // namespace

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
    long before = 0;
    page_count(&doc, &before);
    IsrDefs::ISTAT st =
        doc.CopyPages(long(position) - 1, from.c_str(), long(first) - 1, long(count), 1, 1);
    // The files brought in for the new pages, for a close that fails.
    // (Running out of memory listing them, the close goes ahead and the copy
    // stands or fails as it does.)
    std::vector<std::string> brought;
    if (st == IsrDefs::OK_STATUS)
        brought = pages_files(&doc, long(position) - 1, before);
    IsrDefs::ISTAT closed = doc.Close();
    long now = 0;
    // A document let go after a failed close may still have been written:
    // then the copy is done; when it was not, its files go.
    if (st == IsrDefs::OK_STATUS && closed != IsrDefs::OK_STATUS &&
        compound_page_count(destination->id, &now)) {
        if (now > before)
            closed = IsrDefs::OK_STATUS;
        else
            for (const std::string& f : brought)
                unlink(f.c_str());
    }
    if (st != IsrDefs::OK_STATUS || closed != IsrDefs::OK_STATUS)
        return failure(st != IsrDefs::OK_STATUS ? st : closed);
    destination->state.fetch_or(ST_CHANGED | ST_PAGES_WRITTEN);
    if (copied)
        *copied = true;
    // The pages are in the committed document now, so their attributes must
    // follow. The refresh only reads the document: when it fails part way
    // (running out of memory in it or in a reader it uses), its writes roll
    // back and it runs again.
    for (int attempt = 1;; ++attempt) {
        r = osglue::guarded([&] { return refresh_copied(destination->id, to); },
                            [] { return uint16_t(SM_NO_MEMORY); });
        if (r == SM_OK || attempt == kRefreshAttempts)
            return r;
    }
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
