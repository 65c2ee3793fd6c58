// osglue: the operating-system layer every deliverable links against.
//
//   sysresult.h  SysResult codes
//   sysmem.h     guarded memory blocks (MemGlobalAlloc, MemGlobalFree)
//   syssync.h    semaphores, recursive mutexes, handle close
//   mutexguard.h MutexGuard, the scope guard for a mutex
//   systhread.h  threads (ThreadCreate, ThreadRelinquish, ThreadDestroy)
//   sysqueue.h   bounded queues of 8-byte items
//   sysclock.h   the process clock (ORVL_TIME_SCALE) behind every wait
//   ovtime.h     GetTime, CUTime, OvDatetime
//   ovfile.h     MaxFnmLen, CreateTmpFnm, OvCopyFile, OvMoveFolder
//   ovdiag.h     OvDebMsg, OvGetCurrentThreadId
//   profile.h    ReadProfileStr, WrtProfileString, ReadProfileInt, ... (settings)
//   debuglog.h   LogOpen, LogPrintf, LogClose (per-module debug logs)
#pragma once

#include "osglue/debuglog.h"
#include "osglue/ovdiag.h"
#include "osglue/ovfile.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"
#include "osglue/mutexguard.h"
#include "osglue/sysclock.h"
#include "osglue/sysmem.h"
#include "osglue/sysqueue.h"
#include "osglue/sysresult.h"
#include "osglue/syssync.h"
#include "osglue/systhread.h"
