// Where a page's annotations are kept: an annotation file of its own ("art")
// or the annotation item of a compound document page ("qcd"). Loading and
// saving a toolkit page in both places; shared by the text reader here and
// by the annotation layers of the viewer.
#pragma once

#include "annotkit/annotkit.h"
#include "isrdefs/isrdefs.h"

#include <cstdint>

class FolioAccess;

namespace orvl::markupread {

enum class AnnotPathKind { Unknown, AnnotationFile, CompoundDocument };

// The text after the first "." of the file name (the part after the last "/"
// or "\"), compared without regard to case with "art" and "qcd"; anything
// else (or no ".") is Unknown.
AnnotPathKind ClassifyAnnotPath(const char* path);

// Loads the page's annotations from an open compound document: 0, or 5
// document not open or in error, 13 page count or annotations unreadable,
// 4 page out of range, 6 read handle refused, 10 handle not detached. A page
// without annotation item leaves `page` empty with 0. `last` gets the
// engine's status.
IsrDefs::ISTAT LoadAnnotations(FolioAccess& document, long index, annotkit::Page& page,
                               int32_t& last);
// Loads from an annotation file or a page of a compound document (opened
// read-only, sharing with others): 0, or 13 annotation file unreadable, 9
// document cannot be opened, 10 it cannot be closed, 4 path not recognised
// or negative page with a compound document, or a status of the document
// load.
IsrDefs::ISTAT LoadAnnotations(const char* path, long index, annotkit::Page& page, int32_t& last);

// Saves into a page of an open compound document: with objects the page is
// written behind the page's annotation handle, without them the annotation
// item is erased. 0, or 5 document not open or in error, 13 page count
// unreadable, 4 page out of range, 6 engine or document failure, 10 handle
// not detached after a good write.
IsrDefs::ISTAT SaveAnnotations(const annotkit::Page& page, FolioAccess& document, long index,
                               int32_t& last);
// Saves into an annotation file: with objects the file is written, without
// them it is deleted (a file already gone counts as deleted). 0, or 6 when
// writing or deleting failed.
IsrDefs::ISTAT SaveAnnotationFile(const annotkit::Page& page, const char* path, int32_t& last);

} // namespace orvl::markupread
