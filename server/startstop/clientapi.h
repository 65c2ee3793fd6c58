// What startstop asks of the client API (opening a session on a server,
// the server object's shut-down state and login records, the first users of
// a new database) and of the user (the question before a shut-down and the
// wait message). The host program hands in an implementation; without one,
// CreateDB has nothing to prepare and CheckServer asks nobody.
#pragma once

#include <stdint.h>

#include <string>

namespace orvl::startstop {

class ClientApi {
public:
    virtual ~ClientApi() = default;

    // Starts and stops the client API of the process.
    virtual bool Initialize() = 0;
    virtual bool Shutdown() = 0;
    // Logs in to the named server with an empty user name as a local login.
    virtual bool LocalLogin(const std::string& server) = 0;
    virtual bool Logout() = 0;
    // Whether the root holds user objects; false also when the set of users
    // could not be built.
    virtual bool RootHasUsers() = 0;
    // Creates the initial users and folders.
    virtual bool InitializeDB() = 0;

    // Around a series of the calls below: a session with the server that
    // lasts the series (while a shut-down is asked for, the server takes no
    // new logins). CloseServer only after an OpenServer that succeeded.
    virtual bool OpenServer() { return true; }
    virtual void CloseServer() {}
    // The server object's shut-down state (6008).
    virtual bool GetShutDownState(uint16_t* state) = 0;
    virtual bool SetShutDownState(uint16_t state) = 0;
    // Number of login records on the server object (6004); false when the
    // set could not be built.
    virtual bool CountLogins(uint32_t* count) = 0;

    // A warning box with Yes and No: SS_IDYES or SS_IDNO.
    virtual int AskYesNo(const std::string& text, const std::string& caption) = 0;
    virtual void ShowWait(const std::string& text) = 0;
    virtual void CloseWait() = 0;
};

// Installs the implementation used from now on (null: none).
void SetClientApi(ClientApi* api);

// The base name read by the last StartServer.
std::string BaseName();

} // namespace orvl::startstop
