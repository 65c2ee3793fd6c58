// The least editor's window driven in the test process: the feature mask on
// its commands, its Annotate tool bar, the menu commands that raise the
// application events on a joined sink, and its message-bus window with
// the enable message.
#include "pixeditor/editorapp.h"
#include "pixeditor/mainframe.h"

#include "pixeditor/pageview.h"

#include "dochandles/qcdcreator.h"
#include "folio/folio_access.h"
#include "guitest/guitest.h"
#include "launcher/automation_names.h"
#include "launcher/buscall.h"
#include "launcher/isrlaunchdefs.h"
#include "markup/annot_defs.h"
#include "markup/annot_page_data.h"
#include "msgbus/msgbus.h"
#include "qcd_doubles.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace am = orvl::automation;
namespace fs = std::filesystem;
using orvl::pixeditor::EditorApp;

// A sink of the application events in this process, counting each event.
class AppSink : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.PelionEditor.AppEvents")
public:
    // Calls counted by event name. Reading an event that never came makes its entry at 0, so a
    // test can compare it directly.
    std::map<std::string, int> seen;
    // The answer the bool slots give back to the editor; OnClose has none to give.
    bool answer = true;
public Q_SLOTS:
    bool OnNew() { return note("OnNew"); }
    bool OnOpen() { return note("OnOpen"); }
    bool OnSaveAll() { return note("OnSaveAll"); }
    bool OnImport() { return note("OnImport"); }
    bool OnAbout() { return note("OnAbout"); }
    void OnClose() { note("OnClose"); }

private:
    bool note(const char* name) {
        // Counted before answering, so an event the sink refuses still shows in seen.
        ++seen[name];
        return answer;
    }
};

