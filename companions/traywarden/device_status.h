// Device status of the status monitor: reading the device object, the
// problems and activities, starting the job watchers, and the status lines.
#pragma once

#include "traywarden/device_access.h"
#include "traywarden/job_watch.h"
#include "traywarden/monitor_state.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvl::traywarden {

// What the device status needs of the main window.
class MonitorHost {
public:
    virtual ~MonitorHost() = default;
    virtual void start_tool_box() = 0;        // `StartToolBox`
    virtual void show_hardware_warning() = 0; // string 81
    virtual bool timer_running(int id) = 0;
    virtual void start_timer(int id, int ms) = 0;
    virtual void stop_timer(int id) = 0;
    virtual bool device_events_registered() = 0;
    virtual void register_device_events(uint32_t device) = 0;
    virtual void unregister_device_events() = 0;
    virtual void find_device() = 0;       // `FindDevice`
    virtual void close_device_info() = 0; // the Device Information dialog
    virtual void repaint() = 0;
    // Any thread: have ComposeStatusLines and a repaint run on the UI thread.
    virtual void post_recompose() = 0;
};

struct DeviceSettings {
    bool printing_only = false;
    int max_failed_connects = 15;
};

class DeviceStatus final : public WatchSink {
public:
    DeviceStatus(DeviceAccess& access, MonitorHost& host, DeviceSettings settings);
    ~DeviceStatus() override;

    void set_device(uint32_t id);
    uint32_t device() const { return device_; }
    bool device_known() const { return device_known_; }
    void forget_device() { device_known_ = false; }
    uint32_t device_type() const { return device_type_; }
    const std::string& device_name() const { return device_name_; }
    const std::array<uint32_t, 4>& interface_info() const { return interface_info_; }

    // UI thread.
    void RefreshDevice();
    void RefreshStatus();
    void PollDeviceStatus();
    void ReadDeviceProblems();
    void ComposeStatusLines();
    void CountFailedConnect(); // timer 5
    void SetNewFax(bool on);
    void SetNotConnected(bool on);

    // Reconnect (command 40011) is offered: wrong device or problem 27.
    bool reconnect_enabled() const;
    MonitorState snapshot() const;
    // The force-reload flag of the tray icon: its value, then cleared.
    bool TakeForceReload();
    uint32_t watched_job(Family family) const { return watchers_.current(family); }
    int failed_connects() const { return failed_connects_; }
    void StopWatchers(int64_t wait_ms = 30000) { watchers_.stop_all(wait_ms); }

    // WatchSink (watcher threads).
    void watch_update(Family family, const WatchUpdate& update) override;
    void watch_record(const DeviceStatusRecord& record) override;

private:
    void set_kind(Family family, uint32_t kind); // lock held
    void warn(int problem);                      // lock held
    void show_problem(int problem);              // lock held
    void start_watch(Family family, uint32_t kind, uint32_t id_attr);

    DeviceAccess& access_;
    MonitorHost& host_;
    DeviceSettings settings_;
    JobWatchers watchers_;

    mutable std::mutex mu_;
    MonitorState st_;
    std::array<int, 3> family_problem_{kNoProblem, kNoProblem, kNoProblem};

    uint32_t device_ = 0;
    bool device_known_ = false;
    uint32_t device_type_ = 0;
    std::string device_name_;
    std::array<uint32_t, 4> interface_info_{};
    bool unavailable_warned_ = false;
    int failed_connects_ = 0;
};

} // namespace orvl::traywarden
