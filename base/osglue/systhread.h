// Threads.
#pragma once

#include <stdint.h>

#include "osglue/sysresult.h"
#include "osglue/syssync.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SysHandle SysThread;

// The thread's start function; its return value is the thread's exit code.
typedef int (*SysThreadProc)(void* arg);

// Starts start(arg) at once on a new thread with the default stack size.
// Returns its handle, or null. Waiting on the handle (SemTake or MutexTake)
// succeeds once the thread has ended.
SysThread ThreadCreate(SysThreadProc start, void* arg);
// Same as ThreadCreate.
SysThread ThreadCreateEx(SysThreadProc start, void* arg);
// Sleeps the given milliseconds of the process clock; 0 (or a negative value)
// only gives up the rest of the time slice. Returns 0.
SysResult ThreadRelinquish(int milliseconds);
// Closes the handle only; the thread runs on. 0, or 7. Same as SemDestroy.
SysResult ThreadDestroy(SysHandle handle);

#ifdef __cplusplus
}
#endif
