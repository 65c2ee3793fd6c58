// Out of memory at each C++ allocation of ABProviderInit: without memory for
// the provider it answers MAPI_E_NOT_ENOUGH_MEMORY, hands out nothing and
// gives back the memory routines it took, so a later init is the first one
// again; nothing throws and nothing leaks (the ASan build checks leaks).
#include "abprovider/abprovider.h"

#include "countingmemory.h"
#include "failalloc.h"

#include <gtest/gtest.h>

namespace {

using namespace orvl::abprovider;

TEST(ProviderInitOutOfMemory, NotEnoughMemoryGivesTheRoutinesBack) {
    const MemoryRoutines m = mapitest::counting_routines();
    Ref<ABProvider> p;
    SCODE sc = S_OK;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            sc = ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0, 0x10010,
                                nullptr, p.out());
        },
        [&](long n, bool failed) {
            if (failed) {
                EXPECT_EQ(sc, MAPI_E_NOT_ENOUGH_MEMORY) << "allocation " << n;
                EXPECT_FALSE(p);
            } else {
                // The first provider of the process: not a partial completion.
                EXPECT_EQ(sc, S_OK);
                EXPECT_TRUE(p);
            }
        });
    EXPECT_GT(runs, 0);
}

} // namespace
