// power: the system's power and session events for a program that must not
// be suspended in the middle of its work, with a sleep inhibitor it holds
// while it works. The events come from logind over the system bus
// (make_logind_source); a test gives a source of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvl::power {

enum class Event {
    Suspend,  // the system is about to sleep
    Resume,   // the system has woken up
    Shutdown, // the system is going down (the session ends)
};

class PowerSource {
public:
    virtual ~PowerSource() = default;
    // Starts delivering events (on a thread of the source's own); false when
    // the source cannot (status() says why), and then nothing is delivered.
    virtual bool start(std::function<void(Event)> on_event) = 0;
    // Stops delivering; no call of on_event runs after it returns.
    virtual void stop() = 0;
    // Holds (true) or releases (false) a sleep inhibitor: while it is held
    // the system does not sleep. False when it could not be taken.
    virtual bool inhibit_sleep(bool on) = 0;
    // One line on the source's state ("logind", "no system bus: ...").
    virtual std::string status() const = 0;
};

// Events from logind (org.freedesktop.login1: PrepareForSleep,
// PrepareForShutdown; Inhibit "sleep" in "block" mode). Without a system
// bus or logind, start() answers false and status() says so.
std::unique_ptr<PowerSource> make_logind_source();

} // namespace orvl::power
