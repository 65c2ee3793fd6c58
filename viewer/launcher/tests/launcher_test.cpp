// The launcher against the real editor (pixeditor) on a private session bus:
// what crosses the bus, launching with and without the page worker, editor
// loss, marking, printing and the document events.
#include "launcher_fixture.h"

#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "querytypes/marking.h"

#include <QApplication>

#include <filesystem>
#include <signal.h>
#include <sstream>
#include <thread>

using namespace lntest;
namespace fs = std::filesystem;
namespace am = orvl::automation;

namespace {

using LauncherTest = LaunchTest;

TEST_F(LauncherTest, IntrospectionListsEveryMethodOfBothObjects) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(1);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    const std::string service = l->Editor()->Service().toStdString();
    const auto app = orvltest::run(
        {"gdbus", "introspect", "--session", "--dest", service, "--object-path", "/App"});
    ASSERT_EQ(0, app.exit_code) << app.err;
    for (const char* m : {"OpenEx", "GetDocID", "Show", "SetTitle", "GetWnd", "ShowAnnotations",
                          "SetHelpFile", "RegisterShellOpen", "SetWindowPlacement", "IsIconic",
                          "PrintOnSetup", "CreateObject", "Advise", "Unadvise"})
        EXPECT_NE(std::string::npos, app.out.find(std::string(m) + "(")) << m;
    const auto d = orvltest::run(
        {"gdbus", "introspect", "--session", "--dest", service, "--object-path", "/Doc/1"});
    ASSERT_EQ(0, d.exit_code) << d.err;
    for (const char* m : {"Open",
                          "OpenEx",
                          "ShowWindow",
                          "HideWindow",
                          "ShowPage",
                          "Mark",
                          "PrintAll",
                          "MoveViewWindow",
                          "SetTitle",
                          "Save",
                          "SetBKColor",
                          "MergeAllAnnotations",
                          "ImageSize",
                          "SetModifiedFlag",
                          "PrintOn",
                          "PrintOnSetup",
                          "ResetCommandQueue",
                          "MergeAllAnnotationsAndSave",
                          "Advise",
                          "Unadvise"})
        EXPECT_NE(std::string::npos, d.out.find(std::string(m) + "(")) << m;
    // The repository's description names the same interfaces.
    const std::string xml =
        orvltest::read_file(orvltest::source_dir() + "/viewer/launcher/automation.xml");
    EXPECT_NE(std::string::npos, xml.find("org.orvella.PelionEditor.App"));
    EXPECT_NE(std::string::npos, xml.find("org.orvella.PelionEditor.DocEvents"));
}

TEST_F(LauncherTest, FeatureMasksAndOpenOptionsCrossTheBus) {
    BusMonitor monitor(dir.file("monitor.txt"));
    ASSERT_TRUE(monitor.ok());
    struct Case {
        IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type;
        bool target;
        const char* mask;
        const char* options;
    } cases[] = {
        {IsrLaunchDefs::LVT_BURN, false, "int32 0", "int32 619"},              // 0x26B
        {IsrLaunchDefs::LVT_PREVIEW, false, "int32 522135", "int32 1899"},     // 0x7F797, 0x76B
        {IsrLaunchDefs::LVT_VIEWER, true, "int32 517778", "int32 544"},        // 0x7E692, 0x220
        {IsrLaunchDefs::LVT_CVP_DESIGNER, false, "int32 517874", "int32 619"}, // 0x7E6F2
    };
    qcdtest::RecordingModify target(IsrDocDefs::DATA_TRANSFARE_MODE(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        IsrViewerLauncher* l = Make(c.type);
        IsrViewDocLaunch* doc = nullptr;
        ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
        IsrViewDocLaunch* second = nullptr;
        ASSERT_EQ(0, l->AddNew(&second, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
        auto h = Handle(1);
        if (c.target)
            ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), &target, 0, nullptr, nullptr,
                                     0, 0));
        else
            ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
        ASSERT_TRUE(monitor.WaitFor(c.options));
        const std::string dest = "destination=" + l->Editor()->Service().toStdString();
        std::string mine;
        std::istringstream in(monitor.Text());
        std::string line;
        bool keep = false;
        while (std::getline(in, line)) {
            if (line.rfind("method", 0) == 0 || line.rfind("signal", 0) == 0 ||
                line.rfind("error", 0) == 0)
                keep = line.find(dest + " ") != std::string::npos;
            if (keep)
                mine += line + "\n";
        }
        const auto masks = calls_of(mine, "OpenEx");
        ASSERT_EQ(2u, masks.size()) << mine; // the application's, then the document's
        EXPECT_EQ(c.mask, masks[0]);
        EXPECT_NE(std::string::npos, masks[1].find(c.options)) << masks[1];
        // Only the first document brought to the front turns annotations on.
        const auto shows = calls_of(mine, "ShowAnnotations");
        ASSERT_EQ(1u, shows.size());
        EXPECT_EQ("boolean true", shows[0]);
    }
}

