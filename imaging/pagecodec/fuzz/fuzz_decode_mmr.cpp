// Fuzz target: the mmr decoder.
#include "decodefuzz.h"

namespace {
// With a single entry, the encoding bits of the input's first byte always select 259.
const IMG_ENCODING kFuzzEncodings[] = {259};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvl::pagecodec::decodefuzz::Run(
        kFuzzEncodings, sizeof kFuzzEncodings / sizeof kFuzzEncodings[0], data, size);
}
