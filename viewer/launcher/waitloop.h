// A wait on the process clock that keeps the calling thread's event loop
// running, so editor events and calls are served meanwhile.
#pragma once

namespace orvl::launcher {
void wait_serving(int clock_ms);
}
