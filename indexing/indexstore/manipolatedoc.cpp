// IsrManipolateDoc over DOCRECS.
#include "indexstore/manipolatedoc.h"

#include "osglue/boundary.h"

#include <sqlite3.h>

#include <new>

#include "indexstore/linkfold.h"
#include "indexstore/wordindex.h"

using orvl::indexstore::fold_link;
using orvl::indexstore::forget_document;
using orvl::indexstore::in_savepoint;
using orvl::indexstore::index_list;
using orvl::indexstore::kAnnotationList;
using orvl::indexstore::kOcrList;
using orvl::indexstore::refresh_list;
using orvl::indexstore::Statement;
using orvl::indexstore::unfold_link;

namespace {
// sqlite3_changes needs the raw SQLite connection; a null CDatabase gives a null handle here
// instead of a null dereference.
sqlite3* handle(CDatabase* db) {
    return db ? db->db() : nullptr;
}
} // namespace

// Every member names its document, so the id given here is not kept.
IsrManipolateDoc::IsrManipolateDoc(CDatabase* db, int32_t) : db_(db) {}

// Folds both links, then writes the row and the word rows of both lists inside one savepoint. A
// null link is treated as an empty one.
IsrDefs::ISTAT IsrManipolateDoc::AddDocRec(int32_t id, int32_t crtTime, int32_t creator,
                                           int32_t owner, int kind, const char* ocrLink,
                                           const char* anotLink) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // Folding allocates strings, so it sits inside the guarded body but ahead of the
            // savepoint: running out of memory here is reported before the database has been
            // touched.
            const std::string ocr = fold_link(ocrLink ? ocrLink : "");
            const std::string ant = fold_link(anotLink ? anotLink : "");
            // The record and its derived word rows change together.
            const bool ok = in_savepoint(db_, "docrec", [&] {
                // One row per document id: a second add of the id (two first
                // indexings at once) replaces the row instead of adding another.
                Statement s(db_,
                            "INSERT OR REPLACE INTO [DOCRECS] (DCId, DCCrtTime, DCCreator, "
                            "DCOwner, DCType, DCOcrLnk, DCAnotLnk) VALUES (?, ?, ?, ?, ?, ?, ?)");
                // REPLACE deletes the old row first, so a column left out of this list would fall
                // back to its default rather than keep its earlier value.
                s.bind(1, id)
                    .bind(2, crtTime)
                    .bind(3, creator)
                    .bind(4, owner)
                    .bind(5, int16_t(kind));
                s.bind(6, ocr).bind(7, ant);
                // The chain stops at the first failure, and the false it returns fails the whole
                // savepoint.
                return s.run() && index_list(db_, id, kOcrList, ocr) &&
                       index_list(db_, id, kAnnotationList, ant);
            });
            return ok ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// One fixed UPDATE serves any combination of given fields: parameters 1 to 6 are bound when their
