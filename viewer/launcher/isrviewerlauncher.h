// IsrViewerLauncher: one running editor and the documents launched in it.
// Starts the editor on demand, replaces it when it went away, tells it the
// features of the viewer kind and turns its application events into
// VIEWER_EVENTs for the caller's policy. All calls belong to the thread that
// made the launcher (a Qt event loop thread).
#pragma once

#include "isrdefs/isrdefs.h"
#include "launcher/isrlaunchdefs.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class IsrViewerOLeAutoAPI;

class IsrViewerLauncher {
public:
    enum ISR_LN_MEM_MINIMAL_KB_REQ : uint32_t {
        ISR_LN_MEM_200KB = 200,
        ISR_LN_MEM_1000KB = 1000,
        ISR_LN_MEM_1500KB = 1500,
        ISR_LN_MEM_2000KB = 2000,
    };

    static void Create(IsrViewerLauncher** out, IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type,
                       const char* title, const char* help_file, IsrViewEventHandlingPolicy* policy,
                       long max_documents);
    static void Release(IsrViewerLauncher** launcher);
    // The thread whose automation message filter the dialog guards adjust;
    // there is no such filter on the session bus, so only the counters stay.
    static void SetAutoWinThread(void* thread);
    // 1 when the temporary folder has more than the count of kilobytes free
    // (or its room can not be told), else 0.
    static int InsureAvailableMemory(ISR_LN_MEM_MINIMAL_KB_REQ kb);
    static int InsureAvailableMemory(unsigned long kb);
    // The dialog guards' nesting counters (kept as counters: there are no
    // busy or not-responding dialogs to switch off here).
    static int NotRespondingGuardDepth();
    static int BusyDialogGuardDepth();

    IsrViewerLauncher(IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type, const char* title,
                      const char* help_file, IsrViewEventHandlingPolicy* policy,
                      long max_documents);
    virtual ~IsrViewerLauncher();
    IsrViewerLauncher(const IsrViewerLauncher&) = delete;
    IsrViewerLauncher& operator=(const IsrViewerLauncher&) = delete;

    virtual void OnEditorCreated();
    virtual void OnUnhandledAppEvent(IsrLaunchDefs::VIEWER_EVENT event);

    IsrLaunchDefs::LAUNCHED_VIEWER_TYPE GetViewerType() const { return type_; }
    const char* GetViewerTitle() const { return title_.empty() ? nullptr : title_.c_str(); }
    int TerminatedByUser() const { return terminated_by_user_; }

    IsrDefs::ISTAT AddNew(IsrViewDocLaunch** doc, IsrLaunchDefs::LAUNCHED_DOC_TYPE type,
                          int bring_to_front, unsigned long* launch_id, int print_only);
    IsrDefs::ISTAT Close(IsrViewDocLaunch* doc, int defer_delete);
    IsrDefs::ISTAT Close(unsigned long launch_id, int defer_delete);
    IsrDefs::ISTAT CloseAll(int defer_delete);
    IsrDefs::ISTAT Empty();
    IsrDefs::ISTAT GetNumofDocuments(long* count) const;
    IsrDefs::ISTAT GetByDocId(long doc_id, IsrViewDocLaunch** doc, int include_print_only);
    IsrDefs::ISTAT GetByLaunchId(unsigned long launch_id, IsrViewDocLaunch** doc);
    // The editor's main window as a message-bus handle.
    IsrDefs::ISTAT GetViewerWnd(uint64_t* window, int ensure_displayed);
    IsrDefs::ISTAT InsureViewerIsDisplayed();
    IsrDefs::ISTAT ShowAnnotations(int show);
    IsrDefs::ISTAT PrintSetup(uint64_t owner);
    IsrDefs::ISTAT TerminateViewer();

    // The application sink's events (IsrViewerOLeAutoAPI calls it).
    void DispatchAppEvent(IsrLaunchDefs::VIEWER_EVENT event);
    // The connected editor's driver, or null.
    IsrViewerOLeAutoAPI* Editor() const { return app_.get(); }

private:
    IsrDefs::ISTAT EnsureEditorRunning();
    void DisconnectEditor();
    void DeleteClosedDocuments();
    IsrDefs::ISTAT BringToFront();
    std::unique_ptr<IsrViewDocLaunch> Unlink(IsrViewDocLaunch* doc);

    IsrViewEventHandlingPolicy* policy_;
    int terminated_by_user_ = 0;
    std::string help_file_;
    IsrLaunchDefs::LAUNCHED_VIEWER_TYPE type_;
    int bus_initialised_ = 0; // stands where OLE was initialised
    std::string title_;
    std::unique_ptr<IsrViewerOLeAutoAPI> app_;
    int editor_lost_ = 0;
    long max_documents_;
    std::list<std::unique_ptr<IsrViewDocLaunch>> documents_;
    std::list<std::unique_ptr<IsrViewDocLaunch>> closed_;
};
