// CManagerApp: the desktop manager's application state and start-up. One
// copy per desktop; logs in, takes administration mode when the user may
// and nobody else holds it, registers the main frame for the server's error
// and event messages, and answers the application commands.
#pragma once

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace orvl::hubview {

class CMainFrame;
class CFolderView;
class CManagerView;
class SingleInstance;

class CManagerApp {
public:
    CManagerApp();
    ~CManagerApp();
    CManagerApp(const CManagerApp&) = delete;
    CManagerApp& operator=(const CManagerApp&) = delete;

    // Start-up: 1 to run the event loop, 0 to end the program.
    int InitInstance();
    // Releases the single-instance lock.
    int ExitInstance();

    // Operations the panes call.
    void SetFolderView(CFolderView* view);
    void RefreshDocuments();
    void UpdateTitle();
    int Hook(std::intptr_t) { return 0; }
    int SetFolderEvents(int unregister, std::uint32_t folder_id, int notify_first);

    // The text of a client API status in a message box with the error icon.
    void ShowClientError(DsaResult code);

    // Application commands.
    void OnAppAbout();
    void OnFilePrintSetup();
    void OnFaxSetup();
    void OnSystemSetup();

    // The main frame once start-up made it (owned by the application).
    CMainFrame* mainFrame() const { return m_frame; }
    // Destroys the main frame (its destruction gives the login back).
    void destroyFrame();

    std::uint32_t m_userId = 0;
    NuLoginHandle* m_login = nullptr;
    DsaUserRecord m_user{};
    bool m_mayAdminister = false;
    bool m_adminMode = false;
    DsaPermission* m_adminPermission = nullptr;
    bool m_connectionLostShown = false;
    bool m_trashNotEmpty = false;
    std::uint32_t m_folderId = 0;
    std::uint32_t m_trashId = 0;
    QString m_folderName;
    int m_folderType = 2;
    QString m_serverName;
    CManagerView* m_managerView = nullptr;
    CFolderView* m_folderView = nullptr;
    int m_viewType = 2;
    bool m_indexingEnabled = false;
    DsaEventRegistration* m_serverEvents = nullptr;
    bool m_serverShuttingDown = false;
    QString m_folderFormat;
    QString m_documentFormat;
    QString m_monitorTitle, m_faxManagerTitle, m_monitorPath, m_faxManagerPath;

private:
    int fail(int string_id);

    std::unique_ptr<SingleInstance> m_instanceMutex;
    CMainFrame* m_frame = nullptr;
};

// The process's application object (null before one was made).
CManagerApp* theApp();

// Runs the desktop manager: QApplication made by the caller. The exit code.
int HubviewRun();

namespace testhooks {
// Called with the step number at start-up steps 2 (lock taken), 3 (splash
// shown), 9 (logged in), 14 (main frame made) and 18 (running).
void on_step(std::function<void(int)> hook);
} // namespace testhooks

} // namespace orvl::hubview
