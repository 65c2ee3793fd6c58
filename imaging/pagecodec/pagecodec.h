// Page images: the page-image container file, the fax line coders, the
// low-resolution page images and the page file facades.
//
// - imgtypes.h   IMG_* types, encodings, failure codes, IMG_LRI_STRUCT
// - imgline.h    ImgLine, a bilevel line as a list of colour changes
// - imgencode.h  ImgEncode, lines to MH / MR / MMR / device raster / raw bytes
// - imgdecode.h  ImgDecode, coded bytes back to lines
// - imgfileraw.h ImgFileRaw, the container file (TIFF-structured pages)
// - imglowres.h  ImgLowRes, the low-resolution image of a page
// - imgfile.h    ImgFile, pages written and read as lines
// - imgrfile.h   ImgRFile, store in one encoding, read in another
// - imgxfile.h   ImgXFile, read at another resolution or size (rescaler)
// - imgconvert.h ImgConvert, the stream converter between encodings
// - imgpalette.h the combination palette of low-resolution bitmaps
//
// Of the rest of the system the library uses only the rescaler: buffers are
// standard containers (running out of memory is answered with the failure
// code 1, never thrown to the caller) and files are reached with POSIX calls.
// The classes above keep their names at the top level; the library's own
// helpers live in namespace orvl::pagecodec.
#pragma once

#include "pagecodec/imgconvert.h"
#include "pagecodec/imgdecode.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgfile.h"
#include "pagecodec/imgfileraw.h"
#include "pagecodec/imgline.h"
#include "pagecodec/imglowres.h"
#include "pagecodec/imgpalette.h"
#include "pagecodec/imgrfile.h"
#include "pagecodec/imgtypes.h"
#include "pagecodec/imgxfile.h"
