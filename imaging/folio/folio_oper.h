// A compound document as a whole in the file system: deleted or moved
// together with its linked files, and its stored links read.
#pragma once

#include "folio/folio_access.h"

class FolioOper : public FolioAccess {
public:
    // Opens an existing document read/write, exclusively; status 9 when the
    // file does not exist.
    explicit FolioOper(const char* path);
    ~FolioOper() override;

    int Exists();
    int HasLinkedData();
    IsrDefs::ISTAT Delete(int withItems, int continueOnError);
    IsrDefs::ISTAT Move(const char* newPath);
    IsrDefs::ISTAT GetItemLink(long page, FolioDefs::ITEM_TYPE item, char* buffer, long size);

protected:
    int exists_ = 0;
};

FolioOper* new_FolioOper(const char* path);
void delete_FolioOper(FolioOper* doc);
