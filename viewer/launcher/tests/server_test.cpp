// The launcher over documents of the real document server: a 30-page
// document launched asynchronously into the real editor, and a save back
// into the server document that a new launch finds again.
#include "server_fixture.h"

#include "dochandles/hylclientdoc.h"
#include "launcher/launcher.h"

#include "annothost/annothost.h"
#include "annotkit/annotkit.h"

#include "guitest/guitest.h"
#include "qcd_doubles.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>

namespace {

// Keeps the viewer events in the order they arrive and answers 1 to each, whatever the event or
// document.
class RecordingPolicy : public IsrViewEventHandlingPolicy {
public:
    int OnViewerEvent(IsrViewerLauncher*, IsrViewDocLaunch*,
                      IsrLaunchDefs::VIEWER_EVENT e) override {
        events.push_back(e);
        return 1;
    }
    std::vector<IsrLaunchDefs::VIEWER_EVENT> events;
};

// Puts a launcher on top of the server fixture. The launcher is given the address of policy, so it
// has to be released while policy still exists; TearDown does this before the members are
// destroyed.
class LaunchServerTest : public dhtest::ServerDocTest {
protected:
    void SetUp() override {
        dhtest::ServerDocTest::SetUp();
        // Qt reads the platform name when the application object is constructed, so this has to
        // come before app(). With the offscreen platform no display is needed.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        orvl::guitest::app();
    }
    void TearDown() override {
        // The launcher goes first, while the base fixture is still set up. A test that stopped
        // before Create leaves a null pointer here, which Release accepts.
        IsrViewerLauncher::Release(&launcher);
        dhtest::ServerDocTest::TearDown();
    }
    // Files a document whose pages all differ in height: page p, counted from 1, gets 40 + p rows,
    // so page 1 has 41 and page 30 has 70. A page that lands in the wrong place can therefore be
    // told by its height.
    uint32_t fax_doc(const char* name, uint32_t pages) {
        DsaDocHandle* h = nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and don't
        // compile in a function that returns one.
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (uint32_t p = 1; p <= pages; ++p)
            write_fax_page(h, p, 40 + p);
        return file(h, name, 0);
    }
    RecordingPolicy policy;
    IsrViewerLauncher* launcher = nullptr;
};

TEST_F(LaunchServerTest, ThirtyPagesShowPageZeroAtOnceAndTheRestArrive) {
    const uint32_t id = fax_doc("Thirty", 30);
    IsrViewerLauncher::Create(&launcher, IsrLaunchDefs::LVT_VIEWER, "Viewer", nullptr, &policy,
                              0xFFFFFF);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, launcher->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    HYLClientDocHandle handle{int32_t(id)};
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, &handle, 0, nullptr, nullptr, 1));
    // Asked before any wait: the first page and the full page count must be there as soon as the
    // asynchronous launch returns, while later pages may still be on their way.
    EXPECT_EQ(0, doc->ShowPage(0));
    EXPECT_EQ(30, doc->TotalPages());
    // The last page and the dump are looked at only after this wait, since before it the temporary
    // document may hold fewer than 30 pages.
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return doc->PagesReady() == 30; }, 120000));
    EXPECT_EQ(0, doc->ShowPage(29));
    const std::string dump = qcdtest::ole_dump(doc->TempPath());
    EXPECT_NE(std::string::npos, dump.find("pages=30")) << dump;
    // Pages count from 0 here, so Page29 is the page written as p = 30, with 40 + 30 = 70 rows.
    EXPECT_NE(std::string::npos, dump.find("Page29/PageHdr width=1728 height=70")) << dump;
    long found_id = 0;
    EXPECT_EQ(0, doc->GetLaunchedDocId(&found_id));
    EXPECT_EQ(long(id), found_id);
    IsrViewDocLaunch* found = nullptr;
    EXPECT_EQ(0, launcher->GetByDocId(long(id), &found, 0));
    EXPECT_EQ(doc, found);
    // The path is copied before Close, so the check that the file is gone doesn't have to go
    // through doc.
    const std::string path = doc->TempPath();
    EXPECT_EQ(0, launcher->Close(doc, 0));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LaunchServerTest, ASaveCopiesTheTemporaryDocumentBackIntoTheServerDocument) {
    const uint32_t id = fax_doc("Saved", 3);
    IsrViewerLauncher::Create(&launcher, IsrLaunchDefs::LVT_VIEWER, nullptr, nullptr, &policy,
                              0xFFFFFF);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, launcher->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    HYLClientDocHandle handle{int32_t(id)};
    // Source and save target carry the same id, so the save goes back into the document that was
    // launched.
    HYLClientDocModify target(int32_t(id), nullptr, nullptr);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, &handle, &target, 0, nullptr, nullptr, 0, 1));
    int can = 0;
    ASSERT_EQ(0, doc->CanSaveDoc(0, &can));
    ASSERT_EQ(1, can);
    // No page has annotations yet, so a PageAnot found after the save can only come from the
    // rectangle made below.
    ASSERT_EQ(std::string::npos, qcdtest::ole_dump(doc->TempPath()).find("PageAnot"));
    // What the editor's save leaves in the temporary document: a rectangle
    // on the second page.
    {
        namespace ak = orvl::annotkit;
        // The page index 1 is the second page. The block ends this object's life before the
        // launcher is asked to save from the same file.
        orvl::annothost::HostPageData data(nullptr, nullptr, 1728, 70, doc->TempPath().c_str(), 1,
                                           1.0, 200, 1, 1);
        ak::Page& page = data.PrimaryLayer()->ToolkitPage();
        ak::Descriptor d;
        d.type = ak::kFilledRect;
        // The corners are chosen in page coordinates, (10,10) to (300,60), and converted because
        // the descriptor takes view coordinates.
        d.left = int(page.ToViewX(10)), d.top = int(page.ToViewY(10));
        d.right = int(page.ToViewX(300)), d.bottom = int(page.ToViewY(60));
        ak::ObjectId made = 0;
        ASSERT_EQ(ak::kOk, page.Create(ak::SerializeDescriptor(d), &made));
        ASSERT_EQ(IsrDefs::OK_STATUS, data.Save(doc->TempPath().c_str(), 1));
    }
    ASSERT_EQ(0, doc->ViewerSaveToQCD()); // the editor writes its file
    ASSERT_EQ(0, doc->SaveDocToApp(IsrLaunchDefs::VE_SAVE));
    long saved_id = 0;
    EXPECT_EQ(0, doc->GetLaunchedDocId(&saved_id));
    EXPECT_EQ(long(id), saved_id);
    // A new launch copies the server document again: the rectangle came
    // back on the second page only.
    IsrViewDocLaunch* again = nullptr;
    // The first launch is still open; the second gets its own temporary copy, so the dump below
    // shows what reached the server document.
    ASSERT_EQ(0, launcher->AddNew(&again, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    HYLClientDocHandle after{int32_t(id)};
    ASSERT_EQ(0, again->Launch(IsrLaunchDefs::SM_SYNCH, &after, 0, nullptr, nullptr, 0));
    const std::string dump = qcdtest::ole_dump(again->TempPath());
    EXPECT_NE(std::string::npos, dump.find("pages=3")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Page1 items=PageAnot,")) << dump;
    // The neighbouring pages are checked too, so a save that put the annotation on the wrong page
    // would be noticed.
    EXPECT_EQ(std::string::npos, dump.find("Page0 items=PageAnot,")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("Page2 items=PageAnot,")) << dump;
}

} // namespace
