// The launcher where no session bus can be reached: the editor can't be
// started (17, or 19 with too little room), and what needs no editor, the
// fast burn of a cover page, still works.
#include "launcher_fixture.h"

#include <QDBusConnection>

using namespace lntest;

namespace {

using NoBusTest = LaunchTest;

TEST_F(NoBusTest, EveryUseOfTheEditorGivesViewerLaunchError) {
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    EXPECT_EQ(17, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    EXPECT_EQ(nullptr, doc);
    EXPECT_EQ(nullptr, l->Editor());
    EXPECT_EQ(17, l->InsureViewerIsDisplayed());
    EXPECT_EQ(17, l->PrintSetup(0));
    uint64_t window = 7;
    EXPECT_EQ(17, l->GetViewerWnd(&window, 1));
    EXPECT_EQ(0u, window);
    EXPECT_EQ(2, l->GetViewerWnd(&window, 0));
    EXPECT_EQ(5, l->ShowAnnotations(1));
    // The dialog guards are balanced after every call.
    EXPECT_EQ(0, IsrViewerLauncher::NotRespondingGuardDepth());
    EXPECT_EQ(0, IsrViewerLauncher::BusyDialogGuardDepth());
}

TEST_F(NoBusTest, FastBurnNeedsNoEditor) {
    auto h = Handle(1);
    std::vector<std::string> eleven(11, "text");
    std::vector<const char*> texts;
    for (const auto& s : eleven)
        texts.push_back(s.c_str());
    const std::string out = dir.file("fast.tif");
    ASSERT_EQ(0, IsrCVPDocLaunch::FastBurnInAnnotations(h.get(), 11, texts.data(), out.c_str()));
    EXPECT_NE(std::string::npos, qcdtest::tiffinfo(out).find("Image Width: 400")) << out;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
