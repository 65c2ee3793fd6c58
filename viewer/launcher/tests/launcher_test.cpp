// The launcher against the real editor (pixeditor) on a private session bus:
// what crosses the bus, launching with and without the page worker, editor
// loss, marking, printing and the document events.
#include "launcher_fixture.h"

#include "dochandles/localsave.h"
#include "guitest/guitest.h"
#include "instance/instance.h"
#include "msgbus/msgbus.h"
#include "querytypes/marking.h"

#include "annotkit/annotkit.h"

#include <QDBusConnectionInterface>

#include <QApplication>
#include <QDBusConnection>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace lntest;
namespace fs = std::filesystem;
namespace am = orvl::automation;

namespace {

// The introspection text of an object.
std::string introspect(const std::string& service, const std::string& path) {
    // The result of the call is not passed on: a variant that was never filled turns into an empty
    // string, in which the helpers below find no interface.
    QVariant xml;
    am::call({QString::fromStdString(service), QString::fromStdString(path),
              QStringLiteral("org.freedesktop.DBus.Introspectable")},
             QStringLiteral("Introspect"), {}, &xml);
    return xml.toString().toStdString();
}

// The block of one interface in an introspection text.
std::string interface_block(const std::string& xml, const std::string& interface) {
    // The closing quote belongs to the search text, so an interface whose name merely begins the
    // same way isn't taken.
    const size_t at = xml.find("<interface name=\"" + interface + "\"");
    if (at == std::string::npos)
        return {};
    const size_t end = xml.find("</interface>", at);
    return xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Each method of the interface with its in and out argument types
// ("si>b").
std::map<std::string, std::string> methods_of(const std::string& xml,
                                              const std::string& interface) {
    // Keyed by name, so two descriptions compare equal whatever order their methods are listed in.
    std::map<std::string, std::string> out;
    const std::string block = interface_block(xml, interface);
    // A method is either self-closing or has a body. The body match is lazy and stops at the first
    // closing tag, so one match can't swallow the next method; a self-closing method leaves group
    // 3 empty.
    static const std::regex method(R"re(<method name="(\w+)"\s*(/>|>([\s\S]*?)</method>))re");
    static const std::regex arg(R"re(<arg\b([^>]*)/>)re");
    static const std::regex type(R"re(type="([^"]+)")re");
    static const std::regex direction(R"re(direction="(\w+)")re");
    for (std::sregex_iterator m(block.begin(), block.end(), method), e; m != e; ++m) {
        const std::string body = (*m)[3];
        std::string in, outs;
        for (std::sregex_iterator a(body.begin(), body.end(), arg); a != e; ++a) {
            const std::string attrs = (*a)[1];
            std::smatch t, d;
            std::regex_search(attrs, t, type);
            // An argument without a direction counts as an input, which is the D-Bus default for
            // methods.
            const bool is_out = std::regex_search(attrs, d, direction) && d[1] == "out";
            (is_out ? outs : in) += t[1];
        }
        // A method without arguments becomes ">", so it still differs from one that is absent.
        out[(*m)[1]] = in + ">" + outs;
    }
    return out;
}

// The dispatch id of each method of the interface that has one.
std::map<std::string, int> dispids_of(const std::string& xml, const std::string& interface) {
    std::map<std::string, int> out;
    const std::string block = interface_block(xml, interface);
    // The id annotation must be the first thing inside the method. A method without one there is
    // left out of the map, which lets the comparisons below also prove which methods have no id.
    static const std::regex id(
        R"re(<method name="(\w+)">\s*<annotation name="org.orvella.DispId" value="(\d+)"/>)re");
    for (std::sregex_iterator m(block.begin(), block.end(), id), e; m != e; ++m)
        out[(*m)[1]] = std::stoi((*m)[2]);
    return out;
}

// The path of our sink object that serves the interface.
std::string sink_of(const std::string& me, const std::string& interface) {
    // Sink names aren't known beforehand, so each child of /Sink is introspected in turn and the
    // first that serves the interface wins. The objects belong to this process: the calls go over
    // the bus to its own connection.
    const std::string nodes = introspect(me, "/Sink");
    static const std::regex node(R"re(<node name="(\w+)")re");
    for (std::sregex_iterator m(nodes.begin(), nodes.end(), node), e; m != e; ++m) {
        const std::string path = "/Sink/" + std::string((*m)[1]);
        if (!interface_block(introspect(me, path), interface).empty())
            return path;
    }
    return {};
}

using LauncherTest = LaunchTest;

// Three views of the interfaces are held against each other: what gdbus sees from outside, what
// both ends report when introspected, and the description in automation.xml. A method added or
// changed in one place only makes this test fail.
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
    // The opening parenthesis is added to each name below, so Show is not satisfied by
    // ShowAnnotations.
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
    // The repository's description is what both ends serve: every method
    // with its argument types, and the dispatch ids the code uses.
    const std::string xml =
        orvltest::read_file(orvltest::source_dir() + "/viewer/launcher/automation.xml");
    struct Served {
        std::string service, path, interface;
    };
    // The unique bus name of this process. It addresses the event sinks here and is also what the
    // editor must have received as its creator.
    const std::string me = QDBusConnection::sessionBus().baseService().toStdString();
    // The editor serves the first two objects and this process the two event sinks. The document's
    // sink path comes from the launch, the application's has to be searched for.
    const Served served[] = {
        {service, "/App", am::kAppInterface},
        {service, "/Doc/1", am::kDocInterface},
        {me, doc->EditorDocument()->SinkPath().toStdString(), am::kDocEventsInterface},
        {me, sink_of(me, am::kAppEventsInterface), am::kAppEventsInterface},
    };
    for (const Served& s : served) {
        SCOPED_TRACE(s.interface);
        const auto described = methods_of(xml, s.interface);
        // Two empty maps would compare equal, so a misspelt interface or an unread file has to
        // stop the test here.
        ASSERT_FALSE(described.empty());
        EXPECT_EQ(described, methods_of(introspect(s.service, s.path), s.interface));
    }
    // The whole map is compared. CreateObject, Advise and Unadvise are served but not listed here,
    // so they must carry no dispatch id in the description.
    const std::map<std::string, int> app_ids{{"OpenEx", am::APP_OPEN_EX},
                                             {"GetDocID", am::APP_GET_DOC_ID},
                                             {"Show", am::APP_SHOW},
                                             {"SetTitle", am::APP_SET_TITLE},
                                             {"GetWnd", am::APP_GET_WND},
                                             {"ShowAnnotations", am::APP_SHOW_ANNOTATIONS},
                                             {"SetHelpFile", am::APP_SET_HELP_FILE},
                                             {"RegisterShellOpen", am::APP_REGISTER_SHELL_OPEN},
                                             {"SetWindowPlacement", am::APP_SET_WINDOW_PLACEMENT},
                                             {"IsIconic", am::APP_IS_ICONIC},
                                             {"PrintOnSetup", am::APP_PRINT_ON_SETUP}};
    EXPECT_EQ(app_ids, dispids_of(xml, am::kAppInterface));
    // Advise and Unadvise are again left out on purpose: giving them an id would make the maps
    // differ.
    const std::map<std::string, int> doc_ids{
        {"Open", am::DOC_OPEN},
        {"OpenEx", am::DOC_OPEN_EX},
        {"ShowWindow", am::DOC_SHOW_WINDOW},
        {"HideWindow", am::DOC_HIDE_WINDOW},
        {"ShowPage", am::DOC_SHOW_PAGE},
        {"Mark", am::DOC_MARK},
        {"PrintAll", am::DOC_PRINT_ALL},
        {"MoveViewWindow", am::DOC_MOVE_VIEW_WINDOW},
        {"SetTitle", am::DOC_SET_TITLE},
        {"Save", am::DOC_SAVE},
        {"SetBKColor", am::DOC_SET_BK_COLOR},
        {"MergeAllAnnotations", am::DOC_MERGE_ALL_ANNOTATIONS},
        {"ImageSize", am::DOC_IMAGE_SIZE},
        {"SetModifiedFlag", am::DOC_SET_MODIFIED_FLAG},
        {"PrintOn", am::DOC_PRINT_ON},
        {"PrintOnSetup", am::DOC_PRINT_ON_SETUP},
        {"ResetCommandQueue", am::DOC_RESET_COMMAND_QUEUE},
        {"MergeAllAnnotationsAndSave", am::DOC_MERGE_ALL_ANNOTATIONS_AND_SAVE}};
    EXPECT_EQ(doc_ids, dispids_of(xml, am::kDocInterface));
    // The extra parentheses keep the commas of the map type from splitting the macro's arguments.
    EXPECT_EQ((std::map<std::string, int>{{"OnNew", am::APP_ON_NEW},
                                          {"OnOpen", am::APP_ON_OPEN},
                                          {"OnSaveAll", am::APP_ON_SAVE_ALL},
                                          {"OnImport", am::APP_ON_IMPORT},
                                          {"OnClose", am::APP_ON_CLOSE},
                                          {"OnAbout", am::APP_ON_ABOUT}}),
              dispids_of(xml, am::kAppEventsInterface));
    EXPECT_EQ((std::map<std::string, int>{{"OnDataChange", am::DOC_ON_DATA_CHANGE},
                                          {"OnViewChange", am::DOC_ON_VIEW_CHANGE},
                                          {"OnSave", am::DOC_ON_SAVE},
                                          {"OnSaveAs", am::DOC_ON_SAVE_AS},
                                          {"OnExport", am::DOC_ON_EXPORT},
                                          {"OnSend", am::DOC_ON_SEND},
                                          {"OnClose", am::DOC_ON_CLOSE},
                                          {"OnPrintPage", am::DOC_ON_PRINT_PAGE}}),
              dispids_of(xml, am::kDocEventsInterface));

    // The editor came from the install folder with an argument vector and
    // serves a bus name of its own that carries the instance key.
    const std::string prefix = std::string(am::kEditorServicePrefix) + orvl::instance::key() + ".p";
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(0u, service.rfind(prefix, 0)) << service;
    const int64_t pid = l->Editor()->ProcessId();
    // Both paths are resolved because the proc entry is a link and the install path may hold links
    // too.
    EXPECT_EQ(fs::canonical(orvltest::binary_dir() + "/bin/pixeditor"),
              fs::canonical("/proc/" + std::to_string(pid) + "/exe"));
    // The kernel separates the arguments with NUL characters. They become spaces so that a run of
    // arguments can be looked for as one text, which also fixes their order.
    std::string cmdline = orvltest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(std::string::npos,
              cmdline.find(" --automation --bus-name " + service + " --creator " + me))
        << cmdline;
}

TEST_F(LauncherTest, FeatureMasksAndOpenOptionsCrossTheBus) {
    // Started ahead of the first launcher, so that the opening calls to each editor are in its
    // text.
    BusMonitor monitor(dir.file("monitor.txt"));
    ASSERT_TRUE(monitor.ok());
    // The mask is expected in the application's OpenEx and the options in the document's. The two
    // viewer rows share one mask, yet with a save target the options are 544 and without one 619;
    // 619 also appears with either value of first_to_front, so the target makes the difference.
    struct Case {
        IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type;
        bool target;
        const char* mask;
        const char* options;
        bool first_to_front = true;
    } cases[] = {
        {IsrLaunchDefs::LVT_BURN, false, "int32 0", "int32 619"},              // 0x26B
        {IsrLaunchDefs::LVT_PREVIEW, false, "int32 522135", "int32 1899"},     // 0x7F797, 0x76B
        {IsrLaunchDefs::LVT_VIEWER, true, "int32 517778", "int32 544"},        // 0x7E692, 0x220
        {IsrLaunchDefs::LVT_CVP_DESIGNER, false, "int32 517874", "int32 619"}, // 0x7E6F2
        // The first document stays behind: no annotation display is asked.
        {IsrLaunchDefs::LVT_VIEWER, false, "int32 517778", "int32 619", false},
    };
    qcdtest::RecordingModify target(IsrDocDefs::DATA_TRANSFARE_MODE(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        IsrViewerLauncher* l = Make(c.type);
        IsrViewDocLaunch* doc = nullptr;
        ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, c.first_to_front, nullptr, 0));
        IsrViewDocLaunch* second = nullptr;
        // Also brought to the front, but it must not ask for the annotations itself. In the last
        // row, where the first document stays behind, the expected count is therefore 0 and not 1.
        ASSERT_EQ(0, l->AddNew(&second, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
        auto h = Handle(1);
        if (c.target)
            ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), &target, 0, nullptr, nullptr,
                                     0, 0));
        else
            ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
        // What went to this launcher's editor, once the monitor has seen the
        // document's open (earlier cases sent the same options elsewhere).
        const std::string dest = "destination=" + l->Editor()->Service().toStdString();
        std::string mine;
        // Rebuilds the filtered text at every poll. A header line decides whether it and the
        // argument lines below it are kept, by its destination; the space added after the name
        // stops one service name from matching a longer one that begins with it.
        auto collect = [&] {
            mine.clear();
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
            // Two calls are needed: the first opens the application, the second the document. The
            // monitor writes its file on its own time, so a return from Launch doesn't mean that
            // both are there already.
            const auto opens = calls_of(mine, "OpenEx");
            return opens.size() >= 2 && opens[1].find(c.options) != std::string::npos;
        };
        ASSERT_TRUE(serve_until(collect)) << mine;
        const auto masks = calls_of(mine, "OpenEx");
        ASSERT_EQ(2u, masks.size()) << mine; // the application's, then the document's
        // Compared as a whole, so the mask must be the only argument of the application's call.
        // The document's call has others, so there the options are only searched for.
        EXPECT_EQ(c.mask, masks[0]);
        EXPECT_NE(std::string::npos, masks[1].find(c.options)) << masks[1];
        // Only the first document brought to the front turns annotations on.
        const auto shows = calls_of(mine, "ShowAnnotations");
        // The size check comes first because shows[0] is read only when the call is expected.
        ASSERT_EQ(c.first_to_front ? 1u : 0u, shows.size()) << mine;
        if (c.first_to_front) {
            EXPECT_EQ("boolean true", shows[0]);
        }
    }
}

// The first half kills the editor behind the launcher's back and expects the next AddNew to start
// another. The second half minimises the new editor and checks who may restore its window.
TEST_F(LauncherTest, KilledEditorIsReplacedAndMinimisedOneHasNoWindow) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(1);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    const int64_t first = l->Editor()->ProcessId();
    ASSERT_TRUE(process_alive(first));
    ::kill(pid_t(first), SIGKILL);
    // A killed child that nobody has reaped yet is a zombie, which process_alive reports as gone,
    // so this doesn't depend on when it is collected.
    ASSERT_TRUE(serve_until([&] { return !process_alive(first); }));
    IsrViewDocLaunch* next = nullptr;
    // The launcher has to notice here that its editor is dead. The new document goes to a new
    // process, and the count of 1 below shows that it replaced the old entry instead of joining
    // it.
    ASSERT_EQ(0, l->AddNew(&next, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    EXPECT_NE(first, l->Editor()->ProcessId());
    long count = 0;
    l->GetNumofDocuments(&count);
    EXPECT_EQ(1, count); // the old instance's document was dropped

    // Minimised: no window without ensuring; ensuring restores it.
    ASSERT_TRUE(l->Editor()->SetWindowPlacement(6, nullptr));
    // Starts at a value other than 0, so the check below proves that the failed call cleared it.
    uint64_t window = 99;
    EXPECT_EQ(2, l->GetViewerWnd(&window, 0));
    EXPECT_EQ(0u, window);
    EXPECT_EQ(0, l->GetViewerWnd(&window, 1));
    EXPECT_NE(0u, window);
    EXPECT_TRUE(orvl::msgbus::is_window(window));
    // Starts at 1, so a 0 afterwards must have come from the editor.
    int iconic = 1;
    ASSERT_TRUE(l->Editor()->IsIconic(&iconic));
    EXPECT_EQ(0, iconic); // restored when asked to show itself
    // Minimised again, the window's own restore command brings it back.
    ASSERT_TRUE(l->Editor()->SetWindowPlacement(6, nullptr));
    ASSERT_TRUE(l->Editor()->IsIconic(&iconic));
    ASSERT_EQ(1, iconic);
    // A posted message returns before the window has acted on it, so the state is polled
    // afterwards.
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(window, 0x0112, 0xF120, 0));
    EXPECT_TRUE(serve_until([&] { return l->Editor()->IsIconic(&iconic) && iconic == 0; }));

    // An unknown document is refused and nothing changes.
    EXPECT_EQ(4, l->Close(reinterpret_cast<IsrViewDocLaunch*>(&count), 0));
    l->GetNumofDocuments(&count);
    EXPECT_EQ(1, count);
}

TEST_F(LauncherTest, GetByDocIdSkipsPrintOnlyLaunches) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* printing = nullptr;
    // The last argument makes this a print-only launch. It is added first and shares document id
    // 55 with the later one, so a plain lookup has to pass over it.
    ASSERT_EQ(0, l->AddNew(&printing, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 1));
    auto h = Handle(1, 55);
    ASSERT_EQ(0, printing->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
    IsrViewDocLaunch* found = nullptr;
    // With a last argument of 0 print-only launches are left out, so nothing is found and the
    // pointer stays null; with 1 the same id finds this launch.
    EXPECT_EQ(2, l->GetByDocId(55, &found, 0));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(0, l->GetByDocId(55, &found, 1));
    EXPECT_EQ(printing, found);
    unsigned long id = 0;
    IsrViewDocLaunch* shown = nullptr;
    ASSERT_EQ(0, l->AddNew(&shown, IsrLaunchDefs::LDT_DOCUMENT, 0, &id, 0));
    ASSERT_EQ(0, shown->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 0));
    // Now both launches carry id 55, and the plain lookup must pick the shown one.
    EXPECT_EQ(0, l->GetByDocId(55, &found, 0));
    EXPECT_EQ(shown, found);
    EXPECT_EQ(0, l->GetByLaunchId(id, &found));
    EXPECT_EQ(shown, found);
    // The id after the newest launch hasn't been given out, so it must be refused.
    EXPECT_EQ(4, l->GetByLaunchId(id + 1, &found));
}

