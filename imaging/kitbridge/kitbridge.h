// kitbridge: the bridge to the imaging kit and the OCR engine.
//
//   csimage.h         CSImage, one raster image: load, save, lines, container pages
//   cskitinterface.h  CSKitInterface: convert, dither, scale
//   multipagetif.h    MultiPageTifConvertor: container pages to files or a new container
//   recognize.h       Recognize: OCR of an image file into a text file
//
// Results are IsrDefs::ISTAT values (0 success).
#pragma once

#include "kitbridge/csimage.h"
#include "kitbridge/cskitinterface.h"
#include "kitbridge/multipagetif.h"
#include "kitbridge/recognize.h"
