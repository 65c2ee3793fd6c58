// Fuzz target: the raster decoder.
#include "decodefuzz.h"

namespace {
// The three selector bits wrap around the six entries: 6 selects 260 and 7 selects 261.
const IMG_ENCODING kFuzzEncodings[] = {260, 261, 0x1104, 0x2104, 0x3104, 0x4104};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvl::pagecodec::decodefuzz::Run(
        kFuzzEncodings, sizeof kFuzzEncodings / sizeof kFuzzEncodings[0], data, size);
}
