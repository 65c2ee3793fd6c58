// IsrViewDocLaunch: one document shown, printed or burnt in the launcher's
// editor. The document is copied page by page into a temporary compound
// document that the editor opens; long documents get their later pages from
// a page worker thread while the first ones are already shown. Saves go
// back through a save target with IsrQCDHostSaver.
#pragma once

#include "isrdefs/isrdefs.h"
#include "launcher/isrlaunchdefs.h"
#include "osglue/syssync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IsrHostDocHandle;
class IsrHostDocModify;
class IsrQCDCreator;
class IsrViewMarking;
class IsrViewerOLeAutoAPI;
class IsrViewerOLeDocAPI;

class IsrViewDocLaunch {
public:
    using LaunchCallback = void (*)(IsrViewDocLaunch* doc, void* data);

    IsrViewDocLaunch(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, IsrViewerOLeAutoAPI* app,
                     IsrViewerLauncher* launcher, IsrViewEventHandlingPolicy* policy,
                     int print_only);
    virtual ~IsrViewDocLaunch();
    IsrViewDocLaunch(const IsrViewDocLaunch&) = delete;
    IsrViewDocLaunch& operator=(const IsrViewDocLaunch&) = delete;

    IsrDefs::ISTAT Launch(IsrLaunchDefs::SYNCH_MODE mode, IsrHostDocHandle* handle,
                          IsrHostDocModify* target, long page, LaunchCallback callback, void* data,
                          int keep_completion_time, int show);
    IsrDefs::ISTAT Launch(IsrLaunchDefs::SYNCH_MODE mode, IsrHostDocHandle* handle, long page,
                          LaunchCallback callback, void* data, int show);

    IsrDefs::ISTAT Show(int show);
    IsrDefs::ISTAT ShowPage(long page);
    IsrDefs::ISTAT Refresh(long page);
    IsrDefs::ISTAT MoveViewWindow(int x, int y, int width, int height, int repaint);
    IsrDefs::ISTAT ResetCommandQueue();
    IsrDefs::ISTAT SetDocSizes(long width, long height, long x_res, long y_res, int keep);
    IsrDefs::ISTAT Mark(const IsrViewMarking* marking, int clear_pages, long first_page,
                        long* last_complete_page, long* not_ready);
    IsrDefs::ISTAT BurnInAnnotations();
    IsrDefs::ISTAT BurnInAnnotations(IsrHostDocHandle* handle, IsrHostDocModify* target);
    IsrDefs::ISTAT Print(int annotations, uint64_t owner);
    IsrDefs::ISTAT Print(int annotations, int first, int last, int copies, int direct,
                         const char* device, const char* driver, const char* port);
    IsrDefs::ISTAT Print(IsrHostDocHandle* handle, int annotations, uint64_t owner);
    IsrDefs::ISTAT Print(IsrHostDocHandle* handle, int annotations, int first, int last, int copies,
                         int direct, const char* device, const char* driver, const char* port);
    IsrDefs::ISTAT PrintSetup(uint64_t owner);
    IsrDefs::ISTAT CanSaveDoc(int save_as, int* can_save);
    IsrDefs::ISTAT ViewerSaveToQCD();
    IsrDefs::ISTAT SaveDocToApp(IsrLaunchDefs::VIEWER_EVENT event);
    IsrDefs::ISTAT CloseDoc();
    IsrDefs::ISTAT GetLaunchedDocId(long* id);

    // An editor event of this document (the document sink calls it):
    // answers the BOOL the editor gets.
    int OnEditorDocEvent(int dispid, int argument);

    // State the launcher and callers look at.
    void MarkClosed() { closed_ = 1; }
    int IsClosed() const { return closed_; }
    int IsPrintOnly() const { return print_only_; }
    long LastPrintedPage() const { return last_printed_page_; }
    long PagesReady() const { return pages_ready_.load(); }
    long TotalPages() const { return total_pages_.load(); }
    long CurrentPage() const { return current_page_; }
    const std::string& TempPath() const { return temp_path_; }
    // True while a page worker may still run.
    bool HasPageWorker() const { return worker_token_ != nullptr; }
    // A cancel of the page worker has been asked for; read from any thread.
    bool PageWorkerCancelled() const { return cancel_.load() != 0; }
    IsrViewerOLeDocAPI* EditorDocument() const { return editor_doc_.get(); }
    // Stops the page worker between pages and waits for it to end.
    void CancelPageWorker();

protected:
    virtual IsrDefs::ISTAT MakeTempDocPath(std::string* path, long doc_id);
    virtual IsrDefs::ISTAT PrepareWholeDocument(std::string* path, IsrHostDocHandle* handle);
    virtual IsrDefs::ISTAT PrepareFirstPages(std::string* path, IsrHostDocHandle* handle,
                                             long last_page);
    virtual IsrDefs::ISTAT CompletePages(const std::string& path, IsrHostDocHandle* handle);

    // The temporary document name with the prefix ("tmpV", forms "tmpF").
    IsrDefs::ISTAT MakeTempDocPathWith(const char* prefix, std::string* path, long doc_id);
    void DeleteTempDocument();
    void SetCompletionTime(int32_t t) { completion_time_ = t; }

    IsrLaunchDefs::LAUNCHED_VIEWER_TYPE viewer_type_;

private:
    friend struct PageWorkerBlock;
    static int PageWorker(void* block);
    IsrDefs::ISTAT LaunchCore(bool with_target, int open_mode, IsrLaunchDefs::SYNCH_MODE mode,
                              IsrHostDocHandle* handle, long page, LaunchCallback callback,
                              void* data);
    IsrDefs::ISTAT ConnectEditorDocument();
    IsrDefs::ISTAT ReportDocEvent(IsrLaunchDefs::VIEWER_EVENT event);
    IsrDefs::ISTAT SaveToTarget(IsrLaunchDefs::VIEWER_EVENT event);
    IsrDefs::ISTAT PrintCall(int annotations, int first, int last, int copies, int direct,
                             const char* device, const char* driver, const char* port);
    void ReleaseEditorDocument();
    int32_t OpenOptions(bool with_target) const;

    IsrLaunchDefs::SYNCH_MODE synch_mode_ = IsrLaunchDefs::SM_SYNCH;
    std::atomic<long> pages_ready_{0};
    std::atomic<long> total_pages_{0};
    int owns_linked_files_ = 1;
    int closed_ = 0;
    int print_only_ = 0;
    long last_printed_page_ = 0;
    std::unique_ptr<IsrQCDCreator> creator_;
    IsrViewEventHandlingPolicy* policy_;
    IsrViewerLauncher* launcher_;
    std::atomic<int32_t> completion_time_{0};
    long current_page_ = -1;
    int32_t random_;
    std::atomic<int> cancel_{0};
    SysSemaphore page_token_ = nullptr;
    SysSemaphore worker_token_ = nullptr;
    std::unique_ptr<IsrHostDocModify> save_target_;
    std::unique_ptr<IsrViewerOLeDocAPI> editor_doc_;
    IsrViewerOLeAutoAPI* app_;
    long launched_doc_id_ = 0;
    long saved_doc_id_ = 0;
    IsrDefs::ISTAT last_save_status_ = IsrDefs::OK_STATUS;
    std::string temp_path_;
};
