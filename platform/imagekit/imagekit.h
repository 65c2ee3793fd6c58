// The imaging kit: raster images in four classes (bilevel, grey, palette,
// RGB), line access, class conversion, dithering, scaling, and BMP,
// FlashPix, JPEG, PCX and TIFF files.
//
//   kiterror.h    result codes and their status values
//   image.h       Image, natural and packed lines, resolution, palette
//   handles.h     images under integer handles
//   transform.h   convert, dither, scale
//   fileformat.h  format detection, FileReader and FileWriter (line access)
//   imagefile.h   load, read_info, save of whole images
#pragma once

#include "imagekit/fileformat.h"
#include "imagekit/handles.h"
#include "imagekit/image.h"
#include "imagekit/imagefile.h"
#include "imagekit/kiterror.h"
#include "imagekit/transform.h"
