// markup: the annotation classes of a page for the editor and the viewer
// launcher: AnnotPageData with its layers, storage and undo queue, AnnotDefs,
// and AnnotTextAccess (the read-only texts, from markupread).
#pragma once

#include "markup/annot_defs.h"
#include "markup/annot_demo_arrow.h"
#include "markup/annot_page_data.h"
#include "markup/annot_tools.h"
#include "markupread/markupread.h"
