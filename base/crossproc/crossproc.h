// crossproc: the login state that the programs of one workstation share.
//
// One ConnectionInfo record per instance lives in POSIX shared memory. It
// lasts while at least one process uses it; the first process to use it after
// all others have ended (normally or killed) starts from an empty record.
// Each call reads or writes the whole record under a lock shared by all
// processes, so a reader never sees a half-written name.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the name fields, terminator included.
#define SD_NAME_SIZE 64

// Copies the four fields out; server_name and user_name hold SD_NAME_SIZE
// characters. Null pointers are skipped. 0, or 6 when the shared record can
// not be reached (the outputs then read 0 and empty).
int32_t SD_GetConnectionInfo(int32_t* login_in_progress, int32_t* logged_in, char* server_name,
                             char* user_name);

// Replaces all four fields; a null pointer stands for 0 or the empty text,
// names are cut to SD_NAME_SIZE - 1 characters. 0, or 6 when the shared
// record can not be reached.
int32_t SD_SetConnectionInfo(const int32_t* login_in_progress, const int32_t* logged_in,
                             const char* server_name, const char* user_name);

#ifdef __cplusplus
}
#endif
