// Recognize: OCR of every page of an image file (any file the imaging kit
// reads; a multi-page TIFF page after page) into a UTF-8 text file, pages
// separated by a form feed. The language is [Common] "OCR Language".
#pragma once

#include "isrdefs/isrdefs.h"

// 0 success; 4 null path; 6 engine failure or the text file does not open
// or write; 13 the image file can not be read; 11 no memory.
IsrDefs::ISTAT Recognize(const char* imagePath, const char* textPath);
