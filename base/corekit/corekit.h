// corekit: small data-structure helpers shared by many libraries.
//
//   handletable.h  process-wide table of numeric handles (NewHandle, CheckHandle, ...)
//   intlist.h      intrusive doubly linked lists (LinkToList, UnlinkFromList, IsEntryInList)
//   arith.h        greatest common divisor (lcd)
//   strhelp.h      Int2Str, Int2StrPad, Int2Hex, StripStr, RmBlanks
//   zcbuffer.h     zero-copy ring buffer between two threads (ZCBuffer)
//   byteorder.h    load_le16/32, store_le16/32 (and _be) on byte spans
#pragma once

#include "corekit/arith.h"
#include "corekit/byteorder.h"
#include "corekit/handletable.h"
#include "corekit/intlist.h"
#include "corekit/strhelp.h"
#include "corekit/zcbuffer.h"
