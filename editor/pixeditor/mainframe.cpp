// The editor's main window.
#include "mainframe.h"

#include "editorapp.h"
#include "editordoc.h"
#include "pageview.h"

#include "instance/instance.h"
#include "launcher/automation_names.h"
#include "markup/annot_defs.h"
#include "markup/annot_page_data.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>
#include <QWindowStateChangeEvent>

namespace orvl::pixeditor {

namespace am = orvl::automation;

namespace {
constexpr std::uint32_t kWmEnable = 0x000A; // wParam 0 disables, else enables
constexpr std::uint32_t kWmSysCommand = 0x0112;
constexpr std::uint64_t kScRestore = 0xF120;
constexpr std::uint32_t kWmPrint = 0x0317; // renders the window into the log folder

// Feature mask bits the editor applies to its commands.
constexpr int kGreyNew = 8, kGreyOpen = 1, kKeepNew = 32, kRemoveOpen = 256, kRemoveRecent = 128,
              kRemovePrintSetup = 2048;
} // namespace

MainFrame::MainFrame(EditorApp* app) : app_(app), area_(new QMdiArea(this)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(tr("Pelion Editor"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("accessories-text-editor")));
    setCentralWidget(area_);
    // The tools draw on the page of the frame the user works in.
    connect(area_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* active) {
        if (!active)
            return; // the main window lost the focus: the last frame stays
        // Walks all frames so that the page that was active before is switched off in the same
        // pass that switches the new one on.
        for (QMdiSubWindow* sub : area_->subWindowList())
            if (PageView* view = sub->findChild<PageView*>())
                view->SetActive(sub == active);
    });
    BuildMenus();
    BuildAnnotateBar();
    resize(900, 700);
    // Other programs reach the window through this handle, and their messages end in
    // WindowMessage. The callback holds this window's pointer, so the destructor has to unregister
    // the handle.
    handle_ = msgbus::register_widget(this, "CMainFrame",
                                      [this](std::uint32_t m, std::uint64_t w, std::int64_t l) {
                                          return WindowMessage(m, w, l);
                                      });
}

MainFrame::~MainFrame() {
    msgbus::unregister_window(handle_);
}

void MainFrame::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // Every item made here carries its command id into Command, which is also where WM_COMMAND
    // messages arrive, so a menu click and a bus message have the same effect.
    auto add = [this](QMenu* menu, const QString& text, const char* icon, int id,
                      QKeySequence keys = {}) {
        QAction* a = menu->addAction(QIcon::fromTheme(QLatin1String(icon)), text);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
        return a;
    };
    new_ = add(file, tr("&New"), "document-new", am::CMD_FILE_NEW, QKeySequence::New);
    open_ = add(file, tr("&Open..."), "document-open", am::CMD_FILE_OPEN, QKeySequence::Open);
    recent_ = file->addMenu(tr("Recent &Files"));
    add(file, tr("&Close"), "document-close", am::CMD_FILE_CLOSE, QKeySequence::Close);
    file->addSeparator();
    add(file, tr("&Save"), "document-save", am::CMD_FILE_SAVE, QKeySequence::Save);
    add(file, tr("Save &As..."), "document-save-as", am::CMD_FILE_SAVE_AS, QKeySequence::SaveAs);
    add(file, tr("Save A&ll"), "document-save-all", am::CMD_FILE_SAVE_ALL);
    file->addSeparator();
    add(file, tr("&Import..."), "document-import", am::CMD_FILE_IMPORT);
    add(file, tr("&Export..."), "document-export", am::CMD_FILE_EXPORT);
    add(file, tr("Sen&d..."), "mail-send", am::CMD_FILE_SEND);
    print_setup_ =
        file->addAction(QIcon::fromTheme(QStringLiteral("document-print")), tr("P&rint Setup..."));
    file->addSeparator();
    add(file, tr("E&xit"), "application-exit", am::CMD_APP_EXIT, QKeySequence::Quit);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, tr("&About Pelion Editor..."), "help-about", am::CMD_APP_ABOUT);
}

