// A memory-mapped file through which a handle may pass page data instead of
// a path (transfer mode 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "isrdefs/isrdefs.h"

class CmpMapSys;

class IsrDataStorage {
public:
    // With write set, a file of size bytes is created at path (an existing
    // one replaced; size 0 or below: status 4) and mapped writable; else the
    // existing file is mapped read-only and the size is the file's. Failure
    // of the view gives its status (4, 6, 9), 3 when memory runs out.
    IsrDataStorage(int write, const char* path, int32_t size);
    // Releases the view; the file stays.
    ~IsrDataStorage();
    IsrDataStorage(const IsrDataStorage&) = delete;
    IsrDataStorage& operator=(const IsrDataStorage&) = delete;

    IsrDefs::ISTAT GetStatus() const { return status_; }
    int32_t GetSize() const { return size_; }
    int32_t GetRemainingRoom() const { return room_; }
    const void* GetReadView() const { return readView_; }
    void* GetWriteView() const { return writeView_; }
    const std::string& GetPath() const { return path_; }

    // A write storage is empty while nothing was written (room equals size);
    // a read storage when its size is 0.
    int IsEmpty() const;
    // Lowers the remaining room after a producer wrote `bytes` bytes.
    void Consume(int32_t bytes);
    // Releases the view and deletes the file when a path is set (a file that
    // is gone already counts as deleted); 12 when it cannot be deleted.
    IsrDefs::ISTAT ReleaseAndDelete();

private:
    int write_ = 0;
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
    int32_t room_ = 0;
    int32_t size_ = 0;
    const void* readView_ = nullptr;
    void* writeView_ = nullptr;
    std::unique_ptr<CmpMapSys> view_;
    std::string path_;
};
