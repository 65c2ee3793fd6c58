// The client API of a process that hosts the server or talks to it: the
// first database through dsa and dsalogin's NuInitializeDB, the server
// object's shut-down state and login records, and the question and wait
// message as Qt boxes when the process has a user interface.
#pragma once

#include "startstop/clientapi.h"

#include <string>

class QDialog;

namespace orvl::startstop {

class DsaClientApi : public ClientApi {
public:
    bool Initialize() override;
    bool Shutdown() override;
    // An empty name is this machine's own server: CreateDB runs where the
    // server starts.
    bool LocalLogin(const std::string& server) override;
    bool Logout() override;
    bool RootHasUsers() override;
    bool InitializeDB() override;

    // A local login (sharing the process's connection when it has one) kept
    // until CloseServer.
    bool OpenServer() override;
    void CloseServer() override;
    // Outside OpenServer and CloseServer these log in for the call alone.
    bool GetShutDownState(uint16_t* state) override;
    bool SetShutDownState(uint16_t state) override;
    bool CountLogins(uint32_t* count) override;

    // Without a user interface in the process nobody can confirm: No.
    int AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowWait(const std::string& text) override;
    void CloseWait() override;

private:
    template <class F> bool logged_in(F call);
    QDialog* wait_ = nullptr;
    int open_ = 0;
};

// The process's one instance.
DsaClientApi& TheDsaClientApi();

} // namespace orvl::startstop
