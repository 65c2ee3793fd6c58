// Moving and deleting a compound document together with the page files
// linked beside it.
#include "folio/folio.h"
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace orvl::vaultkeep {

namespace {

// The document opened once for its move: one without pages is let go
// unwritten (it moves as a file alone), one that does not open this way is
// looked at as before.
class MovingFolio : public FolioOper {
public:
    using FolioOper::FolioOper;
    bool opened() const { return exists_ && root_ && GetStatus() == IsrDefs::OK_STATUS; }
    void let_go() { DropRoot(); }
};

} // namespace

uint16_t move_compound(const std::string& from, const std::string& to, bool scratch) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::unique_ptr<MovingFolio> op = std::make_unique<MovingFolio>(from.c_str());
            long pages = 0;
            if (op->opened()) {
                op->GetPages(pages, nullptr, FolioDefs::SHARE_EXCLUSIVE);
            } else {
                op.reset();
                FolioAccess doc;
                if (doc.Open(from.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_WRITE) ==
                    IsrDefs::OK_STATUS)
                    doc.GetPages(pages, nullptr, FolioDefs::SHARE_DENY_WRITE);
                doc.Close();
            }
            // A document without pages has no linked files: the file alone moves.
            if (pages <= 0) {
                if (op)
                    op->let_go();
                op.reset();
                return std::rename(from.c_str(), to.c_str()) == 0 ? SM_OK : SM_DB_FAILURE;
            }
            if (!op)
                op = std::make_unique<MovingFolio>(from.c_str());
            op->SetDurable(!scratch);
            IsrDefs::ISTAT st = op->Move(to.c_str());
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
