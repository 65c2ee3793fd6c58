// The handlers of the opcodes, one file per group. Each answers its
// request exactly once.
#pragma once

#include "reqengine/call.h"

namespace orvl::reqengine {

// ops_objects.cpp
void OpOpenObject(Call& c);     // 3
// After the reply the dispatcher calls RetireWorkstationAfterClose when the request had a
// workstation lock.
void OpCloseObject(Call& c);    // 4
void OpWriteAttribute(Call& c); // 5
// Can run on the transport's thread through DispatchQuickRequest, with the record already in
// c.found; that path takes requests of at least 30 bytes.
void OpReadAttribute(Call& c);  // 6
void OpSignalEvent(Call& c);    // 7
// Shares the quick path, from 20 bytes on: the 16-byte header and the handle at 16.
void OpGetId(Call& c);          // 12
// ops_data.cpp
void OpSetDataContext(Call& c);  // 8
void OpEndDataContext(Call& c);  // 9
void OpWriteData(Call& c);       // 10
void OpReadData(Call& c);        // 11
void OpDeleteData(Call& c);      // 23
void OpGetDataContext(Call& c);  // 28
void OpWriteStreamData(Call& c); // 33
// ops_tree.cpp
void OpDeleteObject(Call& c);           // 13
void OpSetParent(Call& c);              // 14
void OpGetParent(Call& c);              // 15
void OpMoveFolder(Call& c);             // 38
void OpAcquireUniqueChildName(Call& c); // 41
// ops_enum.cpp
void OpBeginEnum(Call& c); // 16
void OpEndEnum(Call& c);   // 17
void OpReadEnum(Call& c);  // 18
// ops_events.cpp
void OpEventFunc(Call& c); // 19
// ops_multattr.cpp
void OpWriteMultAttr(Call& c); // 21
void OpReadMultAttr(Call& c);  // 22
// ops_network.cpp
void OpGetServerByIndex(Call& c); // 24
void OpGetUserAttr(Call& c);      // 26
void OpGetFirstUserName(Call& c); // 30
void OpGetNextUserName(Call& c);  // 31
// ops_misc.cpp
void OpExtendedFunc(Call& c);  // 20
// Runs without the workstation's mutex even when there is a client word, so it can overlap other
// requests of that workstation.
void OpEdmsRequest(Call& c);   // 27
void OpNegoPacketLen(Call& c); // 42

} // namespace orvl::reqengine
