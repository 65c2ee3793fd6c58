// Replicas of a caller's context with room for a fixed number of parameters.
#include "depdbu/depdb.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>

namespace {

struct Room {
    uint32_t numbers, strings;
};
constexpr Room kRoom[] = {{1, 1}, {57, 0}, {10, 5}, {1, 0}, {3, 0}, {13, 6}};

// The block: the context, then the numbers, then the string pointers.
struct Replica {
    VPDContext ctx;
    int32_t numbers[57];
    const char* strings[6];
};

} // namespace

extern "C" {

VPDContext* allocReplicaQCB(uint32_t kind, const VPDContext* source) {
    if (kind >= std::size(kRoom))
        return nullptr;
    auto* r = static_cast<Replica*>(std::calloc(1, sizeof(Replica)));
    if (!r)
        return nullptr;
    const Room room = kRoom[kind];
    r->ctx.numberCount = room.numbers;
    r->ctx.numbers = r->numbers;
    r->ctx.stringCount = room.strings;
    r->ctx.strings = room.strings ? r->strings : nullptr;
    if (source) {
        r->ctx.printer = source->printer;
        r->ctx.passThrough = source->passThrough;
        r->ctx.printerName = source->printerName;
        if (source->numbers)
            std::copy_n(source->numbers, std::min(room.numbers, source->numberCount), r->numbers);
        if (source->strings)
            std::copy_n(source->strings, std::min(room.strings, source->stringCount), r->strings);
    }
    return &r->ctx;
}

void freeReplicaQCB(VPDContext* replica) {
    std::free(replica); // the context is the block's first member
}
}