TEST_F(LauncherTest, MarkWithLaterPagesNotReadyCountsThemAndReturnsToTheShownPage) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(6);
    // Pages 0 and 1 can be fetched; the fetch of page 2 blocks until the gate opens, so pages 2 to
    // 5 can't become ready during the marking.
    gate->Close(2);
    // Asynchronous, because a launch that waited for all pages would hang on the closed gate.
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_ASYNCH, h.get(), 1, nullptr, nullptr, 1));
    ASSERT_EQ(1, doc->CurrentPage());
    // One mark lies on page 0, which is ready, and three on pages 3, 4 and 5, which are not. That
    // gives the 3 expected as missing below.
    IsrViewMarking marks(4);
    marks.Set(0, 0, 40, 40, 200, 80, 1);
    marks.Set(1, 3, 10, 10, 20, 20, 0);
    marks.Set(2, 4, 10, 10, 20, 20, 0);
    marks.Set(3, 5, 10, 10, 20, 20, 0);
    // Neither -9 is a possible answer, so the checks prove that both values were written.
    long last = -9, missing = -9;
    EXPECT_EQ(2, doc->Mark(&marks, 1, 0, &last, &missing));
    EXPECT_EQ(3, missing);
    EXPECT_EQ(2, last);
    // Page 1 was shown at launch. The call has a mark to place on page 0 but must end on the page
    // the user was looking at.
    EXPECT_EQ(1, doc->CurrentPage());
    // Lets the held fetch go on. The page count then rises while the event loop runs, hence the
    // wait.
    gate->Open();
    ASSERT_TRUE(serve_until([&] { return doc->PagesReady() == 6; }));

    // The editor shows the mark of page 0 when that page is shown.
    ASSERT_EQ(0, doc->ShowPage(0));
    uint64_t window = 0;
    ASSERT_EQ(0, l->GetViewerWnd(&window, 1));
    int64_t grabbed = 0;
    // Sent, not posted: the call returns with the answer of the window, so the picture can be read
    // as soon as the answer is 1.
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::send(window, 0x0317, 0, 0, 60000, &grabbed));
    ASSERT_EQ(1, grabbed);
    const std::string png = std::string(getenv("ORVL_HOME")) + "/log/pixeditor-grab.png";
    // Counts pixels with strong red and green and little blue, the yellow of a highlight. White
    // fails on its blue and black on its red, so the page and its pattern don't add to the count.
    const auto judge = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
         "n=sum(1 for p in im.getdata() if p[0]>150 and p[1]>150 and p[2]<100)\nprint(n)",
         png});
    ASSERT_EQ(0, judge.exit_code) << judge.err;
    EXPECT_GT(std::stoi(judge.out), 100) << "no highlighted pixels in the grab";
}

