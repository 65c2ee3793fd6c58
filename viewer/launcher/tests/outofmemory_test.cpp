// Out of memory at each C++ allocation of IsrViewerLauncher::Create: the
// answer is null, or a launcher with the title asked for; nothing throws and
// nothing leaks (the ASan build checks leaks).
#include "launcher/isrviewerlauncher.h"

#include "failalloc.h"

#include <gtest/gtest.h>

namespace {

TEST(LauncherOutOfMemory, CreateAnswersNullWithoutMemory) {
    IsrViewerLauncher* l = nullptr;
    const char* title = "Preview of a document with a long enough title";
    const int runs = orvltest::fail_each_allocation(
        [&] {
            IsrViewerLauncher::Create(&l, IsrLaunchDefs::LVT_PREVIEW, title,
                                      "a help file name that is long enough.hlp", nullptr, 3);
        },
        [&](long n, bool failed) {
            if (failed) {
                EXPECT_EQ(l, nullptr) << "allocation " << n;
            } else {
                ASSERT_NE(l, nullptr);
                EXPECT_STREQ(l->GetViewerTitle(), title);
                EXPECT_EQ(l->GetViewerType(), IsrLaunchDefs::LVT_PREVIEW);
            }
            IsrViewerLauncher::Release(&l);
        });
    EXPECT_GT(runs, 0);
}

} // namespace
