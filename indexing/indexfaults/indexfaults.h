// indexfaults: the shared indexing definitions, the status texts and the
// indexing error log.
#pragma once

#include "isrdefs/isrdefs.h"
#include "indexfaults/isrerr.h"
