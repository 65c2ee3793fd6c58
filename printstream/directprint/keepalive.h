// The keep-alive thread: one per process while a job is open, asking the
// server for the device type every 15000 ms of the process clock.
#pragma once

namespace orvl::directprint {

void StartKeepAlive();
// Signals the thread and waits until it has ended.
void StopKeepAlive();
// Whether the thread runs (tests).
bool KeepAliveRunning();

} // namespace orvl::directprint
