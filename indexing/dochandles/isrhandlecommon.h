// Static services the document handles and their users share: the
// indexing switches of the profile store, the temporary folder, and
// read-write file copies.
#pragma once

#include <cstdint>
#include <string>

#include "isrdefs/isrdefs.h"

class IsrHandleCommon {
public:
    // [Common] "System Supports Color" as a decimal number; 0 when it is not
    // a number.
    static int32_t ColorImagesSupportMask();
    static int ColorImagesSupported();
    // [EDMS] "Edms Activation Flag" (default 1); answers 0.
    static IsrDefs::ISTAT GetEDMSActivation(int32_t* flag);
    // [EDMS] "Edms Indexing Mask" (default 7: 1 attributes, 2 OCR text of
    // the pages, 4 annotation text); answers 0.
    static IsrDefs::ISTAT GetEDMSAutoIndexingMask(int32_t* mask);
    // 6 when the profile store refuses.
    static IsrDefs::ISTAT SetEDMSAutoIndexingMask(int32_t mask);
    // The temporary folder ("tmp" under [Common] "Root Directory", created
    // when missing) into buffer; 6 when no folder could be found, 4 when it
    // does not fit (its length must be below size).
    static IsrDefs::ISTAT GetExistingTmpPath(char* buffer, int32_t size);
    // Copies source to target (replacing it unless failIfExists) and makes
    // the copy writable: 4 when the target exists and failIfExists is set or
    // the source does not exist, 19 when the disk is full, 14 otherwise.
    static IsrDefs::ISTAT CreateReadWriteCopy(const char* source, const char* target,
                                              int failIfExists);

    // A random number for temporary names (seeded once per process).
    static int32_t TmpRandom();
};