// A page that can't be fetched must end the print before an editor document exists, and the caller
// must get the handle's own error code instead of a general one.
TEST_F(LauncherTest, PrintOfAMissingDocumentReturnsTheOpenFailure) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 1));
    auto h = Handle(2);
    // The handle fails at its very first page, so nothing has been prepared for printing by then.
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
    // Returns before the pages are out. The closing event is what tells that printing is done, so
    // the file must not be read before the wait below has passed.
    ASSERT_EQ(0, doc->Print(h.get(), 1, 0, 0, 1, 1, ("pdf:" + pdf).c_str(), "", ""));
    ASSERT_TRUE(serve_until([&] { return policy.Count(IsrLaunchDefs::VE_CLOSED) == 1; }));
    // After the end there is no last printed page any more, which reads as -1.
    EXPECT_EQ(-1, doc->LastPrintedPage());
    EXPECT_EQ(doc, policy.seen.back().doc);
    const auto info = orvltest::run({"pdfinfo", pdf});
    ASSERT_EQ(0, info.exit_code) << info.err;
    EXPECT_NE(std::string::npos, info.out.find("Pages:           2")) << info.out;
    // The first printed page against the page itself: the same pattern.
    const auto r =
        orvltest::run({"pdftoppm", "-gray", "-r", "50", "-f", "1", "-l", "1", pdf, dir.file("pg")});
    ASSERT_EQ(0, r.exit_code) << r.err;
    // The page is expected at full width from the top of the sheet, so the raster is cropped to
    // the proportions of the source: for 400 x 300 a raster 400 pixels wide keeps 300 rows. Both
    // pictures are then shrunk to 80 x 60, made black and white, and compared cell by cell.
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
    // At most a tenth of the 4800 cells may differ, so 480 already fails. That leaves room for
    // edges softened by scaling.
    EXPECT_LT(std::stoi(judge.out), 80 * 60 / 10) << "the printed page differs from the page";
}

