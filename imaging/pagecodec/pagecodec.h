// Page images: the page-image container file, the fax line coders and the
// low-resolution page images.
//
// - imgtypes.h   IMG_* types, encodings, failure codes, IMG_LRI_STRUCT
// - imgline.h    ImgLine, a bilevel line as a list of colour changes
// - imgencode.h  ImgEncode, lines to MH / MR / MMR / device raster / raw bytes
// - imgdecode.h  ImgDecode, coded bytes back to lines
// - imgfileraw.h ImgFileRaw, the container file (TIFF-structured pages)
// - imglowres.h  ImgLowRes, the low-resolution image of a page
//
// The library uses no other part of the system: buffers come from the C heap
// (std::malloc / std::free) and files are reached with POSIX calls.
#pragma once

#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgfileraw.h"
#include "pagecodec/imgline.h"
#include "pagecodec/imglowres.h"
#include "pagecodec/imgtypes.h"
