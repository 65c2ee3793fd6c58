// The test harness's memory routines, as MAPI would give them: every block
// is counted, linked blocks are freed with their root, and one allocation
// can be made to fail.
#pragma once

#include "mapilayer/memory.h"

#include <cstddef>

namespace mapitest {

orvl::mapilayer::MemoryRoutines counting_routines();

// Blocks allocated and not yet freed (roots and linked blocks).
size_t live_blocks();
// Allocations made since the start (roots and linked).
size_t allocations();
// The n-th allocation from now (0 = the next) fails; -1 none.
void fail_allocation(long n);
// Whether a failure was injected since the last fail_allocation call.
bool failure_injected();

} // namespace mapitest
