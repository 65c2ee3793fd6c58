// Fuzz target of the print-stream parser: any bytes, fed whole and one byte
// at a time, must give the same callbacks, the same data and the same error.
#include "trace.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> s(data, data + size);
    const psftest::Trace whole = psftest::Parse(s, s.size() + 1);
    const psftest::Trace bytes = psftest::Parse(s, 1);
    const psftest::Trace limited = psftest::Parse(s, 777, 13);
    for (const psftest::Trace* t : {&bytes, &limited})
        if (t->events != whole.events || t->data != whole.data || t->error != whole.error ||
            t->ok != whole.ok || t->consumedTotal != whole.consumedTotal)
            std::abort();
    return 0;
}