TEST_F(LauncherTest, KilledEditorIsReplacedAndMinimisedOneHasNoWindow) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(1);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    const int64_t first = l->Editor()->ProcessId();
    ASSERT_TRUE(process_alive(first));
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(serve_until([&] { return !process_alive(first); }));
    IsrViewDocLaunch* next = nullptr;
    ASSERT_EQ(0, l->AddNew(&next, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    EXPECT_NE(first, l->Editor()->ProcessId());
    long count = 0;
    l->GetNumofDocuments(&count);
    EXPECT_EQ(1, count); // the old instance's document was dropped

    // Minimised: no window without ensuring; ensuring restores it.
    ASSERT_TRUE(l->Editor()->SetWindowPlacement(6, nullptr));
    uint64_t window = 99;
    EXPECT_EQ(2, l->GetViewerWnd(&window, 0));
    EXPECT_EQ(0u, window);
    EXPECT_EQ(0, l->GetViewerWnd(&window, 1));
    EXPECT_NE(0u, window);
    EXPECT_TRUE(orvl::msgbus::is_window(window));

    // An unknown document is refused and nothing changes.
    EXPECT_EQ(4, l->Close(reinterpret_cast<IsrViewDocLaunch*>(&count), 0));
    l->GetNumofDocuments(&count);
    EXPECT_EQ(1, count);
}

TEST_F(LauncherTest, GetByDocIdSkipsPrintOnlyLaunches) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* printing = nullptr;
    ASSERT_EQ(0, l->AddNew(&printing, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 1));
    auto h = Handle(1, 55);
    ASSERT_EQ(0, printing->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
    IsrViewDocLaunch* found = nullptr;
    EXPECT_EQ(2, l->GetByDocId(55, &found, 0));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(0, l->GetByDocId(55, &found, 1));
    EXPECT_EQ(printing, found);
    unsigned long id = 0;
    IsrViewDocLaunch* shown = nullptr;
    ASSERT_EQ(0, l->AddNew(&shown, IsrLaunchDefs::LDT_DOCUMENT, 0, &id, 0));
    ASSERT_EQ(0, shown->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
    EXPECT_EQ(0, l->GetByDocId(55, &found, 0));
    EXPECT_EQ(shown, found);
    EXPECT_EQ(0, l->GetByLaunchId(id, &found));
    EXPECT_EQ(shown, found);
    EXPECT_EQ(4, l->GetByLaunchId(id + 1, &found));
}

TEST_F(LauncherTest, MarkWithLaterPagesNotReadyCountsThemAndReturnsToTheShownPage) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(6);
    gate->Close(2);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 1, nullptr, nullptr, 1));
    ASSERT_EQ(1, doc->CurrentPage());
    IsrViewMarking marks(4);
    marks.Set(0, 0, 40, 40, 200, 80, 1);
    marks.Set(1, 3, 10, 10, 20, 20, 0);
    marks.Set(2, 4, 10, 10, 20, 20, 0);
    marks.Set(3, 5, 10, 10, 20, 20, 0);
    long last = -9, missing = -9;
    EXPECT_EQ(2, doc->Mark(&marks, 1, 0, &last, &missing));
    EXPECT_EQ(3, missing);
    EXPECT_EQ(2, last);
    EXPECT_EQ(1, doc->CurrentPage());
    gate->Open();
    ASSERT_TRUE(serve_until([&] { return doc->PagesReady() == 6; }));

    // The editor shows the mark of page 0 when that page is shown.
    ASSERT_EQ(0, doc->ShowPage(0));
    uint64_t window = 0;
    ASSERT_EQ(0, l->GetViewerWnd(&window, 1));
    int64_t grabbed = 0;
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::send(window, 0x0317, 0, 0, 60000, &grabbed));
    ASSERT_EQ(1, grabbed);
    const std::string png = std::string(getenv("ORVL_HOME")) + "/log/pixeditor-grab.png";
    const auto judge = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
         "n=sum(1 for p in im.getdata() if p[0]>150 and p[1]>150 and p[2]<100)\nprint(n)",
         png});
    ASSERT_EQ(0, judge.exit_code) << judge.err;
    EXPECT_GT(std::stoi(judge.out), 100) << "no highlighted pixels in the grab";
}