// The first part saves through the real editor. The second part calls the document's event sink
// directly, as the editor would, to see which events the policy gets and what is answered.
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
    // Runs inside the editor's OnSave call. ViewerSaveToQCD must come first, because SaveDocToApp
    // copies from the temporary document that it brings up to date; if it fails, its code stays in
    // saved and nothing is copied.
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
    // Posted, so this thread goes on to the wait below, where its event loop can answer the OnSave
    // that the command sets off.
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(window, am::kWmCommand, am::CMD_FILE_SAVE, 0));
    // -1 means that the policy hasn't been asked yet. Any result, a failure included, ends the
    // wait and is judged on the next line.
    ASSERT_TRUE(serve_until([&] { return saved != -1; }));
    EXPECT_EQ(0, saved);
    // The save went through the temporary document into the target.
    EXPECT_NE(std::string::npos, qcdtest::tiffinfo(saved_file).find("Image Width: 400"))
        << qcdtest::tiffinfo(saved_file);

    const QString sink = doc->EditorDocument()->SinkPath();
    // Aimed at this process's own connection: the test takes the place of the editor as the
    // caller.
    const am::CallTarget me{QDBusConnection::sessionBus().baseService(), sink,
                            QString::fromLatin1(am::kDocEventsInterface)};
    QVariant answer;
    ASSERT_TRUE(am::call(me, QStringLiteral("OnSaveAs"), {}, &answer));
    EXPECT_TRUE(answer.toBool());
    // The handler is still installed, so this runs the whole save once more, and the answer must
    // still be true.
    ASSERT_TRUE(am::call(me, QStringLiteral("OnSave"), {}, &answer));
    EXPECT_TRUE(answer.toBool());
    // Compares the number of all events, so an event of any kind would be noticed.
    const size_t before = policy.seen.size();
    ASSERT_TRUE(am::call(me, QStringLiteral("OnDataChange"), {}, nullptr));
    EXPECT_EQ(before, policy.seen.size()); // never reaches the policy
    // Closing reaches the policy once and also takes the sink off the bus. The OnSave that follows
    // must therefore fail as a call, which is different from an answer of false.
    ASSERT_TRUE(am::call(me, QStringLiteral("OnClose"), {}, nullptr));
    EXPECT_EQ(1, policy.Count(IsrLaunchDefs::VE_CLOSED));
    EXPECT_FALSE(am::call(me, QStringLiteral("OnSave"), {}, &answer)); // disconnected
    EXPECT_EQ(1, policy.Count(IsrLaunchDefs::VE_SAVE_AS));
}

