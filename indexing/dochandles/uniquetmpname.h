// Unique names for the temporary files the document handles hand out:
// "<folder>/<prefix><id>_<random>.<extension>" with hexadecimal numbers,
// created exclusively so that no two callers get the same file.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"

namespace orvl::dochandles {

// Makes a new empty file in `folder` and writes its path into `out` (a
// buffer of `size` bytes). The numbers are taken modulo the largest M of
// the form 16^k - 1 (k from 8 down) for which the longest name still fits
// the buffer; M of 15 or less fails. At most 100 names are tried. 14 when
// no file could be made (out then holds an empty string). Running out of
// memory throws std::bad_alloc with no file made, for the caller's boundary
// to answer.
IsrDefs::ISTAT MakeUniqueTmpFile(const char* folder, const char* prefix, uint32_t id,
                                 const char* extension, char* out, int32_t size);

} // namespace orvl::dochandles
