// mapilayer: our MAPI-shaped layer for the address book and transport
// providers: property tags and values with MAPI's published numbers, the
// three memory routines, row sets, dynamic table data with views, display
// tables, and the object interfaces a provider and its caller share
// (transport.h: streams, messages and the transport interfaces).
#pragma once

#include "mapilayer/displaytable.h"
#include "mapilayer/mapidefs.h"
#include "mapilayer/memory.h"
#include "mapilayer/objects.h"
#include "mapilayer/props.h"
#include "mapilayer/records.h"
#include "mapilayer/restriction.h"
#include "mapilayer/tabledata.h"
#include "mapilayer/transport.h"
