// Whole-file memory maps with exclusive opens.
#include "folio/cmp_map_sys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "compound/compound.h"
#include "folio/file_helpers.h"
#include "folio/new_handle.h"

namespace cf = orvl::compound;

// Opens a file, locks it against other openers, settles its length and maps it, all in the
// constructor, which cannot return an error and so leaves the outcome in status_. Once file_ is
// set, each failure goes through Release, so a failed object holds neither a view nor a
// descriptor. The getters hand out the view only while status_ is OK, and the destructor uses
// Release as well.
CmpMapSys::CmpMapSys(const char* path, FolioDefs::ACCESS_MODE mode, unsigned long size)
    : mode_(mode) {
    if (mode == FolioDefs::ACCESS_CREATE && size == 0) {
        status_ = IsrDefs::INTERNAL_ERROR;
        return;
    }
    if (!path || !*path) {
        status_ = IsrDefs::PARAMETER_ERROR;
        return;
    }
    const bool read_only = mode == FolioDefs::ACCESS_READ;
    // Mode 2 opens for reading too: a writable mapping needs a readable file.
    int flags = O_CLOEXEC | (read_only ? O_RDONLY : O_RDWR | O_CREAT);
    int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        status_ = (errno == ENOENT || errno == ENOTDIR) ? IsrDefs::PARAMETER_ERROR
                                                        : IsrDefs::FILE_OPEN_ERROR;
        return;
    }
    unsigned access = read_only ? cf::ShareRead : cf::ShareRead | cf::ShareWrite;
    // The lock comes before any change of size, so a file held by another opener is refused with
    // its contents intact.
    if (cf::share_lock(fd, access, cf::ShareRead | cf::ShareWrite) != cf::Status::Ok) {
        ::close(fd);
        status_ = IsrDefs::FILE_OPEN_ERROR;
        return;
    }
    file_ = orvl::folio::keep_above_zero(fd);
    struct stat st;
    if (::fstat(file_, &st) != 0) {
        Release();
        status_ = IsrDefs::FILE_OPEN_ERROR;
        return;
    }
    // For a 100-byte file, size 0 maps 100 bytes and size 50 maps the first 50 without shortening
    // the file; size 200 fails read-only and otherwise grows the file to 200.
    unsigned long length = size;
    if (mode == FolioDefs::ACCESS_CREATE) {
        // Cutting to 0 first discards old contents, so the file reads as zeros throughout, even
        // where it was longer before.
        if (::ftruncate(file_, 0) != 0 || ::ftruncate(file_, off_t(size)) != 0) {
            Release();
            status_ = IsrDefs::FILE_OPEN_ERROR;
            return;
        }
    } else if (size == 0) {
        length = (unsigned long)st.st_size;
    } else if ((unsigned long)st.st_size < size) {
        // A read-only file cannot grow to the mapping; a writable one does.
        if (read_only || ::ftruncate(file_, off_t(size)) != 0) {
            Release();
            status_ = IsrDefs::FILE_OPEN_ERROR;
            return;
        }
    }
    // mmap rejects a length of 0, so an empty file opened with size 0 ends here.
    if (length == 0) {
        Release();
        status_ = IsrDefs::FILE_OPEN_ERROR;
        return;
    }
    void* v = ::mmap(nullptr, length, read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED,
                     file_, 0);
    if (v == MAP_FAILED) {
        Release();
        status_ = IsrDefs::FILE_OPEN_ERROR;
        return;
    }
    view_ = v;
    mapped_ = true;
    mapSize_ = length;
}

CmpMapSys::~CmpMapSys() {
    Release();
}

// Safe to repeat, as each field is reset once used. status_ is left alone, so after a successful
// open the getters then return OK with a null view.
void CmpMapSys::Release() {
    if (mapped_)
        ::munmap(view_, mapSize_);
    mapped_ = false;
    view_ = nullptr;
    mapSize_ = 0;
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
}

IsrDefs::ISTAT CmpMapSys::GetStat() const {
    return status_;
}

IsrDefs::ISTAT CmpMapSys::GetMapWriteable(void** view) const {
    // Tested before status_, so a read-only object answers CALL_ERROR even when its open failed.
    if (mode_ == FolioDefs::ACCESS_READ)
        return IsrDefs::CALL_ERROR;
    if (view)
        *view = status_ == IsrDefs::OK_STATUS ? view_ : nullptr;
    return status_;
}

IsrDefs::ISTAT CmpMapSys::GetMapReadOnly(const void** view) const {
    if (view)
        *view = status_ == IsrDefs::OK_STATUS ? view_ : nullptr;
    return status_;
}

// Asks the file itself, so the result can differ from the mapped length.
unsigned long CmpMapSys::ActSize() {
    if (file_ < 0)
        return 0;
    struct stat st;
    if (::fstat(file_, &st) != 0)
        return 0;
    return (unsigned long)st.st_size;
}

unsigned long CmpMapSys::GetMapSize(const char* path) {
    if (!path)
        return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned long size = 0;
    struct stat st;
    // The lock is refused while a CmpMapSys holds the file, and the result is then 0, the same as
    // for an empty file.
    if (cf::share_lock(fd, cf::ShareRead, cf::ShareRead | cf::ShareWrite) == cf::Status::Ok &&
        ::fstat(fd, &st) == 0)
        size = (unsigned long)st.st_size;
    ::close(fd);
    return size;
}

CmpMapSys* new_CmpMapSys(const char* path, FolioDefs::ACCESS_MODE mode, unsigned long size) {
    return orvl::folio::new_handle<CmpMapSys>(path, mode, size);
}

void delete_CmpMapSys(CmpMapSys* view) {
    delete view;
}
