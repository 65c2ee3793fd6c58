// The page worker of asynchronous launches, also run under ThreadSanitizer:
// the first page before the editor opens the copy, the rest from the worker,
// and a close while the worker writes.
#include "launcher_fixture.h"

#include <thread>

using namespace lntest;

namespace {

using LauncherTest = LaunchTest;

TEST_F(LauncherTest, AsynchLaunchShowsPageZeroAfterOneCopyAndTheRestFromTheWorker) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(30);
    gate->Close(1);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(1, gate->fetched.load()); // one page copy before the editor opened it
    EXPECT_EQ(0, doc->ShowPage(0));
    EXPECT_TRUE(doc->HasPageWorker());
    EXPECT_EQ(2, doc->ShowPage(29));
    gate->Open();
    ASSERT_TRUE(serve_until([&] { return doc->PagesReady() == 30; }));
    EXPECT_EQ(0, doc->ShowPage(29));
    const std::string dump = qcdtest::ole_dump(doc->TempPath());
    EXPECT_NE(std::string::npos, dump.find("pages=30")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Page29 items=")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("Page30 ")) << dump;

    // A one-page document starts no worker.
    IsrViewDocLaunch* one = nullptr;
    ASSERT_EQ(0, l->AddNew(&one, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h1 = Handle(1, 78);
    ASSERT_EQ(0, one->Launch(IsrLaunchDefs::SM_ASYNCH, h1.get(), 0, nullptr, nullptr, 1));
    EXPECT_FALSE(one->HasPageWorker());
    EXPECT_EQ(1, one->PagesReady());
}

TEST_F(LauncherTest, ClosingMidWorkerWaitsForItsPageAndDeletesTheFile) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(30);
    gate->Close(5);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    const std::string path = doc->TempPath();
    ASSERT_TRUE(serve_until([&] { return gate->waiting.load() == 1; }));
    // The page in progress ends once the gate opens, from another thread.
    std::thread opener([&] { gate->Open(); });
    EXPECT_EQ(0, l->Close(doc, 0));
    opener.join();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(tmp_files("tmpV77_").empty());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