// Codes tell who refused: 4 for a page outside the document, 6 when the editor turns the request
// down, 5 when the document is closed or has no save target.
TEST_F(LauncherTest, ViewCommandsReachTheEditorAndItsRefusalsComeBack) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 1, nullptr, 0));
    auto h = Handle(2);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 1, nullptr, nullptr, 1));
    EXPECT_EQ(1, doc->CurrentPage());
    // The handle has pages 0 and 1, so 2 is the first number past the end.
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
    // Without a target there is nothing to save into, and that counts as success even on a closed
    // document.
    EXPECT_EQ(0, doc->SaveDocToApp(IsrLaunchDefs::VE_SAVE));
}

// The call itself goes through, but a document with id 0 has nothing to export: the sink answers
// false without asking the policy.
TEST_F(LauncherTest, OnExportAnswersFalseWithoutADocumentId) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    // The second argument sets the document id to 0 in place of the default 77.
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

// The policy's save of a burn, as the command-line driver makes it.
int save_on_save(IsrViewDocLaunch* d, IsrLaunchDefs::VIEWER_EVENT e, int* result) {
    // Other events leave the result untouched, so a caller that starts it at -1 can tell whether a
    // save was asked for.
    if (e != IsrLaunchDefs::VE_SAVE || !d)
        return 1;
    int can = 0;
    *result = d->CanSaveDoc(0, &can);
    // When there is nothing to save from the editor, can stays 0 and this step is skipped, but the
    // document is still copied to the application below.
    if (*result == 0 && can)
        *result = d->ViewerSaveToQCD();
    // Runs only if the steps before it succeeded, so the first error is the one reported.
    if (*result == 0)
        *result = d->SaveDocToApp(e);
    return 1;
}