void MainFrame::BuildAnnotateBar() {
    QToolBar* bar = addToolBar(tr("Annotate"));
    bar->setObjectName(QStringLiteral("AnnotateBar"));
    auto* group = new QActionGroup(bar);
    struct Tool {
        QString text;
        const char* icon;
        int32_t kind;
    };
    const Tool tools[] = {
        {tr("Select"), "edit-select", AnnotDefs::OBJ_NONE},
        {tr("Arrow"), "go-next", AnnotDefs::OBJ_ARROW},
        {tr("Highlighter"), "format-text-highlight", AnnotDefs::OBJ_HIGHLIGHTER},
        {tr("Stamp"), "insert-image", AnnotDefs::OBJ_STAMP},
        {tr("Boxed Text"), "insert-text-frame", AnnotDefs::OBJ_BOXED_TEXT},
        {tr("Text"), "insert-text", AnnotDefs::OBJ_TEXT},
    };
    for (const Tool& t : tools) {
        QAction* a = bar->addAction(QIcon::fromTheme(QLatin1String(t.icon)), t.text);
        a->setCheckable(true);
        group->addAction(a);
        // Copied for the lambda, because the tools array is gone by the time a button is clicked.
        const int32_t kind = t.kind;
        connect(a, &QAction::triggered, this, [kind] {
            // A tool puts the pages into annotation editing, where drags on
            // the active page draw its kind.
            if (AnnotPageData::GetAnnotUsageMode() != AnnotDefs::MODE_EDITING)
                AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
            // Select keeps the pages in editing mode and only ends the drawing of new objects.
            if (kind == AnnotDefs::OBJ_NONE)
                AnnotPageData::EndObjectCreation();
            else
                AnnotPageData::StartNewObject(kind);
        });
    }
}

QMdiSubWindow* MainFrame::AddFrame(QWidget* content, EditorDoc* doc) {
    QMdiSubWindow* sub = area_->addSubWindow(content);
    // Closing then only hides the frame. It lives on until its document's destructor deletes it,
    // and ShowWindow can bring it back.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    // Stored as a plain QObject pointer; readers cast it back to EditorDoc and get null on a
    // widget that has no such property.
    sub->setProperty("orvlDoc", QVariant::fromValue<QObject*>(doc));
    sub->installEventFilter(this);
    return sub;
}

void MainFrame::ForgetDocument(EditorDoc* doc) {
    app_->ForgetDocument(doc);
}

// Tells the document of the close before the frame handles it, then passes the event on, so the
// close itself goes ahead. Repeated closes are harmless, since FrameClosed fires its event once.
bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        auto* doc = qobject_cast<EditorDoc*>(watched->property("orvlDoc").value<QObject*>());
        if (doc)
            doc->FrameClosed();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainFrame::Notice(const QString& text) {
    notice_ = text;
    statusBar()->showMessage(text, 5000);
}

// Most bits take something away, but New is shown only when its bit 32 is set. Mask 0 hides New
// and shows Open; 40 (32 + 8) shows New greyed; 33 (32 + 1) shows New usable and Open greyed.
// Every state is set anew, so a later mask fully replaces an earlier one.
void MainFrame::ApplyFeatureMask(int mask) {
    new_->setEnabled(!(mask & kGreyNew));
    new_->setVisible(mask & kKeepNew);
    open_->setEnabled(!(mask & kGreyOpen));
    open_->setVisible(!(mask & kRemoveOpen));
    // A submenu's entry in its parent menu is its menuAction; the QMenu itself is only the popup.
    recent_->menuAction()->setVisible(!(mask & kRemoveRecent));
    print_setup_->setVisible(!(mask & kRemovePrintSetup));
}

