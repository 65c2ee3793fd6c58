// Counting semaphores and recursive mutexes, and the one close function that
// serves semaphore, mutex and thread handles.
//
// Handles are numbers in a process-wide table (never pointers to freed
// memory), so a closed or made-up handle is answered with an error code.
// Time-outs are milliseconds of the process clock (sysclock.h): -1 (any
// negative value) waits without limit, 0 only tests.
#pragma once

#include "osglue/sysresult.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque handle of a semaphore, mutex or thread; null is never a live handle.
typedef struct SysObject_* SysHandle;
typedef SysHandle SysSemaphore;
typedef SysHandle SysMutex;

// Semaphore with count 0 and the given maximum (at least 1), or null.
SysSemaphore SemCreate(int maximum);
// Raises the count by one: 0, or 6 at the maximum (count unchanged) or for a
// handle that is not a live semaphore.
SysResult SemSignal(SysSemaphore sem);
// Waits until the count is positive and lowers it: 0, 10 time-out, 6 failure.
SysResult SemTake(SysSemaphore sem, int timeout);
// Closes a semaphore, mutex or thread handle: 0, or 7 (null, unknown or
// already closed).
SysResult SemDestroy(SysHandle handle);

// Unowned recursive mutex, or null.
SysMutex MutexCreate(void);
// 0 taken (also when its owner ended without releasing it: the caller owns it
// now), 10 time-out, 6 failure. Recursive for the owning thread.
SysResult MutexTake(SysMutex mutex, int timeout);
// 0, or 6 when the caller does not own it (or the handle is not a mutex).
SysResult MutexRelease(SysMutex mutex);
// Same function as SemDestroy.
SysResult MutexDestroy(SysHandle handle);
// Why this thread's last SemCreate or MutexCreate answered null: 14 out of
// memory, or 6 (a bad maximum, or no handle left).
SysResult SysCreateFailure(void);

#ifdef __cplusplus
}
#endif
