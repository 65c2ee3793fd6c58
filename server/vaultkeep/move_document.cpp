// Moving and deleting a compound document together with the page files
// linked beside it.
#include "folio/folio.h"
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace orvl::vaultkeep {

uint16_t move_compound(const std::string& from, const std::string& to, bool scratch) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            long pages = 0;
            {
                FolioAccess doc;
                if (doc.Open(from.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) ==
                    IsrDefs::OK_STATUS)
                    doc.GetPages(pages, nullptr, FolioDefs::SHARE_DENY_WRITE);
                doc.Close();
            }
            // A document without pages has no linked files: the file alone moves.
            if (pages <= 0)
                return std::rename(from.c_str(), to.c_str()) == 0 ? SM_OK : SM_DB_FAILURE;
            FolioOper op(from.c_str());
            op.SetDurable(!scratch);
            IsrDefs::ISTAT st = op.Move(to.c_str());
            if (st == IsrDefs::MEMORY_ALLOCATION_ERROR)
                return SM_NO_MEMORY;
            return st == IsrDefs::OK_STATUS ? SM_OK : SM_DB_FAILURE;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

void delete_compound(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    orvl::osglue::guarded(
        [&] {
            FolioOper op(path.c_str());
            if (op.Exists())
                op.Delete(1, 1);
        },
        [&] {});
}

} // namespace orvl::vaultkeep