namespace {

// Matches the whole text including the ampersand of the shortcut key, so callers pass the
// translated menu text. Gives the first match, or null when no action has that text.
QAction* action(EditorApp& app, const QString& text) {
    for (QAction* a : app.Frame()->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// One editor takes all the masks in turn, so a row also checks that an earlier one leaves nothing
// behind: Open is greyed by 0x21 and removed by 0x100, and must be back and enabled for 0x80.
TEST(EditorWindow, FeatureMaskGreysAndRemovesTheCommandsItNames) {
    EditorApp app;
    QAction* new_ = action(app, QApplication::translate("orvl::pixeditor::MainFrame", "&New"));
    QAction* open = action(app, QApplication::translate("orvl::pixeditor::MainFrame", "&Open..."));
    QAction* setup =
        action(app, QApplication::translate("orvl::pixeditor::MainFrame", "P&rint Setup..."));
    QAction* recent =
        action(app, QApplication::translate("orvl::pixeditor::MainFrame", "Recent &Files"));
    // The loop below uses all four pointers unchecked, so a command that was not found has to end
    // the test here.
    ASSERT_TRUE(new_ && open && setup && recent);
    struct Case {
        int mask;
        // An enabled column counts only together with its shown column. Mask 0 has new_enabled
        // true but new_shown false, so New is expected to be disabled.
        bool new_shown, new_enabled, open_shown, open_enabled, recent_shown, setup_shown;
    } cases[] = {
        {0, false, true, true, true, true, true},        // New is kept only with 0x20
        {0x20, true, true, true, true, true, true},      //
        {0x20 | 8, true, false, true, true, true, true}, // 8 greys New
        {0x20 | 1, true, true, true, false, true, true}, // 1 greys Open
        {0x100, false, true, false, true, true, true},   // 256 removes Open
        {0x80, false, true, true, true, false, true},    // 128 removes the recent files
        {0x800, false, true, true, true, true, false},   // 2048 removes Print Setup
    };
    for (const Case& c : cases) {
        // Adds the mask, in decimal, to any failure message from this pass of the loop.
        SCOPED_TRACE(c.mask);
        EXPECT_TRUE(app.OpenEx(c.mask));
        EXPECT_EQ(c.mask, app.FeatureMask());
        // A removed command is off as well; a kept one may be greyed.
        EXPECT_EQ(c.new_shown, new_->isVisible());
        EXPECT_EQ(c.new_shown && c.new_enabled, new_->isEnabled());
        EXPECT_EQ(c.open_shown, open->isVisible());
        EXPECT_EQ(c.open_shown && c.open_enabled, open->isEnabled());
        EXPECT_EQ(c.recent_shown, recent->isVisible());
        EXPECT_EQ(c.setup_shown, setup->isVisible());
    }
}

TEST(EditorWindow, AnnotateToolBarOffersItsTools) {
    EditorApp app;
    // The bar is looked up by its object name, which does not depend on the language of the
    // window.
    auto* bar = app.Frame()->findChild<QToolBar*>(QStringLiteral("AnnotateBar"));
    ASSERT_NE(nullptr, bar);
    int tools = 0;
    for (QAction* a : bar->actions()) {
        EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
        EXPECT_FALSE(a->text().isEmpty());
        ++tools;
    }
    EXPECT_EQ(6, tools);
    // One tool at a time.
    bar->actions().at(1)->trigger();
    // Choosing a second tool has to uncheck the first, which the two checks below look at from
    // both sides.
    bar->actions().at(2)->trigger();
    EXPECT_FALSE(bar->actions().at(1)->isChecked());
    EXPECT_TRUE(bar->actions().at(2)->isChecked());
    bar->actions().at(0)->trigger(); // back to selecting
}

// A document of the editor over the bus of this process, on a compound
// document with `pages` fax pages.
class EditorDocTest : public ::testing::Test {
protected:
    orvltest::TempDir dir;
    std::string qcd;
    // Writes the page images under src/ and has the creator build doc.qcd from them, leaving its
    // path in qcd. Pages are numbered from 0, each 400 by 300 pixels at 200 dpi, and the drawing
    // test picks its mouse points to fit that size.
    void Make(int pages) {
        fs::create_directories(dir.file("src"));
        fs::create_directories(dir.file("out"));
        std::vector<qcdtest::PageFile> files;
        for (int i = 0; i < pages; ++i) {
            qcdtest::PageFile p;
            p.data =
                qcdtest::make_fax_page(dir.file("src/p" + std::to_string(i) + ".tif"), 400, 300, i);
            p.width = 400;
            p.height = 300;
            p.xRes = p.yRes = 200;
            files.push_back(p);
        }
        qcdtest::FileDocHandle handle(files, IsrDocDefs::DATA_TRANSFARE_MODE(1), dir.file("out"));
        qcd = dir.file("doc.qcd");
        IsrQCDCreator* creator = nullptr;
        IsrQCDCreator::Create(&creator, handle, qcd.c_str());
        ASSERT_NE(nullptr, creator);
        EXPECT_EQ(IsrDefs::OK_STATUS, creator->CreateAllPages());
        IsrQCDCreator::Release(&creator);
    }
    // Addresses the document object by this process's own name on the session bus. The return
    // value tells whether the call went through, while the method's own result lands in answer; a
    // refused ShowPage returns true here with a false answer, so tests check both.
    bool Call(EditorApp& app, const QString& path, const char* method, QList<QVariant> args,
              QVariant* answer = nullptr) {
        (void)app;
        return am::call({QDBusConnection::sessionBus().baseService(), path,
                         QString::fromLatin1(am::kDocInterface)},
                        QString::fromLatin1(method), args, answer);
    }
};

TEST_F(EditorDocTest, PagesOutsideAreRefusedWithAMessageAndAToolDrawsOnThePage) {
    Make(2);
    EditorApp app;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const QString path = app.CreateObject(QString::fromLatin1(am::kDocClassId)).path();
    // The first document object an editor makes is expected under number 1, and the later calls
    // all go to this path.
    ASSERT_EQ(QStringLiteral("/Doc/1"), path);
    QVariant answer;
    ASSERT_TRUE(Call(app, path, "OpenEx", {QString::fromStdString(qcd), QVariant(0x26B)}, &answer));
    ASSERT_TRUE(answer.toBool());
    ASSERT_TRUE(Call(app, path, "ShowWindow", {}));
    // Pages count from 0, so with two pages 2 is the first number outside and 1 the last one
    // inside.
    ASSERT_TRUE(Call(app, path, "ShowPage", {QVariant(2)}, &answer));
    EXPECT_FALSE(answer.toBool());
    // A refusal must also leave a notice on the frame, not only a false answer to the caller.
    EXPECT_FALSE(app.Frame()->LastNotice().isEmpty());
    ASSERT_TRUE(Call(app, path, "ShowPage", {QVariant(1)}, &answer));
    EXPECT_TRUE(answer.toBool());

    // The Annotate bar's highlighter, dragged over
    // the page, makes an object that Save writes into the document.
    auto* view = app.Frame()->findChild<orvl::pixeditor::PageView*>();
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(1, view->Page());
    auto* bar = app.Frame()->findChild<QToolBar*>(QStringLiteral("AnnotateBar"));
    ASSERT_NE(nullptr, bar);
    bar->actions().at(2)->trigger(); // Highlighter
    // This is a static call, so the started tool belongs to the annotation class and not to one
    // page or view.
    EXPECT_EQ(AnnotDefs::OBJ_HIGHLIGHTER, AnnotPageData::GetCurStartedObject());
    // The drag runs from (40, 40) over (120, 80) to (200, 120), which stays inside a page of 400
    // by 300.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseMove(view, QPoint(120, 80));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 120));
    // Lets events posted during the drag be delivered before the objects are counted.
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(nullptr, view->Data());
    EXPECT_EQ(1, view->Data()->GetObjectCount(1));
    // Puts the bar back on its first action, so the highlighter is no longer the chosen tool when
    // the document is saved.
    bar->actions().at(0)->trigger();
    ASSERT_TRUE(Call(app, path, "Save", {}, &answer));
    EXPECT_TRUE(answer.toBool());
    FolioAccess doc;
    // The document is opened again from disk, so the checks see what Save wrote and not what the
    // editor holds in memory.
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, 1));
    EXPECT_NE(0, doc.PageItemExists(1, FolioDefs::ITEM_ANNOTATION));
    // Nothing was drawn on page 0, so Save must not have given it an annotation item.
    EXPECT_EQ(0, doc.PageItemExists(0, FolioDefs::ITEM_ANNOTATION));
}

TEST(EditorWindow, MenuCommandsRaiseTheApplicationEventsOnAJoinedSink) {
    EditorApp app;
    AppSink sink;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // The sink has to be on the bus under this path before the first command fires, or the event
    // would find no object there.
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/TestSink"), &sink, QDBusConnection::ExportAllSlots));
    const uint32_t cookie = app.Events().Advise(bus.baseService(), QStringLiteral("/TestSink"));
    // A cookie of 0 would mean that the sink was not joined. The value is kept because Unadvise
    // needs it below.
    ASSERT_NE(0u, cookie);
    const char* const commands[][2] = {{"&New", "OnNew"},
                                       {"&Open...", "OnOpen"},
                                       {"Save A&ll", "OnSaveAll"},
                                       {"&Import...", "OnImport"},
                                       {"&About Pelion Editor...", "OnAbout"}};
    for (const auto& c : commands) {
        QAction* a = action(app, QApplication::translate("orvl::pixeditor::MainFrame", c[0]));
        ASSERT_NE(nullptr, a) << c[0];
        // A disabled QAction ignores trigger(), so the command is switched on first, whatever the
        // feature mask made of it.
        a->setEnabled(true);
        a->trigger();
        // Exactly one call is expected, so a command that raises its event twice fails too.
        EXPECT_EQ(1, sink.seen[c[1]]) << c[1];
    }
    // The sink's answer comes back to the editor; a sink that left gets none.
    sink.answer = false;
    EXPECT_FALSE(app.Events().Fire(QStringLiteral("OnOpen")));
    EXPECT_TRUE(app.Events().Unadvise(cookie));
    // With no sink joined, Fire answers true, although the sink's own answer is still set to
    // false.
    EXPECT_TRUE(app.Events().Fire(QStringLiteral("OnOpen")));
    // The two calls are the menu command and the Fire before Unadvise. A third would mean that the
    // sink was still reached after it left.
    EXPECT_EQ(2, sink.seen["OnOpen"]);
    bus.unregisterObject(QStringLiteral("/TestSink"));
}

TEST(EditorWindow, GetWndIsItsMessageBusWindowAndItShowsItselfWhenAsked) {
    EditorApp app;
    const qlonglong window = app.GetWnd();
    ASSERT_NE(0, window);
    // The handle from GetWnd must be known to the message bus, since other programs reach the
    // editor through it.
    EXPECT_TRUE(orvl::msgbus::is_window(uint64_t(window)));
    EXPECT_FALSE(app.Frame()->isVisible()); // an automation editor starts hidden
    app.Show();
    EXPECT_TRUE(app.Frame()->isVisible());
    EXPECT_TRUE(app.SetWindowPlacement(6));
    // The window counts as iconic after placement 6 and no longer after the restore command, so
    // the pair checks both directions.
    EXPECT_TRUE(app.IsIconic());
    EXPECT_TRUE(app.SetWindowPlacement(orvl::launcher::kRestoreCommand));
    EXPECT_FALSE(app.IsIconic());
    app.SetTitle(QStringLiteral("Viewer"));
    EXPECT_EQ(QStringLiteral("Viewer"), app.Frame()->windowTitle());
}

TEST(EditorWindow, TheEnableMessageDisablesAndEnablesTheWindow) {
    EditorApp app;
    const uint64_t window = uint64_t(app.GetWnd());
    ASSERT_NE(0u, window);
    app.Show();
    // The window has to start enabled, or the first pass of the loop, which disables it, would
    // prove nothing.
    ASSERT_TRUE(app.Frame()->isEnabled());
    // As a dialog of the viewer owned by the editor window opens and closes.
    for (const bool on : {false, true, false, true}) {
        int64_t answer = -1;
        // Message 0x000A carries 1 to enable and 0 to disable. A sent message has been handled
        // when send returns, so the state is checked at once without waiting.
        ASSERT_EQ(orvl::msgbus::kOk,
                  orvl::msgbus::send(window, 0x000A, on ? 1 : 0, 0, 30000, &answer));
        EXPECT_EQ(on, app.Frame()->isEnabled());
    }
    // Posted, as the viewing API does: handled from the event loop.
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(window, 0x000A, 0, 0));
    // A posted message is only queued, so the state is polled for up to 30 seconds. The wait ends
    // as soon as the condition holds.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !app.Frame()->isEnabled(); }, 30000));
    EXPECT_FALSE(app.Frame()->menuBar()->isEnabled()) << "its menus still take input";
    ASSERT_EQ(orvl::msgbus::kOk, orvl::msgbus::post(window, 0x000A, 1, 0));
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return app.Frame()->isEnabled(); }, 30000));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());
    // The global environment must be added before this call, which runs its set-up ahead of the
    // first test. The result becomes the exit code, 0 only when every test passed.
    return RUN_ALL_TESTS();
}

#include "editor_test.moc"
