// Semaphores, mutexes and the shared close function.
#include "osglue/syssync.h"

#include <new>

#include "sysobjects.h"

using namespace orvl::osglue::sys;

namespace {

// Throws std::bad_alloc when out of memory (the callers answer null).
template <class T, class... Args> SysHandle create(Args&&... args) {
    return add(std::make_shared<T>(std::forward<Args>(args)...));
}

} // namespace

extern "C" {

SysSemaphore SemCreate(int maximum) {
    if (maximum < 1)
        return nullptr;
    try {
        return create<Semaphore>(static_cast<long>(maximum));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

SysResult SemSignal(SysSemaphore sem) {
    std::shared_ptr<Object> obj = find(sem);
    if (!obj || obj->kind != Kind::Semaphore)
        return SYSERR_FAILED;
    return static_cast<Semaphore*>(obj.get())->signal();
}

SysResult SemTake(SysSemaphore sem, int timeout) {
    return wait(sem, timeout);
}

SysResult SemDestroy(SysHandle handle) {
    return remove(handle) ? SYS_OK : SYSERR_CLOSE;
}

SysMutex MutexCreate(void) {
    try {
        return create<Mutex>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

SysResult MutexTake(SysMutex mutex, int timeout) {
    return wait(mutex, timeout);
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
