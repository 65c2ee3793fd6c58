// indexstore: the index database (SQLite, WAL) with its data source, its
// document records, keyword links and name tables, and the search
// criteria filter.
#pragma once

#include "indexstore/dbconnection.h"
#include "indexstore/docsfilter.h"
#include "indexstore/isrdbdefs.h"
#include "indexstore/kwuse.h"
#include "indexstore/linkfold.h"
#include "indexstore/manipolatedoc.h"
#include "indexstore/namelist.h"
#include "indexstore/wordindex.h"
