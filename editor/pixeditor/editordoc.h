// One document object of the editor (/Doc/n): its frame in the main window,
// the compound document it opened, its methods and its events.
#pragma once

#include "eventsource.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>

#include <map>
#include <string>
#include <vector>

class QMdiSubWindow;

namespace orvl::pixeditor {

class MainFrame;
class PageView;

// Open comes first: it creates the frame and page view that most other methods work on, and they
// do nothing or return false without them. The objects on the bus call the slots; the main window
// calls the Command methods, DataChanged and FrameClosed.
class EditorDoc : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvella.PelionEditor.Doc")
public:
    EditorDoc(MainFrame* frame, int number);
    ~EditorDoc() override;

    QString ObjectPath() const;
    EventSource& Events() { return events_; }
    // Null until a document has been opened; looked up from the frame at each call.
    PageView* View() const;
    QMdiSubWindow* Frame() const { return window_; }
    const std::string& Path() const { return path_; }
    int PageCount() const { return pages_; }
    bool Modified() const { return modified_; }
    void SetShowAnnotations(bool show);

    // User commands of this document's frame.
    void CommandSave();
    void CommandSaveAs();
    void CommandExport();
    void CommandSend();
    void DataChanged();
    // The frame was closed by the user or the editor ends.
    void FrameClosed();

public Q_SLOTS:
    bool Open(const QString& path);
    bool OpenEx(const QString& path, int options);
    void ShowWindow();
    void HideWindow();
    bool ShowPage(int page);
    void Mark(int page, int left, int top, int right, int bottom, int flag);
    void PrintAll(bool annotations, short from, short to, bool direct, const QString& device,
                  const QString& driver, const QString& port, short copies);
    void MoveViewWindow(short x, short y, short width, short height, bool repaint);
    void SetTitle(const QString& title);
    bool Save();
    void SetBKColor(int colour);
    void MergeAllAnnotations(bool merge);
    bool ImageSize(int width, int height, int x_res, int y_res, bool keep_aspect);
    void SetModifiedFlag(bool modified);
    void PrintOn(qlonglong window, bool annotations);
    void PrintOnSetup(qlonglong window);
    void ResetCommandQueue();
    void MergeAllAnnotationsAndSave(bool merge);
    uint Advise(const QString& interface_id, const QDBusObjectPath& sink);
    void Unadvise(uint cookie);
    void Release();

private:
    // Corners of one hit on a page, with only the low four bits of the caller's flag.
    struct HitMark {
        int left, top, right, bottom, flag;
    };
    void ApplyMarks();
    void RunPrint(bool annotations, int from, int to, QString device, int copies);

    // Not owned; it is used without a null test, so it must outlive the document's calls.
    MainFrame* main_;
    int number_;
    EventSource events_;
    // Turns null by itself when Qt deletes the frame, which is why methods test it before use.
    QPointer<QMdiSubWindow> window_;
    std::string path_;
    int options_ = 0;
    // Stays 0 until Open succeeds, so the range checks in ShowPage and Mark refuse every page
    // before that.
    int pages_ = 0;
    bool modified_ = false;
    // Set by the user's close or by Release, whichever comes first, and never cleared; it limits
    // OnClose to one firing.
    bool closed_ = false;
    bool merged_ = false; // MergeAllAnnotations: shown pages are merged
    // Hits by page, counted from 0, kept for pages not shown as well; emptied by a successful
    // Open.
    std::map<int, std::vector<HitMark>> marks_;
};

} // namespace orvl::pixeditor
