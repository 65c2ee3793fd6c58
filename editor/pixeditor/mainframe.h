// The editor's main window: one frame per document in a workspace, the
// File and Help menus, the Annotate tool bar, and the window's message-bus
// handle (commands arrive as WM_COMMAND, restore as WM_SYSCOMMAND).
#pragma once

#include "msgbus/msgbus.h"

#include <QMainWindow>

#include <cstdint>

class QMdiArea;
class QMdiSubWindow;

namespace orvl::pixeditor {

class EditorApp;
class EditorDoc;

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit MainFrame(EditorApp* app);
    ~MainFrame() override;

    QMdiArea* Area() const { return area_; }
    msgbus::WindowHandle Handle() const { return handle_; }
    // Puts a document's frame into the workspace.
    QMdiSubWindow* AddFrame(QWidget* content, EditorDoc* doc);
    void ForgetDocument(EditorDoc* doc);
    // A message to the user (kept as the last notice when nobody can see it).
    void Notice(const QString& text);
    QString LastNotice() const { return notice_; }
    // Applies the feature mask to the menus and tool bars.
    void ApplyFeatureMask(int mask);
    // Writes what the window shows as a PNG in the instance's log folder.
    bool SaveGrab();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t WindowMessage(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    void Command(int id);
    EditorDoc* ActiveDocument() const;
    void BuildMenus();
    void BuildAnnotateBar();

    EditorApp* app_;
    QMdiArea* area_;
    msgbus::WindowHandle handle_ = 0;
    QString notice_;
    QAction* new_ = nullptr;
    QAction* open_ = nullptr;
    QAction* print_setup_ = nullptr;
    QMenu* recent_ = nullptr;
};

} // namespace orvl::pixeditor
