// The indexing server host (index_host.cpp) as a child process: its stdout
// read line by line, lines sent to its stdin, its exit status kept.
#pragma once

#include "childproc.h"

namespace aitest {

using HostChild = orvltest::Child;

} // namespace aitest
