// Base of the parameter objects that travel inside indexing messages: each
// can tell its packed size, pack itself into a buffer and rebuild itself from
// one. The packed forms are part of the wire protocol: little-endian 32-bit
// words, always a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "isrdefs/isrdefs.h"

class IsrComplexParam {
public:
    virtual ~IsrComplexParam() = default;

    // Bytes of the packed form (0 for an object that refuses to pack).
    virtual int32_t GetPackedSize() const = 0;
    // Writes the packed form: 0; 5 for an invalid object; 4 when `length` is
    // below the packed size (nothing written then).
    virtual IsrDefs::ISTAT Pack(void* buffer, int32_t length) const = 0;
    // Rebuilds the object from `length` bytes; `*used` gets the bytes
    // consumed (0 on failure). Counts are checked against `length` before
    // anything is allocated.
    virtual IsrDefs::ISTAT UnPack(const void* buffer, int32_t length, int32_t* used) = 0;

    // 1 after a failed unpack, 0 otherwise.
    int32_t IsInvalid() const { return invalid_; }

protected:
    IsrComplexParam() = default;
    IsrComplexParam(const IsrComplexParam&) = default;
    IsrComplexParam& operator=(const IsrComplexParam&) = default;

    int32_t invalid_ = 0;
};
