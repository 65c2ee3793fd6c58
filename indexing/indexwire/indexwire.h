// indexwire: the indexing protocol's messages (builder and reader), the
// transport with chunked requests and stored replies (client sender, server
// reply storage and handlers) and the indexing client API.
#pragma once

#include "indexwire/autoindexcommon.h"
#include "indexwire/isrclientapi.h"
#include "indexwire/isrcsmsg.h"
#include "indexwire/isrcssender.h"
#include "indexwire/replystorage.h"
#include "indexwire/transportdefs.h"
#include "indexwire/transportserver.h"
