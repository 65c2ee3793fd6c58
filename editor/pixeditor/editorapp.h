// The editor's application object (/App): the main window, the document
// objects it makes, its events, and the end of the program when its creator
// leaves the bus or lets it go.
#pragma once

#include "eventsource.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>

#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace orvl::pixeditor {

class EditorDoc;
class MainFrame;

class EditorApp : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.PelionEditor.App")
public:
    EditorApp();
    ~EditorApp() override;

    // Serves /App under the bus name; ends the program when `creator`
    // leaves the bus. False when the bus refuses the name.
    bool Serve(const QString& bus_name, const QString& creator);
    MainFrame* Frame() const { return frame_.get(); }
    EventSource& Events() { return events_; }
    int FeatureMask() const { return mask_; }
    bool AnnotationsShown() const { return annotations_; }
    void ForgetDocument(EditorDoc* doc);
    // The user closed the editor: every document's OnClose, then the
    // application's, then the program ends.
    void CloseByUser();

public Q_SLOTS:
    bool OpenEx(int mask);
    QString GetDocID();
    void Show();
    void SetTitle(const QString& title);
    qlonglong GetWnd();
    void ShowAnnotations(bool show);
    void SetHelpFile(const QString& path);
    void RegisterShellOpen(bool on);
    bool SetWindowPlacement(int show_command);
    bool IsIconic();
    void PrintOnSetup(qlonglong window);
    QDBusObjectPath CreateObject(const QString& class_id);
    uint Advise(const QString& interface_id, const QDBusObjectPath& sink);
    void Unadvise(uint cookie);
    void Release();

private:
    void CreatorLeft(const QString& service);

    std::unique_ptr<MainFrame> frame_;
    EventSource events_;
    std::map<int, EditorDoc*> docs_; // owned through QObject parenting
    int next_doc_ = 0;
    int mask_ = 0;
    bool annotations_ = true;
    bool shell_open_ = true;
    QString help_file_;
    QString creator_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool closing_ = false;
};

} // namespace orvl::pixeditor
