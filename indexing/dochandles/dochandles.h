// dochandles: document handles. Read and modify handles over server
// documents, local saves and compound-document creation, cover pages and
// temporary files, with the shared services they use.
#pragma once

#include "dochandles/coverhandles.h"
#include "dochandles/hylclientdoc.h"
#include "dochandles/isrdatastorage.h"
#include "dochandles/isrdocdefs.h"
#include "dochandles/isrhandlecommon.h"
#include "dochandles/isrhostdochandle.h"
#include "dochandles/isrhostdocmodify.h"
#include "dochandles/localsave.h"
#include "dochandles/qcdcreator.h"
#include "dochandles/qcdhostsaver.h"
