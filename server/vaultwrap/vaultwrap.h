// vaultwrap: the object wrapper classes of remotewrap (NW_ObjObject,
// NW_ObjClient and the resource functions), built a second time from the
// same sources over the object store's in-process calls, for the server's
// own modules. They live in namespace orvl::vaultwrap; a connection is a
// store connection (null: the store's own) and a handle a store handle.
//
//   inprocess_calls.h  the object-API calls the classes make, over vaultkeep
#pragma once

#if defined(ORVL_WRAP_BEGIN) && !defined(ORVL_WRAP_INPROCESS)
#error "remotewrap.h and vaultwrap.h can not both be used in one source file"
#endif
#ifndef ORVL_WRAP_INPROCESS
#define ORVL_WRAP_INPROCESS 1
#endif
#include "remotewrap/remotewrap.h"
