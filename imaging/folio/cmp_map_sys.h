// A whole file mapped into memory for reading or writing. The file is opened
// shared with no one: a second opener (in this process or another) fails.
#pragma once

#include "folio/folio_defs.h"

class CmpMapSys {
public:
    // Mode 0 creates the file anew with exactly size bytes (size 0: status 6).
    // Mode 1 maps an existing file read-only; modes 2, 3 and 4 open or create
    // it for reading and writing. In modes 1 to 4 a size of 0 maps the whole
    // file and another size maps exactly that many bytes (a writable file
    // grows to it). Status 4 when the file or its folder does not exist, 9
    // when it cannot be opened or mapped.
    CmpMapSys(const char* path, FolioDefs::ACCESS_MODE mode, unsigned long size);
    virtual ~CmpMapSys();
    CmpMapSys(const CmpMapSys&) = delete;
    CmpMapSys& operator=(const CmpMapSys&) = delete;

    IsrDefs::ISTAT GetStat() const;
    // 5 for a read-only view (the pointer is left alone); otherwise the view
    // (none when the status is not 0) and the status.
    IsrDefs::ISTAT GetMapWriteable(void** view) const;
    IsrDefs::ISTAT GetMapReadOnly(const void** view) const;
    // The file's current size; 0 when no file is open.
    unsigned long ActSize();
    // Size of a file opened for reading shared with no one; 0 when it cannot
    // be opened.
    static unsigned long GetMapSize(const char* path);
    // Unmaps the view and closes the file, so that other processes can open
    // it; the object then has no view and no file.
    void Release();

private:
    int file_ = -1;
    bool mapped_ = false;
    void* view_ = nullptr;
    unsigned long mapSize_ = 0;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    FolioDefs::ACCESS_MODE mode_;
};

CmpMapSys* new_CmpMapSys(const char* path, FolioDefs::ACCESS_MODE mode, unsigned long size);
void delete_CmpMapSys(CmpMapSys* view);
