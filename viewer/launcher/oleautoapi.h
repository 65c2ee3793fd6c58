// IsrViewerOLeAutoAPI and IsrViewerOLeDocAPI: the launcher's drivers of the
// editor's application object and of one of its document objects, each with
// its event sink. Every method answers false on an automation failure (the
// editor gone, an error answer, no answer in time); callers turn that into 17.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace orvl::launcher {
class CEventNotifySinkApp;
class CEventNotifySinkDoc;
} // namespace orvl::launcher

class IsrViewerLauncher;
class IsrViewDocLaunch;

class IsrViewerOLeAutoAPI {
public:
    // Starts an editor process from the ProgID and connects the application
    // sink; null when the editor did not come up or the sink did not connect.
    static std::unique_ptr<IsrViewerOLeAutoAPI> Create(IsrViewerLauncher* owner);
    virtual ~IsrViewerOLeAutoAPI();
    IsrViewerOLeAutoAPI(const IsrViewerOLeAutoAPI&) = delete;
    IsrViewerOLeAutoAPI& operator=(const IsrViewerOLeAutoAPI&) = delete;

    // Application events, answering the BOOL the editor gets.
    virtual int OnNew();
    virtual int OnOpen();
    virtual int OnSaveAll();
    virtual int OnImport();
    virtual int OnAbout();
    virtual void OnClose();
    virtual int OnSend();

    bool OpenEx(int32_t mask, int* result);
    bool GetDocID(std::string* text);
    bool Show();
    bool SetTitle(const std::string& title);
    bool GetWnd(uint64_t* window);
    bool ShowAnnotations(int show);
    bool SetHelpFile(const std::string& path);
    bool RegisterShellOpen(int on);
    bool SetWindowPlacement(int32_t command, int* result);
    bool IsIconic(int* result);
    bool PrintOnSetup(uint64_t window);
    // A new document object of the class; its object path in *path.
    bool CreateObject(const QString& class_id, QString* path);

    // Leaves the connection point and lets the editor go.
    void DisconnectAndRelease();
    const QString& Service() const { return service_; }
    // The editor's process id (0 when unknown).
    int64_t ProcessId() const { return pid_; }

private:
    explicit IsrViewerOLeAutoAPI(IsrViewerLauncher* owner);
    bool Invoke(const char* method, std::initializer_list<QVariant> args, QVariant* reply);
    int Dispatch(int dispid);

    IsrViewerLauncher* owner_;
    std::unique_ptr<orvl::launcher::CEventNotifySinkApp> sink_;
    QString service_;
    int64_t pid_ = 0;
    bool released_ = false;
};

class IsrViewerOLeDocAPI {
public:
    virtual ~IsrViewerOLeDocAPI();
    IsrViewerOLeDocAPI(const IsrViewerOLeDocAPI&) = delete;
    IsrViewerOLeDocAPI& operator=(const IsrViewerOLeDocAPI&) = delete;

    // Makes a document object of the class GetDocID names and advises its
    // sink: 0, -1 when the object can not be made, -2 when the sink does not
    // connect.
    static int CreateDocumentDispatch(IsrViewerOLeAutoAPI& app, IsrViewDocLaunch* owner,
                                      std::unique_ptr<IsrViewerOLeDocAPI>* out);

    virtual void OnDataChange();
    virtual void OnViewChange(int changed);
    virtual int OnSave();
    virtual int OnSaveAs();
    virtual int OnExport();
    virtual int OnSend();
    virtual void OnClose();
    virtual void OnPrintPage(int16_t page);

    bool Open(const std::string& path, int* result);
    bool OpenEx(const std::string& path, int32_t options, int* result);
    bool ShowWindow();
    bool HideWindow();
    bool ShowPage(int32_t page, int* result);
    bool Mark(int32_t page, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t flag);
    bool PrintAll(int annotations, int16_t from, int16_t to, int direct, const std::string& device,
                  const std::string& driver, const std::string& port, int16_t copies);
    bool MoveViewWindow(int16_t x, int16_t y, int16_t width, int16_t height, int repaint);
    bool SetTitle(const std::string& title);
    bool Save(int* result);
    bool SetBKColor(int32_t colour);
    bool MergeAllAnnotations(int merge);
    bool ImageSize(int32_t width, int32_t height, int32_t x_res, int32_t y_res, int keep,
                   int* result);
    bool SetModifiedFlag(int modified);
    bool PrintOn(uint64_t window, int annotations);
    bool PrintOnSetup(uint64_t window);
    bool ResetCommandQueue();
    bool MergeAllAnnotationsAndSave(int merge);

    void DisconnectAndRelease();
    bool SinkConnected() const;
    // The object path of this document's event sink.
    QString SinkPath() const;
    const std::string& LastPath() const { return path_; }

private:
    IsrViewerOLeDocAPI(IsrViewDocLaunch* owner, QString service, QString object_path);
    bool Invoke(const char* method, std::initializer_list<QVariant> args, QVariant* reply);
    int Dispatch(int dispid, int argument);

    IsrViewDocLaunch* owner_;
    std::unique_ptr<orvl::launcher::CEventNotifySinkDoc> sink_;
    QString service_;
    QString object_path_;
    std::string path_;
    bool released_ = false;
};
