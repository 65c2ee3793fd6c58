// A page of a compound document as pixels: loaded through the imaging kit
// into a QImage (8-bit grey, or 24-bit colour), and written back.
#pragma once

#include "isrdefs/isrdefs.h"

class CSImage;
class FolioAccess;
class QImage;

namespace orvl::launcher {

// Loads the page's data into the kit image and its pixels.
IsrDefs::ISTAT LoadPageImage(FolioAccess& doc, long page, CSImage* image, QImage* pixels);
// Puts the pixels back into the kit image (same size and class).
IsrDefs::ISTAT StorePageImage(const QImage& pixels, CSImage* image);

} // namespace orvl::launcher