TEST_F(LauncherTest, PrintOfAMissingDocumentReturnsTheOpenFailure) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 1));
    auto h = Handle(2);
    h->failPage = 0;
    h->failWith = IsrDefs::FILE_OPEN_ERROR;
    EXPECT_EQ(IsrDefs::FILE_OPEN_ERROR,
              doc->Print(h.get(), 1, 0, 0, 1, 1, ("pdf:" + dir.file("x.pdf")).c_str(), "", ""));
    EXPECT_EQ(nullptr, doc->EditorDocument());
}

TEST_F(LauncherTest, PrintOnlyLaunchEndsAtTheLastPageAndThePdfMatchesThePage) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 1));
    auto h = Handle(2);
    const std::string pdf = dir.file("out.pdf");
    ASSERT_EQ(0, doc->Print(h.get(), 1, 0, 0, 1, 1, ("pdf:" + pdf).c_str(), "", ""));
    ASSERT_TRUE(serve_until([&] { return policy.Count(IsrLaunchDefs::VE_CLOSED) == 1; }));
    EXPECT_EQ(-1, doc->LastPrintedPage());
    EXPECT_EQ(doc, policy.seen.back().doc);
    const auto info = orvltest::run({"pdfinfo", pdf});
    ASSERT_EQ(0, info.exit_code) << info.err;
    EXPECT_NE(std::string::npos, info.out.find("Pages:           2")) << info.out;
    // The first printed page against the page itself: the same pattern.
    const auto r =
        orvltest::run({"pdftoppm", "-gray", "-r", "50", "-f", "1", "-l", "1", pdf, dir.file("pg")});
    ASSERT_EQ(0, r.exit_code) << r.err;
    const auto judge =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys,glob,subprocess\nfrom PIL import Image,ImageOps\n"
                       "pg=Image.open(glob.glob(sys.argv[1]+'*.pgm')[0]).convert('L')\n"
                       "subprocess.run(['tiffcp','-c','none',sys.argv[2],sys.argv[3]],check=True)\n"
                       "src=Image.open(sys.argv[3]).convert('L')\n"
                       "box=ImageOps.invert(pg).getbbox()\ncrop=pg.crop((0,0,pg.width,int(pg.width*"
                       "src.height/src.width)))\n"
                       "a=crop.resize((80,60)).point(lambda v:255 if v>128 else 0)\n"
                       "b=src.resize((80,60)).point(lambda v:255 if v>128 else 0)\n"
                       "d=sum(1 for x,y in zip(a.getdata(),b.getdata()) if x!=y)\nprint(d)",
                       dir.file("pg"), dir.file("src/p0.tif"), dir.file("plain.tif")});
    ASSERT_EQ(0, judge.exit_code) << judge.err;
    EXPECT_LT(std::stoi(judge.out), 80 * 60 / 10) << "the printed page differs from the page";
}

