// autoindex: search with ranking and hit marking over the index database
// and the documents' word lists. (Auto-indexing of documents joins it.)
#pragma once

#include "autoindex/isrsearch.h"
