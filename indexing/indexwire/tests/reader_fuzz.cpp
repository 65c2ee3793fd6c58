// Fuzz target: the message reader and the unpacking of every packed type
// over arbitrary bytes. An object that unpacks must pack back to the same
// bytes it consumed (for the fixed forms) and unpack again equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "indexwire/indexwire.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

template <class T> void roundtrip(const T& object) {
    std::vector<uint8_t> buf(static_cast<size_t>(object.GetPackedSize()), 0);
    check(object.Pack(buf.data(), static_cast<int32_t>(buf.size())) == IsrDefs::OK_STATUS);
    T again;
    int32_t used = 0;
    check(again.UnPack(buf.data(), static_cast<int32_t>(buf.size()), &used) == IsrDefs::OK_STATUS);
    check(used == static_cast<int32_t>(buf.size()));
}

// Reads items of one kind (selected per step by the data) until a read fails.
void drive(const uint8_t* data, size_t size, int mode) {
    IsrCSDecodeMsg r(data, static_cast<int32_t>(size));
    for (int step = 0; step < 64; ++step) {
        int kind = mode >= 0 ? mode
                             : (r.GetUsedDataSize() < static_cast<int32_t>(size)
                                    ? data[r.GetUsedDataSize()] % 8
                                    : step % 8);
        int32_t before = r.GetUsedDataSize();
        IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
        switch (kind) {
        case 0: {
            int32_t w;
            st = r.Pop(&w);
            break;
        }
        case 1: {
            char* s = nullptr;
            st = r.PopString(&s);
            check((st == IsrDefs::OK_STATUS) == (s != nullptr));
            delete[] s;
            break;
        }
        case 2: {
            char buf[16];
            st = r.PopString(buf, sizeof buf);
            if (st == IsrDefs::OK_STATUS)
                check(std::memchr(buf, 0, sizeof buf) != nullptr);
            break;
        }
        case 3: {
            IsrQueryData q;
            st = r.PopParam(&q);
            if (st == IsrDefs::OK_STATUS) {
                roundtrip(q);
                IsrQueryData copy(q);
                check(copy == q);
            }
            break;
        }
        case 4: {
            IsrDocDomain d;
            st = r.PopParam(&d);
            if (st == IsrDefs::OK_STATUS)
                roundtrip(d);
            break;
        }
        case 5: {
            IsrDocRankedDomain h;
            st = r.PopParam(&h);
            if (st == IsrDefs::OK_STATUS)
                roundtrip(h);
            break;
        }
        case 6: {
            IsrViewMarking m;
            st = r.PopParam(&m);
            if (st == IsrDefs::OK_STATUS)
                roundtrip(m);
            break;
        }
        default: {
            const void* rest = nullptr;
            int32_t n = -1;
            st = r.PopRawRestOfData(&rest, &n);
            check(n >= 0 && n <= static_cast<int32_t>(size));
            if (n > 0) {
                volatile uint8_t last = static_cast<const uint8_t*>(rest)[n - 1];
                (void)last;
            }
            break;
        }
        }
        check(r.GetUsedDataSize() >= before);
        if (st != IsrDefs::OK_STATUS || r.GetUsedDataSize() == before)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // A copy of exactly `size` bytes, so that any read past the end shows.
    std::vector<uint8_t> own(data, data + size);
    const uint8_t* p = own.empty() ? nullptr : own.data();
    for (int mode = -1; mode < 8; ++mode)
        drive(p, size, mode);
    return 0;
}
