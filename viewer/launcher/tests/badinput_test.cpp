// Bad input for the launcher: editors that never start, never answer, die
// or name no usable class; a temporary folder that cannot take the copy;
// cancels at every step of the page worker; events while calls are made;
// pages that fail.
#include "launcher_fixture.h"

#include "dochandles/localsave.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "querytypes/marking.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace lntest;
namespace am = orvl::automation;

namespace {

// Set in main when this program runs in a mount namespace of its own, where
// a test may mount a small file system for the temporary folder.
bool g_private_mounts = false;

class BadInputTest : public LaunchTest {
protected:
    void TearDown() override {
        LaunchTest::TearDown();
        DeleteProfileKey("Automation", am::kProgId);
        unsetenv("ORVL_FAKE_EDITOR");
    }
    void UseFake(const char* mode) {
        ASSERT_EQ(0, WrtProfileString("Automation", am::kProgId, "fakeeditor"));
        setenv("ORVL_FAKE_EDITOR", mode, 1);
    }
};

TEST_F(BadInputTest, EditorsThatDoNotServeGiveViewerLaunchError) {
    for (const char* mode : {"late", "silent", "die"}) {
        SCOPED_TRACE(mode);
        UseFake(mode);
        am::set_call_limit_ms(1500);
        IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
        IsrViewDocLaunch* doc = nullptr;
        EXPECT_EQ(17, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
        EXPECT_EQ(nullptr, doc);
        long count = -1;
        l->GetNumofDocuments(&count);
        EXPECT_EQ(0, count);
    }
    // A program name that leads nowhere is refused the same way.
    ASSERT_EQ(0, WrtProfileString("Automation", am::kProgId, "../bin/nothing-here"));
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    EXPECT_EQ(17, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
}

TEST_F(BadInputTest, EditorWhoseCreatorIsGoneEndsAtOnce) {
    const auto r =
        orvltest::run({orvltest::binary_dir() + "/bin/pixeditor", "--automation", "--bus-name",
                       "org.orvella.PelionEditor.orphan", "--creator", ":1.99999"});
    EXPECT_EQ(0, r.exit_code) << r.err;
}

TEST_F(BadInputTest, DocumentClassThatCannotBeMadeFailsTheLaunch) {
    for (const char* mode : {"nobrace", "otherclass"}) {
        SCOPED_TRACE(mode);
        UseFake(mode);
        IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
        IsrViewDocLaunch* doc = nullptr;
        ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
        auto h = Handle(1);
        EXPECT_EQ(17, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
        EXPECT_EQ(nullptr, doc->EditorDocument());
        EXPECT_EQ(5, doc->ShowPage(0));
    }
}

TEST_F(BadInputTest, EditorThatDiesMidCallIsReplacedAtTheNextUse) {
    UseFake("dieopen");
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    const int64_t first = l->Editor()->ProcessId();
    auto h = Handle(2);
    EXPECT_EQ(17, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, doc->EditorDocument());
    ASSERT_TRUE(serve_until([&] { return !process_alive(first); }));
    // The real editor from here on: the lost one is found dead and replaced.
    DeleteProfileKey("Automation", am::kProgId);
    IsrViewDocLaunch* next = nullptr;
    ASSERT_EQ(0, l->AddNew(&next, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    EXPECT_NE(first, l->Editor()->ProcessId());
    long count = 0;
    l->GetNumofDocuments(&count);
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, next->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(0, next->ShowPage(1));
}

TEST_F(BadInputTest, NoLauncherPolicyAndFullListAreRefused) {
    IsrViewerLauncher* none = nullptr;
    IsrViewerLauncher::Create(&none, IsrLaunchDefs::LVT_VIEWER, nullptr, nullptr, nullptr, 5);
    launchers.push_back(none);
    IsrViewDocLaunch* doc = nullptr;
    EXPECT_EQ(5, none->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    IsrViewerLauncher* full = nullptr;
    IsrViewerLauncher::Create(&full, IsrLaunchDefs::LVT_VIEWER, nullptr, nullptr, &policy, 0);
    launchers.push_back(full);
    EXPECT_EQ(5, full->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    EXPECT_EQ(5, l->ShowAnnotations(1)); // no editor yet
    EXPECT_EQ(4, l->AddNew(&doc, IsrLaunchDefs::LAUNCHED_DOC_TYPE(7), 0, nullptr, 0));
    EXPECT_EQ(nullptr, doc);
}

TEST_F(BadInputTest, TemporaryFolderThatCannotBeNamedGivesWriteErrorNeverTheRoot) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    char old_root[512] = {};
    ReadProfileStr("Common", "Root Directory", old_root, sizeof old_root, "");
    // A root whose temporary folder name is longer than a launch takes.
    std::string deep = dir.path();
    while (deep.size() < 260)
        deep += "/" + std::string(40, 'r');
    fs::create_directories(deep);
    ASSERT_EQ(0, WrtProfileString("Common", "Root Directory", deep.c_str()));
    auto h = Handle(2);
    EXPECT_EQ(14, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    WrtProfileString("Common", "Root Directory", old_root[0] ? old_root : nullptr);
    for (const auto& e : fs::directory_iterator("/"))
        EXPECT_NE(0u, e.path().filename().string().rfind("tmpV", 0)) << e.path();
    // The room of the temporary folder is what is measured.
    EXPECT_EQ(1, IsrViewerLauncher::InsureAvailableMemory(IsrViewerLauncher::ISR_LN_MEM_200KB));
    EXPECT_EQ(0, IsrViewerLauncher::InsureAvailableMemory(ULONG_MAX / 2048));
}

TEST_F(BadInputTest, CancelAtEveryWorkerStep) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    auto h = Handle(8);
    for (long step : {1L, 4L, 7L}) {
        SCOPED_TRACE(step);
        IsrViewDocLaunch* doc = nullptr;
        ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
        gate->Close(step);
        ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
        const std::string path = doc->TempPath();
        ASSERT_TRUE(serve_until([&] { return gate->waiting.load() == 1; }));
        // The gate opens once the close has asked the worker to stop, so the
        // page held at the gate is the only one that may still be made.
        std::thread opener([&] {
            while (!doc->PageWorkerCancelled())
                std::this_thread::yield();
            gate->Open();
        });
        // A deferred close stops the worker at once and deletes later.
        EXPECT_EQ(0, l->Close(doc, 1));
        opener.join();
        EXPECT_LE(doc->PagesReady(), step + 1);
        EXPECT_TRUE(fs::exists(path)); // kept until the next AddNew
        IsrViewDocLaunch* next = nullptr;
        ASSERT_EQ(0, l->AddNew(&next, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(0, l->Close(next, 0));
    }
    // A relaunch of a document whose worker runs replaces it cleanly.
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    gate->Close(3);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    ASSERT_TRUE(serve_until([&] { return gate->waiting.load() == 1; }));
    std::thread opener([&] { gate->Open(); });
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    opener.join();
    ASSERT_TRUE(serve_until([&] { return doc->PagesReady() == 8; }));
    EXPECT_EQ(0, doc->ShowPage(7));
}

TEST_F(BadInputTest, FailedPagesStopTheWorkerAndTheBurn) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(5);
    h->failPage = 3;
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 0, nullptr, nullptr, 1));
    ASSERT_TRUE(serve_until([&] { return !doc->HasPageWorker() || doc->PagesReady() >= 3; }));
    ASSERT_TRUE(serve_until([&] { return gate->fetched.load() >= 4; }));
    EXPECT_EQ(2, doc->ShowPage(4)); // never ready
    EXPECT_EQ(0, doc->ShowPage(2));

    // A burn of a document with a failed page saves nothing.
    IsrViewerLauncher* burner = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* burn = nullptr;
    ASSERT_EQ(0, burner->AddNew(&burn, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    const std::string out = dir.file("burnt.tif");
    HYLClientDocLocalSave target(out.c_str(), nullptr);
    int saves = 0;
    policy.handler = [&](IsrViewDocLaunch*, IsrLaunchDefs::VIEWER_EVENT e) {
        saves += e == IsrLaunchDefs::VE_SAVE;
        return 1;
    };
    EXPECT_NE(0, burn->BurnInAnnotations(h.get(), &target));
    EXPECT_EQ(0, saves);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(BadInputTest, EventsArrivingDuringCallsAreServed) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(3);
    const std::string out = dir.file("saved.tif");
    HYLClientDocLocalSave target(out.c_str(), nullptr);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), &target, 0, nullptr, nullptr, 0, 1));
    int nested = 0;
    policy.handler = [&](IsrViewDocLaunch* d, IsrLaunchDefs::VIEWER_EVENT e) {
        // Each event calls back into the editor while it waits for us.
        if (d && (e == IsrLaunchDefs::VE_SAVE || e == IsrLaunchDefs::VE_SAVE_AS))
            nested += d->ViewerSaveToQCD() == 0;
        return 1;
    };
    uint64_t window = 0;
    ASSERT_EQ(0, l->GetViewerWnd(&window, 1));
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_EQ(orvl::msgbus::kOk,
                  orvl::msgbus::post(window, am::kWmCommand, am::CMD_FILE_SAVE, 0));
        ASSERT_EQ(orvl::msgbus::kOk,
                  orvl::msgbus::post(window, am::kWmCommand, am::CMD_FILE_SAVE_AS, 0));
        ASSERT_EQ(orvl::msgbus::kOk,
                  orvl::msgbus::post(window, am::kWmCommand, am::CMD_APP_ABOUT, 0));
        // Calls made while those events come in.
        EXPECT_EQ(0, doc->ShowPage(i % 3));
        EXPECT_EQ(0, doc->Refresh(i % 3));
        EXPECT_EQ(0, doc->ResetCommandQueue());
        EXPECT_EQ(0, doc->MoveViewWindow(0, 0, 300 + i, 200, 1));
        EXPECT_EQ(0, doc->Show(1));
        EXPECT_EQ(0, doc->SetDocSizes(400, 0, 0, 0, 1));
        EXPECT_EQ(0, doc->BurnInAnnotations());
        IsrViewMarking marks(1);
        marks.Set(0, i % 3, 10, 10, 40, 40, 1);
        long last = 0, missing = 0;
        EXPECT_EQ(0, doc->Mark(&marks, 1, 0, &last, &missing));
        EXPECT_EQ(0, l->ShowAnnotations(i % 2));
        uint64_t w = 0;
        EXPECT_EQ(0, l->GetViewerWnd(&w, 1));
    }
    ASSERT_TRUE(serve_until([&] {
        return policy.Count(IsrLaunchDefs::VE_SAVE) == rounds &&
               policy.Count(IsrLaunchDefs::VE_SAVE_AS) == rounds &&
               policy.Count(IsrLaunchDefs::VE_ABOUT) == rounds;
    }));
    EXPECT_EQ(2 * rounds, nested);
}

TEST_F(BadInputTest, BurnIntoATargetThatCannotBeWrittenReturnsTheSaveFailure) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(2);
    // The target's folder does not exist: the move into place fails.
    const std::string out = dir.file("no-such-folder/burnt.tif");
    HYLClientDocLocalSave target(out.c_str(), nullptr);
    int saved = -1;
    policy.handler = [&](IsrViewDocLaunch* d, IsrLaunchDefs::VIEWER_EVENT e) {
        if (e == IsrLaunchDefs::VE_SAVE && d) {
            saved = d->ViewerSaveToQCD();
            if (saved == 0)
                saved = d->SaveDocToApp(e);
        }
        return 1;
    };
    const IsrDefs::ISTAT st = doc->BurnInAnnotations(h.get(), &target);
    EXPECT_EQ(IsrDefs::DATA_WRITE_ERROR, saved);
    EXPECT_EQ(saved, st); // the save's failure, not 0
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(BadInputTest, ReadOnlyAndFullTemporaryFolders) {
    if (!g_private_mounts)
        GTEST_SKIP() << "no mount namespace of our own for a small file system";
    const std::string root = dir.file("smallroot");
    fs::create_directories(root);
    ASSERT_EQ(
        0, ::mount("orvl-test", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700"))
        << std::strerror(errno);
    char old_root[512] = {};
    ReadProfileStr("Common", "Root Directory", old_root, sizeof old_root, "");
    ASSERT_EQ(0, WrtProfileString("Common", "Root Directory", root.c_str()));
    fs::create_directories(root + "/tmp");
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(3);

    // Read-only, with room: the temporary document can not be made.
    ASSERT_EQ(0, ::mount(nullptr, root.c_str(), nullptr,
                         MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=4m"))
        << std::strerror(errno);
    EXPECT_EQ(1, IsrViewerLauncher::InsureAvailableMemory(IsrViewerLauncher::ISR_LN_MEM_1000KB));
    EXPECT_EQ(14, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, doc->EditorDocument());
    ASSERT_EQ(0,
              ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m"))
        << std::strerror(errno);

    // Full: the room of the temporary folder is what is measured, and a
    // launch or a fast burn that fails there reports too little memory.
    {
        std::ofstream filler(root + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    EXPECT_EQ(0, IsrViewerLauncher::InsureAvailableMemory(IsrViewerLauncher::ISR_LN_MEM_200KB));
    EXPECT_EQ(19, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, doc->EditorDocument());
    EXPECT_TRUE(tmp_files("tmpV").empty());
    std::vector<std::string> eleven(11, "text");
    std::vector<const char*> texts;
    for (const auto& s : eleven)
        texts.push_back(s.c_str());
    EXPECT_EQ(19, IsrCVPDocLaunch::FastBurnInAnnotations(h.get(), 11, texts.data(),
                                                         dir.file("fast.tif").c_str()));

    // Room again: the same launch goes through.
    fs::remove(root + "/filler");
    EXPECT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    EXPECT_EQ(0, doc->ShowPage(2));
    EXPECT_EQ(0, l->Close(doc, 0));
    IsrViewerLauncher::Release(&launchers.back());
    launchers.pop_back();
    WrtProfileString("Common", "Root Directory", old_root[0] ? old_root : nullptr);
    EXPECT_EQ(0, ::umount2(root.c_str(), MNT_DETACH)) << std::strerror(errno);
}

} // namespace

int main(int argc, char** argv) {
    // A mount namespace of our own (while the program has one thread), whose
    // mounts stay private, when the system lets us make one.
    g_private_mounts = ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
