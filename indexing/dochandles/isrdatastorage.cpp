// A file mapped into memory through which page data travels instead of a
// path: created and mapped writable for a producer, or an existing file
// mapped read-only for a consumer.
#include "dochandles/isrdatastorage.h"

#include "osglue/boundary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "folio/cmp_map_sys.h"

// Maps a file for page data and keeps the outcome in status_, which the caller has to check before
// using a view. The constructor fixes the size and the views, Consume lowers the room left to a
// producer, and ReleaseAndDelete ends the mapping and removes the file. On a failed mapping the
// views are null and the size is 0.
IsrDataStorage::IsrDataStorage(int write, const char* path, int32_t size) : write_(write) {
    if (path)
        path_ = path;
    if (write && size <= 0) {
        status_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    orvl::osglue::guarded(
        [&] {
            view_ = std::make_unique<CmpMapSys>(
                path, write ? FolioDefs::ACCESS_CREATE : FolioDefs::ACCESS_READ,
                write ? static_cast<unsigned long>(size) : 0ul);
            status_ = view_->GetStat();
            if (status_ != IsrDefs::OK_STATUS) {
                view_.reset();
                return;
            }
            if (write) {
                size_ = size;
                void* view = nullptr;
                // The writable mapping also serves as the read view, so a producer can read back
                // what it wrote.
                status_ = view_->GetMapWriteable(&view);
                writeView_ = view;
                readView_ = view;
            } else {
                const unsigned long actual = view_->ActSize();
                // Sizes are kept as int32_t, so a file above INT32_MAX bytes is refused rather
                // than cut by the cast.
                if (actual > static_cast<unsigned long>(INT32_MAX)) {
                    status_ = IsrDefs::FILE_OPEN_ERROR;
                } else {
                    size_ = static_cast<int32_t>(actual);
                    const void* view = nullptr;
                    status_ = view_->GetMapReadOnly(&view);
                    readView_ = view;
                }
            }
            if (status_ != IsrDefs::OK_STATUS) {
                view_.reset();
                size_ = 0;
                readView_ = nullptr;
                writeView_ = nullptr;
                return;
            }
            room_ = size_;
        },
        [&] { status_ = IsrDefs::ERROR_STATUS; });
}

IsrDataStorage::~IsrDataStorage() = default;

int IsrDataStorage::IsEmpty() const {
    if (write_)
        return room_ == size_ ? 1 : 0;
    return size_ == 0 ? 1 : 0;
}

void IsrDataStorage::Consume(int32_t bytes) {
    if (bytes <= 0)
        return;
    // The room stops at 0: with 100 left, 30 bytes leave 70, and a further 90 leave 0.
    room_ = bytes >= room_ ? 0 : room_ - bytes;
}

IsrDefs::ISTAT IsrDataStorage::ReleaseAndDelete() {
    // The view goes before the file, and both pointers are cleared because they pointed into it.
    view_.reset();
    readView_ = nullptr;
    writeView_ = nullptr;
    // A file that is gone already counts as deleted.
    if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return IsrDefs::IO_ERROR;
    return IsrDefs::OK_STATUS;
}
