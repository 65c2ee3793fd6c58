// File helpers shared by several deliverables: path length limit, temporary
// files, copying a file and moving a folder.
#pragma once

#include "osglue/sysresult.h"

#ifdef __cplusplus
extern "C" {
#endif

// 260: the longest path the system handles, terminator included.
int MaxFnmLen(void);

// Creates a new empty file "tmpXXXXXX" in the instance's private tmp folder
// (exclusively, mode 0600) and writes its full path into buffer, which holds
// at least MaxFnmLen() characters. 0, or 6 when no file could be made (buffer
// then holds an empty string); 1 for a null buffer.
SysResult CreateTmpFnm(char* buffer);

// Copies a regular file: 0, or 13 on any failure, including a target that
// exists when fail_if_exists is nonzero and a target that is the source.
SysResult OvCopyFile(const char* source, const char* target, int fail_if_exists);

// Moves `folder` into `target_folder`, keeping its name (an empty folder of
// that name already there is replaced). 0, or 13 on failure.
SysResult OvMoveFolder(const char* folder, const char* target_folder);

#ifdef __cplusplus
}
#endif
