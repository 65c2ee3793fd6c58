// querytypes: the parameter objects of the indexing protocol (query, document
// domains, ranked hit lists, view markings) with their packed wire forms.
#pragma once

#include "querytypes/complexparam.h"
#include "querytypes/domains.h"
#include "querytypes/marking.h"
#include "querytypes/querydata.h"
