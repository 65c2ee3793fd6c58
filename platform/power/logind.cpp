// The power source over logind: the manager's PrepareForSleep and
// PrepareForShutdown signals on the system bus, and its sleep inhibitor.
#include "power/power.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace orvl::power {

namespace {

// Turns logind's bus signals into Event callbacks on a thread of its own, and holds a sleep
// inhibitor as an open file descriptor. start() opens a connection, subscribes and launches run(),
// which pumps that connection so that on_signal() fires on the thread; stop() sets a flag and
// joins. inhibit_sleep() works over a second connection and does not need start(). The loop
// releases mu_ before it dispatches, so a callback may call inhibit_sleep() or status(), but not
// stop(), since a thread cannot join itself.
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

class LogindSource final : public PowerSource {
public:
    ~LogindSource() override {
        // The thread must be gone and the slot dropped before bus_ is closed, because run() uses
        // bus_ without the lock.
        stop();
        inhibit_sleep(false);
        if (bus_)
            sd_bus_flush_close_unref(bus_);
        if (call_bus_)
            sd_bus_flush_close_unref(call_bus_);
    }

    bool start(std::function<void(Event)> on_event) override {
        std::lock_guard<std::mutex> g(mu_);
        // A thread not yet joined counts as started: the answer is true and the new on_event is
        // dropped.
        if (thread_.joinable())
            return true;
        if (!open_bus(&bus_))
            return false;
        // Set before the thread exists, so on_signal() can read it without mu_.
        on_event_ = std::move(on_event);
        const char* match = "type='signal',sender='org.freedesktop.login1',"
                            "interface='org.freedesktop.login1.Manager'";
        if (int r = sd_bus_add_match(bus_, &slot_, match, &LogindSource::on_signal, this); r < 0) {
            status_ = std::string("no logind signals: ") + std::strerror(-r);
            return false;
        }
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
        status_ = "logind";
        return true;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> g(mu_);
            stopping_ = true;
        }
        // Joined without mu_: run() takes it to read stopping_, so holding it here would deadlock.
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> g(mu_);
        // The unref returns null, which clears slot_ and ends the subscription; bus_ stays open
        // for a later start().
        if (slot_)
            slot_ = sd_bus_slot_unref(slot_);
    }

    bool inhibit_sleep(bool on) override {
        std::lock_guard<std::mutex> g(mu_);
        // Closing the descriptor is what releases the lock in logind; no bus call is needed.
        if (!on) {
            if (inhibit_fd_ >= 0)
                ::close(inhibit_fd_);
            inhibit_fd_ = -1;
            return true;
        }
        if (inhibit_fd_ >= 0)
            return true;
        // A connection of its own: the signal thread waits on the other.
        if (!open_bus(&call_bus_))
            return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(call_bus_, kService, kPath, kManager, "Inhibit", &error, &reply,
                                   "ssss", "sleep", "Orvella", "a device job is running", "block");
        int fd = -1;
        if (r >= 0)
            r = sd_bus_message_read(reply, "h", &fd);
        // The reply owns fd and closes it when freed, so a duplicate is kept. Close-on-exec stops
        // a child program from holding the lock on.
        if (r >= 0)
            inhibit_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        else
            status_ = std::string("no sleep inhibitor: ") +
                      (error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return inhibit_fd_ >= 0;
    }

    std::string status() const override {
        std::lock_guard<std::mutex> g(mu_);
        return status_;
    }

private:
    // Under mu_.
    bool open_bus(sd_bus** bus) {
        if (*bus)
            return true;
        if (int r = sd_bus_open_system(bus); r < 0) {
            *bus = nullptr;
            status_ = std::string("no system bus: ") + std::strerror(-r);
            return false;
        }
        return true;
    }

    static int on_signal(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<LogindSource*>(data);
        int flag = 0;
        if (sd_bus_message_is_signal(m, kManager, "PrepareForSleep")) {
            if (sd_bus_message_read(m, "b", &flag) >= 0 && self->on_event_)
                self->on_event_(flag ? Event::Suspend : Event::Resume);
        } else if (sd_bus_message_is_signal(m, kManager, "PrepareForShutdown")) {
            // A false flag means the shutdown was called off, which gives no event.
            if (sd_bus_message_read(m, "b", &flag) >= 0 && flag && self->on_event_)
                self->on_event_(Event::Shutdown);
        }
        return 0;
    }

    void run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mu_);
                if (stopping_)
                    return;
            }
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0)
                return;
            // A positive r means a message was handled, so the loop goes round at once and drains
            // a backlog; it waits only when idle.
            if (r == 0)
                sd_bus_wait(bus_, 200000); // 200 ms, so a stop is seen soon
        }
    }

    mutable std::mutex mu_;
    sd_bus* bus_ = nullptr;      // signals, used by the signal thread
    sd_bus* call_bus_ = nullptr; // the inhibitor's calls
    sd_bus_slot* slot_ = nullptr;
    std::function<void(Event)> on_event_;
    std::thread thread_;
    bool stopping_ = false;
    int inhibit_fd_ = -1;
    std::string status_ = "not started";
};

} // namespace

std::unique_ptr<PowerSource> make_logind_source() {
    return std::make_unique<LogindSource>();
}

} // namespace orvl::power
