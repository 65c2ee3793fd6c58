// The object wrapper classes the monitor sources are built over: those of
// remotewrap (a connection to the server) by default, those of vaultwrap
// (the object store in process) when ORVL_WRAP_INPROCESS is defined. Each
// build gets a namespace of its own, so both can live in one process.
#pragma once

#if defined(ORVL_WRAP_INPROCESS)
#include "vaultwrap/vaultwrap.h"
#define INDEXWATCH_NS orvl::indexwatch::inproc
namespace orvl::indexwatch::inproc {
using namespace orvl::vaultwrap;
}
#else
#include "remotewrap/remotewrap.h"
#define INDEXWATCH_NS orvl::indexwatch::remote
namespace orvl::indexwatch::remote {}
#endif
