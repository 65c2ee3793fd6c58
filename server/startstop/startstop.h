// startstop: runs the document server and the device side each on a runner
// thread of its own, so that the hosting process can start them, wait for
// them with a time limit and stop them again. It also finds the server's
// name and title, prepares a new database, and asks the user before a
// shut-down.
//
//   startstop.h   the exported start and stop functions
//   clientapi.h   what these functions ask of the client API and the user
//   dsaclientapi.h  that over dsa and dsalogin, with Qt boxes
//   runner.h      one runner thread with its three signals
//
// Settings: [Common] "BaseName", [Orvella Network Services] "Server
// Installed" (0), [DsaUtil] "DefaultHYLServer".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Answers of the question box.
enum { SS_IDYES = 6, SS_IDNO = 7 };

// Results: 1 success, 0 failure, unless said otherwise.
int StartServer(void);
int ShutdownServer(void);
int StartDevice(void);
int ShutdownDevice(void);

// Whether this PC hosts the server.
int ServerInstalled(void);
// name and title: 48 bytes each.
int GetServerName(char* name, char* title);
int CreateDB(const char* server_name);
// SS_IDYES or SS_IDNO, or 0 when a shut-down is already under way.
int CheckServer(int ask, int* other_clients);
int ShutdownImmediately(void);
void ShowWaitMsg(void);

#ifdef __cplusplus
}
#endif