TEST_F(LauncherTest, BurnIntoATargetMergesTheAnnotationsAndSavesThroughThePolicy) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_BURN);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    fs::create_directories(dir.file("burn"));
    fs::create_directories(dir.file("bout"));
    namespace ak = orvl::annotkit;
    // Two pages of equal size, of which only the first has an object. The second one shows whether
    // ink ends up on the wrong page.
    std::vector<qcdtest::PageFile> pages{
        annotated_blank_page(dir.file("burn"), "p0", 600, 400, 100,
                             {{ak::kFilledRect, 100, 100, 300, 200, 0x000000, ""}}),
        annotated_blank_page(dir.file("burn"), "p1", 600, 400, 100, {})};
    // The helper leaves this path empty when it couldn't make the page. Without this check a
    // missing annotation would show up only later, as missing ink.
    ASSERT_FALSE(pages[0].annotation.empty());
    GatedHandle handle(pages, dir.file("bout"), gate);
    handle.docId = 90;
    const std::string out = dir.file("burnt.tif");
    HYLClientDocLocalSave target(out.c_str(), nullptr);
    int saved = -1;
    policy.handler = [&](IsrViewDocLaunch* d, IsrLaunchDefs::VIEWER_EVENT e) {
        return save_on_save(d, e, &saved);
    };
    // No wait follows: the save through the policy must be complete when the call returns.
    EXPECT_EQ(0, doc->BurnInAnnotations(&handle, &target));
    EXPECT_EQ(1, policy.Count(IsrLaunchDefs::VE_SAVE));
    EXPECT_EQ(0, saved);
    // Both pages in the target, the rectangle burnt into the first one only.
    const std::string info = qcdtest::tiffinfo(out);
    // Counts the page headings printed by tiffinfo, one for each page.
    size_t dirs = 0;
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
         at = info.find("TIFF Directory", at + 1))
        ++dirs;
    EXPECT_EQ(2u, dirs) << info;
    // The box is half open, so an outline edge drawn on column 300 or row 200 counts as outside
    // ink.
    const auto [inside, outside] = ink_inside_outside(out, 0, 100, 100, 300, 200);
    // A filled rectangle on a bilevel page is burnt as its outline (what it
    // covers stays readable): its top and left edges lie in the box.
    EXPECT_GT(inside, (200 + 100) * 8 / 10) << "the rectangle was not burnt in";
    // Allows less than 608 pixels, about one outline of the 200 x 100 rectangle, for the edges
    // that fall on the border of the box.
    EXPECT_LT(outside, 200 * 2 + 100 * 2 + 8) << "ink outside the rectangle";
    // The box is the full page, so the inside count is all its ink. A failed count would be -1 and
    // fail here too.
    EXPECT_EQ(0, ink_inside_outside(out, 1, 0, 0, 600, 400).first);
    // A second burn on the same launch is refused: its editor document is open.
    EXPECT_EQ(5, doc->BurnInAnnotations(&handle, &target));
}

