// autoindex: auto-indexing of documents (attributes, OCR text of the page
// images, annotation text) and search with ranking and hit marking over the
// index database and the documents' word lists.
#pragma once

#include "autoindex/isrindexing.h"
#include "autoindex/isrsearch.h"
