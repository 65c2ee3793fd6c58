// Out-of-memory at each C++ allocation of making a table view: the view call
// answers MAPI_E_NOT_ENOUGH_MEMORY with no view, throws nothing and leaks
// nothing (the ASan build checks leaks); without a failure the view works.
#include "mapilayer/mapilayer.h"

#include "countingmemory.h"
#include "failalloc.h"

#include <gtest/gtest.h>

using namespace orvl::mapilayer;

namespace {

struct Tags {
    ULONG n;
    ULONG t[8];
};

TEST(TableViewOutOfMemory, GetViewAnswersNotEnoughMemory) {
    const size_t base = mapitest::live_blocks();
    MemoryRoutines mem = mapitest::counting_routines();
    {
        Ref<TableData> data;
        Tags cols{3, {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEPTH}};
        ASSERT_EQ(CreateTable(IID_IMAPITableData, mem, TBLTYPE_DYNAMIC, PR_INSTANCE_KEY,
                              reinterpret_cast<SPropTagArray*>(&cols), data.out()),
                  S_OK);
        data->modify_row({Prop::binary(PR_INSTANCE_KEY, "k1"), Prop::text(PR_DISPLAY_NAME, "Anna"),
                          Prop::number(PR_DEPTH, 1)});
        for (const bool sorted : {false, true}) {
            SSortOrderSet order{1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
            SCODE r = S_OK;
            Ref<MAPITable> v;
            const int failures = orvltest::fail_each_allocation(
                [&] {
                    v = {};
                    r = data->HrGetView(sorted ? &order : nullptr, v.out());
                },
                [&](long n, bool failed) {
                    if (failed && r != S_OK) {
                        EXPECT_EQ(MAPI_E_NOT_ENOUGH_MEMORY, r) << "allocation " << n;
                        EXPECT_EQ(nullptr, v.get()) << "allocation " << n;
                    } else {
                        EXPECT_EQ(S_OK, r) << "allocation " << n;
                        ASSERT_NE(nullptr, v.get());
                        ULONG count = 0;
                        EXPECT_EQ(S_OK, v->GetRowCount(0, &count));
                        EXPECT_EQ(1u, count);
                    }
                });
            // The view and its column list at least.
            EXPECT_GE(failures, 2) << "sorted " << sorted;
            v = {};
        }
    }
    EXPECT_EQ(base, mapitest::live_blocks());
}

} // namespace
