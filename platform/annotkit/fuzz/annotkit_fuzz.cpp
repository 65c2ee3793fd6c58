// Feeds arbitrary bytes to the page loader and the descriptor reader. A page
// that loads must encode and load again to the same bytes; a descriptor that
// reads must write back to the bytes it was read from, and an object made
// from it must be valid.
#include "annotkit/annotkit.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvl::annotkit;
    std::span<const uint8_t> bytes(data, size);
    Descriptor d;
    if (ParseDescriptor(bytes, d) == kOk) {
        std::vector<uint8_t> back = SerializeDescriptor(d);
        if (back.size() != d.length || !std::equal(back.begin(), back.end(), data))
            std::abort();
        Page view;
        view.width = 1728;
        view.height = 2200;
        view.shown_width = 864;
        view.shown_height = 1100;
        view.offset_x = -7;
        ObjectId id = 0;
        if (view.Create(bytes, &id) == kOk && !IsValidObject(*view.Find(id)))
            std::abort();
    }
    Page page;
    if (DecodePage(bytes, page) != kOk)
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
