// IsrManipolateDoc: the DOCRECS rows, one per indexed document, with its
// creation time, creator, owner, kind and the paths of its two word-list
// files.
#pragma once

#include <cstdint>
#include <string>

#include "indexstore/dbconnection.h"
#include "isrdefs/isrdefs.h"

class IsrManipolateDoc {
public:
    IsrManipolateDoc(CDatabase* db, int32_t docId);
    virtual ~IsrManipolateDoc() = default;

    // Adds one row (links folded); 0, 6, or 11 when memory ran out (nothing
    // written). A row of the same id is replaced, so that a document has one
    // row.
    IsrDefs::ISTAT AddDocRec(int32_t id, int32_t crtTime, int32_t creator, int32_t owner, int kind,
                             const char* ocrLink, const char* anotLink);
    // Rewrites the row; a null pointer keeps the stored value. 6 when the
    // document has no row or on failure, 11 when memory ran out (unchanged).
    IsrDefs::ISTAT ChangeDocRec(int32_t id, const int32_t* crtTime, const int32_t* creator,
                                const int32_t* owner, const int* kind, const char* ocrLink,
                                const char* anotLink);
    // Each non-null output receives its column, or 0 without a row; 6 when
    // the document has no row or on failure.
    IsrDefs::ISTAT GetDocFields(int32_t* creator, int32_t* owner, int* kind, int32_t* crtTime,
                                int32_t id);
    // Unfolded links, owned by this object until its next GetDocLinks; both
    // null and 6 when there is no row, both null and 11 when memory ran out.
    IsrDefs::ISTAT GetDocLinks(const char** ocrLink, const char** anotLink, int32_t id);
    // Deletes the row; 6 when there is none or on failure, 11 when memory ran
    // out (the row kept).
    IsrDefs::ISTAT RemoveDocRec(int32_t id);
    // 1 when the document has a row, else 0.
    int Exists(int32_t id);

private:
    CDatabase* db_;
    std::string ocr_link_;
    std::string anot_link_;
};
