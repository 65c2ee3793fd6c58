// The file-based ranking kept as the reference of the index-based search.
#pragma once

#include "indexstore/dbconnection.h"
#include "querytypes/querytypes.h"

IsrDefs::ISTAT reference_search(CDatabase* db, const IsrQueryData& query,
                                const IsrDocDomain& domain, IsrDocRankedDomain& result);
