// Semaphores, mutexes and the shared close function.
#include "osglue/syssync.h"

#include "osglue/boundary.h"
#include "sysobjects.h"

using namespace orvl::osglue::sys;

namespace {

using orvl::osglue::guarded;

// Kept per thread, so a create that fails on another thread can't replace the reason this thread
// is about to read.
thread_local SysResult g_create_failure = SYSERR_FAILED;

// A handle on a new T, or null when out of memory or the table is full.
template <class T, class... Args> SysHandle create(Args&&... args) {
    // Set before the attempt because a full table makes add() return null without throwing; that
    // null then already reads as 6.
    g_create_failure = SYSERR_FAILED;
    // Forwarding hands the arguments on to T's constructor inside make_shared.
    return guarded([&] { return add(std::make_shared<T>(std::forward<Args>(args)...)); },
                   [] {
                       g_create_failure = SYSERR_NO_MEMORY;
                       return SysHandle(nullptr);
                   });
}

} // namespace

extern "C" {

SysSemaphore SemCreate(int maximum) {
    // A count starting at 0 with a maximum of 0 could never be raised.
    if (maximum < 1) {
        g_create_failure = SYSERR_FAILED;
        return nullptr;
    }
    return create<Semaphore>(static_cast<long>(maximum));
}

SysResult SemSignal(SysSemaphore sem) {
    std::shared_ptr<Object> obj = find(sem);
    // The kind test is what makes the static_cast below valid. The shared_ptr keeps the object
    // alive during the call even if another thread closes the handle meanwhile.
    if (!obj || obj->kind != Kind::Semaphore)
        return SYSERR_FAILED;
    return static_cast<Semaphore*>(obj.get())->signal();
}

SysResult SemTake(SysSemaphore sem, int timeout) {
    // Taking a mutex handle here can throw std::bad_alloc, which must not leave a C function.
    return guarded([&] { return wait(sem, timeout); }, [] { return SysResult(SYSERR_FAILED); });
}

SysResult SemDestroy(SysHandle handle) {
    return remove(handle) ? SYS_OK : SYSERR_CLOSE;
}

SysMutex MutexCreate(void) {
    return create<Mutex>();
}

SysResult SysCreateFailure(void) {
    return g_create_failure;
}

SysResult MutexTake(SysMutex mutex, int timeout) {
    return guarded([&] { return wait(mutex, timeout); }, [] { return SysResult(SYSERR_FAILED); });
}

SysResult MutexRelease(SysMutex mutex) {
    std::shared_ptr<Object> obj = find(mutex);
    if (!obj || obj->kind != Kind::Mutex)
        return SYSERR_FAILED;
    return static_cast<Mutex*>(obj.get())->release();
}

SysResult MutexDestroy(SysHandle handle) {
    return SemDestroy(handle);
}

} // extern "C"
