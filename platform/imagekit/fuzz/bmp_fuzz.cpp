// libFuzzer target: the BMP reader.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvl::imagekit::fuzz::read_all(data, size, orvl::imagekit::Format::Bmp);
    return 0;
}