TEST_F(LauncherTest, EditorEndsWhenItsCreatorLeavesTheBus) {
    // A second connection of ours stands for the launcher that made the
    // editor; it closes when its last handle goes.
    const QString name = QStringLiteral("creator");
    std::string creator;
    {
        // A connection under its own name is separate from the shared session connection, so it
        // can leave the bus while the test stays on it. The inner block drops this handle; the one
        // kept under the name goes with disconnectFromBus below.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        ASSERT_TRUE(bus.isConnected());
        creator = bus.baseService().toStdString();
    }
    const std::string service = "org.orvella.PelionEditor.creatorleaves";
    const std::string program = orvltest::binary_dir() + "/bin/pixeditor";
    std::vector<std::string> argv{program, "--automation", "--bus-name",
                                  service, "--creator",    creator};
    // Holds pointers into argv, so argv must not change until the process has been spawned.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ));
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The editor has to be on the bus before its creator leaves; otherwise the test could pass on
    // an editor that never came up.
    ASSERT_TRUE(serve_until(
        [&] { return bus->isServiceRegistered(QString::fromStdString(service)).value(); }));
    EXPECT_TRUE(process_alive(pid));
    QDBusConnection::disconnectFromBus(name);
    // The editor is a child of this process and stays a zombie until the waitpid below, so this
    // relies on process_alive taking a zombie for gone.
    EXPECT_TRUE(serve_until([&] { return !process_alive(pid); }));
    // An editor that is still running is killed, or the waitpid below would block for good.
    if (process_alive(pid))
        ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // True only for an editor that ended by itself; one killed above has ended by a signal and
    // fails here.
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(LauncherTest, EditorRefusesAnotherClassAndPagesOutsideTheDocument) {
    IsrViewerLauncher* l = Make(IsrLaunchDefs::LVT_VIEWER);
    IsrViewDocLaunch* doc = nullptr;
    ASSERT_EQ(0, l->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0));
    auto h = Handle(2);
    ASSERT_EQ(0, doc->Launch(IsrLaunchDefs::SM_SYNCH, h.get(), 0, nullptr, nullptr, 1));
    const QString service = l->Editor()->Service();
    QString path;
    // The refusal must not use up an object number either: the next document made below is
    // expected at /Doc/2.
    EXPECT_FALSE(
        l->Editor()->CreateObject(QStringLiteral("{00000000-0000-0000-0000-000000000001}"), &path));
    // The class GetDocID names, in any case of its letters, makes documents.
    std::string type;
    ASSERT_TRUE(l->Editor()->GetDocID(&type));
    ASSERT_NE(std::string::npos, type.rfind('{'));
    // The class id runs from the last brace to the end of the text. It is put in lower case to
    // show that the comparison ignores case.
    EXPECT_TRUE(l->Editor()->CreateObject(
        QString::fromStdString(type.substr(type.rfind('{'))).toLower(), &path));
    EXPECT_EQ(QStringLiteral("/Doc/2"), path);
    // The editor itself refuses pages outside the document.
    const am::CallTarget editor_doc{service, QStringLiteral("/Doc/1"),
                                    QString::fromLatin1(am::kDocInterface)};
    // Just below and just above the valid pages 0 and 1.
    for (int page : {-1, 2}) {
        QVariant shown;
        // The assertion covers only the delivery of the call. The refusal is the false in the
        // answer.
        ASSERT_TRUE(am::call(editor_doc, QStringLiteral("ShowPage"), {QVariant(page)}, &shown));
        EXPECT_FALSE(shown.toBool()) << page;
    }
    QVariant shown;
    // A valid page as the counterpart, so that an editor refusing everything wouldn't pass.
    ASSERT_TRUE(am::call(editor_doc, QStringLiteral("ShowPage"), {QVariant(1)}, &shown));
    EXPECT_TRUE(shown.toBool());
}

} // namespace

// Registering the environment has to come before the tests run, since it is set up ahead of the
// first one.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    return RUN_ALL_TESTS();
}