// pointer is non-null, and 7 is the id. A call that gives just owner = 5 binds 3 and 7, and the
// other five columns keep their values.
IsrDefs::ISTAT IsrManipolateDoc::ChangeDocRec(int32_t id, const int32_t* crtTime,
                                              const int32_t* creator, const int32_t* owner,
                                              const int* kind, const char* ocrLink,
                                              const char* anotLink) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const bool ok = in_savepoint(db_, "docrec", [&] {
                // COALESCE keeps a column whose parameter is bound NULL (not given).
                Statement s(db_,
                            "UPDATE [DOCRECS] SET DCCrtTime = COALESCE(?, DCCrtTime), DCCreator = "
                            "COALESCE(?, DCCreator), DCOwner = COALESCE(?, DCOwner), DCType = "
                            "COALESCE(?, DCType), DCOcrLnk = COALESCE(?, DCOcrLnk), DCAnotLnk = "
                            "COALESCE(?, DCAnotLnk) WHERE [DCId] = ?");
                // SQLite treats a parameter that was not bound as NULL, which is why a skipped
                // bind keeps the stored value. A given 0 is not NULL, so it does overwrite.
                if (crtTime)
                    s.bind(1, *crtTime);
                if (creator)
                    s.bind(2, *creator);
                if (owner)
                    s.bind(3, *owner);
                if (kind)
                    s.bind(4, int16_t(*kind));
                if (ocrLink)
                    s.bind(5, fold_link(ocrLink));
                if (anotLink)
                    s.bind(6, fold_link(anotLink));
                s.bind(7, id);
                // SQLite counts matched rows even when the new values equal the old, so 0 means
                // that no row has this id. The count belongs to the connection's latest change, so
                // it is read before refresh_list can run statements of its own.
                if (!s.run() || sqlite3_changes(handle(db_)) == 0)
                    return false;
                // A changed link (or file) re-indexes that list.
                return (!ocrLink || refresh_list(db_, id, kOcrList, ocrLink)) &&
                       (!anotLink || refresh_list(db_, id, kAnnotationList, anotLink));
            });
            return ok ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// The outputs are zeroed before the query, so a caller that ignores the status reads 0 and not
// leftovers.
IsrDefs::ISTAT IsrManipolateDoc::GetDocFields(int32_t* creator, int32_t* owner, int* kind,
                                              int32_t* crtTime, int32_t id) {
    if (creator)
        *creator = 0;
    if (owner)
        *owner = 0;
    if (kind)
        *kind = 0;
    if (crtTime)
        *crtTime = 0;
    Statement s(db_, "SELECT DCCreator, DCOwner, DCType, DCCrtTime FROM [DOCRECS] "
                     "WHERE [DCId] = ? ORDER BY [DCId] LIMIT 1");
    s.bind(1, id);
    if (s.step() != 1)
        return IsrDefs::INTERNAL_ERROR;
    if (creator)
        *creator = int32_t(s.column_int(0));
    if (owner)
        *owner = int32_t(s.column_int(1));
    if (kind)
        *kind = int(s.column_int(2));
    if (crtTime)
        *crtTime = int32_t(s.column_int(3));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrManipolateDoc::GetDocLinks(const char** ocrLink, const char** anotLink,
                                             int32_t id) {
    if (ocrLink)
        *ocrLink = nullptr;
    if (anotLink)
        *anotLink = nullptr;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            Statement s(db_, "SELECT DCOcrLnk, DCAnotLnk FROM [DOCRECS] WHERE [DCId] = ? "
                             "ORDER BY [DCId] LIMIT 1");
            s.bind(1, id);
            if (s.step() != 1)
                return IsrDefs::INTERNAL_ERROR;
            // Both members are filled before either output is set, so running out of memory in the
            // second unfold still leaves both outputs null. The assignment can invalidate pointers
            // from an earlier call even when this one then fails.
            ocr_link_ = unfold_link(s.column_text(0));
            anot_link_ = unfold_link(s.column_text(1));
            if (ocrLink)
                *ocrLink = ocr_link_.c_str();
            if (anotLink)
                *anotLink = anot_link_.c_str();
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrManipolateDoc::RemoveDocRec(int32_t id) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const bool ok = in_savepoint(db_, "docrec", [&] {
                Statement s(db_, "DELETE FROM [DOCRECS] WHERE [DCId] = ?");
                s.bind(1, id);
                // The count is read straight after the DELETE, before forget_document runs, and a
                // missing row stops the chain before any word rows are touched.
                return s.run() && sqlite3_changes(handle(db_)) > 0 && forget_document(db_, id);
            });
            return ok ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// A failed query counts as absent: anything but a row from step gives 0.
int IsrManipolateDoc::Exists(int32_t id) {
    Statement s(db_, "SELECT 1 FROM [DOCRECS] WHERE [DCId] = ? LIMIT 1");
    s.bind(1, id);
    return s.step() == 1 ? 1 : 0;
}
