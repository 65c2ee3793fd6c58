// Feeds arbitrary bytes to the page loader; a page that loads must encode
// and load again to the same bytes.
#include "annotkit/annotkit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvl::annotkit;
    Page page;
    if (DecodePage(std::span<const uint8_t>(data, size), page) != kOk)
        return 0;
    std::vector<uint8_t> again;
    if (EncodePage(page, again) != kOk)
        std::abort();
    Page second;
    if (DecodePage(again, second) != kOk || second.Count() != page.Count())
        std::abort();
    std::vector<uint8_t> third;
    if (EncodePage(second, third) != kOk || third != again)
        std::abort();
    return 0;
}