bool MainFrame::SaveGrab() {
    // Without a log folder nothing is written and the result is false. The file name is fixed, so
    // each grab replaces the one before.
    const std::string dir = instance::path(instance::Folder::Log);
    if (dir.empty())
        return false;
    return grab().save(QString::fromStdString(dir + "/pixeditor-grab.png"), "PNG");
}

EditorDoc* MainFrame::ActiveDocument() const {
    QMdiSubWindow* sub = area_->activeSubWindow();
    // Without an active frame the one added last is used, so a command sent over the bus can still
    // find a document. The result is null only when there is no frame or it carries no document.
    if (!sub && !area_->subWindowList().isEmpty())
        sub = area_->subWindowList().last();
    return sub ? qobject_cast<EditorDoc*>(sub->property("orvlDoc").value<QObject*>()) : nullptr;
}

// Application commands fire on the application's events and work with no document open. Document
// commands go to the active document and do nothing without one. Unknown ids are ignored.
void MainFrame::Command(int id) {
    EditorDoc* doc = ActiveDocument();
    switch (id) {
    case am::CMD_FILE_NEW:
        app_->Events().Fire(QStringLiteral("OnNew"));
        break;
    case am::CMD_FILE_OPEN:
        app_->Events().Fire(QStringLiteral("OnOpen"));
        break;
    case am::CMD_FILE_SAVE_ALL:
        app_->Events().Fire(QStringLiteral("OnSaveAll"));
        break;
    case am::CMD_FILE_IMPORT:
        app_->Events().Fire(QStringLiteral("OnImport"));
        break;
    case am::CMD_APP_ABOUT:
        app_->Events().Fire(QStringLiteral("OnAbout"));
        break;
    case am::CMD_APP_EXIT:
        // Goes through closeEvent, so Exit and the window's close button end the program the same
        // way.
        close();
        break;
    case am::CMD_FILE_SAVE:
        if (doc)
            doc->CommandSave();
        break;
    case am::CMD_FILE_SAVE_AS:
        if (doc)
            doc->CommandSaveAs();
        break;
    case am::CMD_FILE_EXPORT:
        if (doc)
            doc->CommandExport();
        break;
    case am::CMD_FILE_SEND:
        if (doc)
            doc->CommandSend();
        break;
    // No menu item carries this id; it comes in as a message and marks the active document as
    // changed.
    case am::CMD_DATA_CHANGED:
        if (doc)
            doc->DataChanged();
        break;
    case am::CMD_FILE_CLOSE:
        // The frame's close event passes through eventFilter, which is where the document learns
        // of it and fires OnClose.
        if (doc && doc->Frame())
            doc->Frame()->close();
        break;
    default:
        break;
    }
}

// Returns 0 for handled and unknown messages alike; only the print message gives 1, when the
// picture was saved.
std::int64_t MainFrame::WindowMessage(std::uint32_t msg, std::uint64_t wparam, std::int64_t) {
    if (msg == am::kWmCommand) {
        // The command id is the low 16 bits of wParam: 0x1E101 gives 0xE101.
        Command(int(wparam & 0xFFFF));
        return 0;
    }
    if (msg == kWmEnable) {
        // A dialog owned by the editor window is modal: the window takes no
        // input while it shows.
        setEnabled(wparam != 0);
        return 0;
    }
    // The low four bits of a system command are used internally by Windows, so they are masked off
    // before comparing: 0xF122 still counts as restore.
    if (msg == kWmSysCommand && (wparam & 0xFFF0) == kScRestore) {
        // showNormal brings a minimised window back; raise and activateWindow then put it in front
        // and ask for the focus.
        showNormal();
        raise();
        activateWindow();
        return 0;
    }
    if (msg == kWmPrint)
        return SaveGrab() ? 1 : 0;
    return 0;
}

void MainFrame::closeEvent(QCloseEvent* event) {
    // Accepted before anyone is told, so no answer from a sink can keep the window open.
    event->accept();
    app_->CloseByUser();
}

void MainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
}

} // namespace orvl::pixeditor
