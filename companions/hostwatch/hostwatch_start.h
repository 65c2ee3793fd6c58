// The start and end of hostwatch: the server list and the title, one copy
// per server, the splash, the login, the Server object and its events.
#pragma once

#include "hostwatch/hostwatch_window.h"

#include <memory>
#include <string>

struct NuLoginHandle;

namespace orvl::hostwatch {

// What the start holds for the end.
struct HostwatchSession {
    OBJ_CONN_HANDLE c = nullptr;
    ObjectHandle server = 0;
    uint32_t registration = 0;
    NuLoginHandle* login = nullptr;
    uint32_t user = 0;
    bool admin = false;
    std::string title;
};

// Message 7007: a second start asks the running copy to show itself.
constexpr uint32_t kMsgShowYourself = 7007;

// Runs the start. The window, shown and found on the message bus by its
// title; null when the program ends: a copy for the same server was raised,
// or the start failed (its message told through `prompts`).
std::unique_ptr<HostwatchWindow> StartHostwatch(HostwatchSession* s, HostPrompts prompts = {});

// The end: unregisters the event, closes the Server object, logs out.
void EndHostwatch(HostwatchSession* s);

} // namespace orvl::hostwatch