TEST_F(LauncherTest, DocumentEventsReachThePolicyAsTheyShould) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(1);
    const std::string saved_file = dir.file("saved.tif");
    HYLClientDocLocalSave target(saved_file.c_str(), nullptr);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), &target, 0, nullptr, nullptr, 0, 1));
    // The save crosses the editor's own call: the policy asks the editor to
    // save while the editor waits for its answer to OnSave.
    int saved = -1;
    policy.handler = [&](IsrViewDocLaunch* d, IsrLaunchDefs::VIEWER_EVENT e) {
        if (e == IsrLaunchDefs::VE_SAVE && d) {
            saved = d->ViewerSaveToQCD();
            if (saved == 0)
                saved = d->SaveDocToApp(e);
        }
        return 1;
    };
    uint64_t window = 0;
    ASSERT_EQ(0, l->GetViewerWnd(&window, 1));
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(window, am::kWmCommand, am::CMD_FILE_SAVE, 0));
    ASSERT_TRUE(serve_until([&] { return saved != -1; }));
    EXPECT_EQ(0, saved);
    // The save went through the temporary document into the target.
    EXPECT_NE(std::string::npos, qcdtest::tiffinfo(saved_file).find("Image Width: 400"))
        << qcdtest::tiffinfo(saved_file);

    const QString sink = doc->EditorDocument()->SinkPath();
    const am::CallTarget me{QDBusConnection::sessionBus().baseService(), sink,
                            QString::fromLatin1(am::kDocEventsInterface)};
    QVariant answer;
    ASSERT_TRUE(am::call(me, QStringLiteral("OnSaveAs"), {}, &answer));
    EXPECT_TRUE(answer.toBool());
    ASSERT_TRUE(am::call(me, QStringLiteral("OnSave"), {}, &answer));
    EXPECT_TRUE(answer.toBool());
    const size_t before = policy.seen.size();
    ASSERT_TRUE(am::call(me, QStringLiteral("OnDataChange"), {}, nullptr));
    EXPECT_EQ(before, policy.seen.size()); // never reaches the policy
    ASSERT_TRUE(am::call(me, QStringLiteral("OnClose"), {}, nullptr));
    EXPECT_EQ(1, policy.Count(IsrLaunchDefs::VE_CLOSED));
    EXPECT_FALSE(am::call(me, QStringLiteral("OnSave"), {}, &answer)); // disconnected
    EXPECT_EQ(1, policy.Count(IsrLaunchDefs::VE_SAVE_AS));
}

TEST_F(LauncherTest, ViewCommandsReachTheEditorAndItsRefusalsComeBack) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(2);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 1, nullptr, nullptr, 1));
    EXPECT_EQ(1, doc->CurrentPage());
    EXPECT_EQ(4, doc->ShowPage(2));
    EXPECT_EQ(4, doc->ShowPage(-1));
    EXPECT_EQ(0, doc->MoveViewWindow(10, 10, 300, 200, 1));
    EXPECT_EQ(0, doc->SetDocSizes(200, 0, 0, 0, 1));
    EXPECT_EQ(6, doc->SetDocSizes(0, 0, 0, 0, 0)); // the editor refuses
    EXPECT_EQ(0, doc->Show(0));
    EXPECT_EQ(0, doc->Show(1));
    EXPECT_EQ(0, doc->Refresh(0));
    EXPECT_EQ(0, doc->BurnInAnnotations());
    EXPECT_EQ(0, l->ShowAnnotations(0));
    // A closed document refuses everything.
    ASSERT_EQ(0, l->Close(doc, 1));
    EXPECT_EQ(5, doc->ShowPage(0));
    EXPECT_EQ(5, doc->Show(1));
    int can = 0;
    EXPECT_EQ(5, doc->CanSaveDoc(0, &can)); // no save target
    EXPECT_EQ(0, doc->SaveDocToApp(IsrLaunchDefs::VE_SAVE));
}

TEST_F(LauncherTest, OnExportAnswersFalseWithoutADocumentId) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(1, 0);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
    const am::CallTarget me{QDBusConnection::sessionBus().baseService(),
                            doc->EditorDocument()->SinkPath(),
                            QString::fromLatin1(am::kDocEventsInterface)};
    QVariant answer;
    ASSERT_TRUE(am::call(me, QStringLiteral("OnExport"), {}, &answer));
    EXPECT_FALSE(answer.toBool());
    EXPECT_EQ(0, policy.Count(IsrLaunchDefs::VE_EXPORT));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
