// The compound document (.qcd): one compound file with the streams
// "DocHeader" and "DocInternal" and a storage "Page<n>" per page, whose page
// data, annotation and thumbnail are files beside it.
//
//   FolioDefs, FolioInfo, FolioPageInfo, FolioInternalInfo  modes and records
//   FolioAccess        reading (base of the others)
//   FolioEdit          appending, replacing, deleting and copying pages
//   FolioAsynchInsert  producing pages while readers watch
//   FolioOper          deleting or moving a document with its files
//   CmpMapSys          whole-file mapped views
//   FormDataConvert    raw form data
#pragma once

#include "folio/cmp_map_sys.h"
#include "folio/folio_access.h"
#include "folio/folio_asynch_insert.h"
#include "folio/folio_defs.h"
#include "folio/folio_edit.h"
#include "folio/folio_oper.h"
#include "folio/form_data_convert.h"
