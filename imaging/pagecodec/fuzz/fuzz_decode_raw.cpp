// Fuzz target: the raw decoder.
#include "decodefuzz.h"

namespace {
// With two entries, bit 1 of the input's first byte alone decides the encoding.
const IMG_ENCODING kFuzzEncodings[] = {262, 265};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvl::pagecodec::decodefuzz::Run(
        kFuzzEncodings, sizeof kFuzzEncodings / sizeof kFuzzEncodings[0], data, size);
}
