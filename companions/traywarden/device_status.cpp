// Reading the device object into the monitor state and composing the lines.
#include "traywarden/device_status.h"

#include "corekit/byteorder.h"
#include "traywarden/monitor_strings.h"
#include "traywarden/status_lines.h"

namespace orvl::traywarden {

namespace {

// Turns values read from the device object into the monitor state and has the status lines
// composed from it. A status refresh clears the old problem and activity, reads device problems
// first and activity flags second, and composes the lines last, since a problem hides the
// activity. A print, scan or modem flag starts a watcher thread for the job, which reports back
// through the sink methods and asks the host for a new compose. Both sides write the one state
// under a non-recursive mutex, so the helpers marked as needing the lock must not take it again.
constexpr uint32_t bit(int n) {
    return 1u << n;
}

// Activity flags exactly 1024 / 2048: device status record index 0 / 1.
constexpr uint32_t kStatus0 = 1024, kStatus1 = 2048;

} // namespace

DeviceStatusRecord DeviceStatusRecord::parse(std::span<const uint8_t> raw) {
    DeviceStatusRecord r;
    // A record of another size is not parsed in part: the caller gets the default record.
    if (raw.size() != kSize)
        return r;
    r.kind = corekit::load_le32(raw, 0);
    r.sub_state = corekit::load_le32(raw, 4);
    r.page = corekit::load_le32(raw, 8);
    auto text = [&](size_t at) {
        size_t n = 0;
        // Stops after 31 bytes, so a text without a terminator at offset 12 ends before the next
        // field at 44.
        while (n < 31 && raw[at + n] != 0)
            ++n;
        return std::string(reinterpret_cast<const char*>(raw.data() + at), n);
    };
    r.remote = text(12);
    r.remote2 = text(44);
    return r;
}

DeviceStatus::DeviceStatus(DeviceAccess& access, MonitorHost& host, DeviceSettings settings)
    : access_(access), host_(host), settings_(settings), watchers_(access, *this) {}

DeviceStatus::~DeviceStatus() {
    // Must come before the members are destroyed. The mutex and the state are declared after
    // `watchers_` and so die before it, while a running thread still calls watch_update on them.
    watchers_.stop_all();
}

void DeviceStatus::set_device(uint32_t id) {
    device_ = id;
}

MonitorState DeviceStatus::snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return st_;
}

bool DeviceStatus::TakeForceReload() {
    std::lock_guard<std::mutex> lock(mu_);
    // Read and cleared under one lock, so a reload requested by a refresh in between is not lost.
    const bool v = st_.force_reload;
    st_.force_reload = false;
    return v;
}

bool DeviceStatus::reconnect_enabled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return device_type_ == 1 || st_.problem == 27;
}

void DeviceStatus::SetNewFax(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    // RefreshStatus and show_problem keep this bit while they clear the other activities, so a new
    // fax stays flagged until it is turned off here.
    st_.activity = on ? st_.activity | kNewFax : st_.activity & ~uint32_t(kNewFax);
}

void DeviceStatus::SetNotConnected(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    st_.not_connected = on;
}

// The device counts as known if it has a nonzero type and a name and passes the connection check.
// The flag is set early and taken back when a later step fails; each path that ends with an
// unknown device also closes the information dialog.
void DeviceStatus::RefreshDevice() {
    uint32_t type = 0;
    if (!access_.read_u32(device_, 1045, 0, &type) || type == 0) {
        device_known_ = false;
    } else {
        device_type_ = type;
        device_known_ = true;
        if (!host_.device_events_registered())
            host_.register_device_events(device_);
        std::vector<uint8_t> raw;
        // Cleared first, so a failed read leaves an empty name, which is handled below as an
        // unknown device.
        device_name_.clear();
        if (access_.read_raw(device_, 1014, 0, 48, &raw))
            device_name_ = BoundedText(raw, 47);
        if (!device_name_.empty()) {
            const int rc = access_.check_connected(device_);
            if (rc != 0) {
                device_known_ = false;
                // Code 34 means the device is no longer listed, so its events are dropped and a
                // search begins. Other failures just mark it unknown, and the next refresh checks
                // it again.
                if (rc == 34) {
                    host_.unregister_device_events();
                    host_.find_device();
                }
            }
            // Four little-endian numbers. A value of another length leaves them at zero instead of
            // keeping those of an earlier read.
            interface_info_ = {};
            if (access_.read_raw(device_, 6504, 0, 16, &raw) && raw.size() == 16)
                for (size_t i = 0; i < 4; ++i)
                    interface_info_[i] = corekit::load_le32(raw, 4 * i);
            if (device_known_)
                return;
        } else {
            device_known_ = false;
        }
    }
    host_.close_device_info();
}

void DeviceStatus::RefreshStatus() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        st_.force_reload = true;
        st_.warning = st_.attention = false;
        // The flags are cleared here because the steps below just add to them; without this an
        // ended job would stay on display.
        st_.activity &= kNewFax;
        st_.problem = kNoProblem;
    }
    PollDeviceStatus();
    ComposeStatusLines();
    int problem;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied so that the host is called without the lock; a host method that took a snapshot
        // under it would deadlock.
        problem = st_.problem;
    }
    // Problem 26 is what PollDeviceStatus reports for an unknown device. Once it is gone, the
    // timer and count are reset, and a later outage may warn again.
    if (problem != 26) {
        unavailable_warned_ = false;
        if (host_.timer_running(5)) {
            host_.stop_timer(5);
            failed_connects_ = 0;
        }
    } else if (!unavailable_warned_) {
        if (!host_.timer_running(5)) {
            host_.start_timer(5, 1500);
        } else if (failed_connects_ > settings_.max_failed_connects) {
            host_.stop_timer(5);
            failed_connects_ = 0;
            // Set before the warning is shown, so a refresh that runs meanwhile neither repeats it
            // nor starts the timer again.
            unavailable_warned_ = true;
            host_.show_hardware_warning();
        }
    }
    host_.repaint();
}

void DeviceStatus::CountFailedConnect() {
    ++failed_connects_;
}

void DeviceStatus::warn(int problem) {
    st_.warning = true;
    st_.problem = problem;
}

void DeviceStatus::ReadDeviceProblems() {
    // Later sources rank differently: device type 1 and values 4 to 6 of attribute 1503's
    // neighbour checks end the search, while a tray found last replaces the problem.
    std::lock_guard<std::mutex> lock(mu_);
    if (device_type_ == 1) {
        warn(27);
        return;
    }
    uint32_t v = 0;
    if (access_.read_u32(device_, 6503, 0, &v)) {
        if (v == 4)
            warn(4);
        else if (v == 5)
            st_.attention = true, st_.problem = 0;
        else if (v == 6)
            warn(7);
        if (v >= 4 && v <= 6)
            return;
    }
    if (access_.read_u32(device_, 1036, 0, &v) && v != 0) {
        struct Rule {
            int bit;
            bool warning;
            int problem;
        };
        static constexpr Rule rules[] = {{0, true, 16},  {4, true, 4},  {1, false, 9},
                                         {6, false, 11}, {5, false, 0}, {2, false, 12},
                                         {3, false, 8}};
        // The first matching rule wins, so the table order is the priority, not the bit number.
        // For v = 18 (bits 1 and 4) the bit 4 rule comes first and gives warning 4, not attention
        // 9.
        for (const Rule& r : rules) {
            if (v & bit(r.bit)) {
                (r.warning ? st_.warning : st_.attention) = true;
                st_.problem = r.problem;
                break;
            }
        }
    }
    std::vector<uint32_t> trays;
    if (access_.instances(device_, 1034, &trays)) {
        // Runs after the rules and overwrites their problem. With several trays at 3 the last one
        // listed is shown; instance 0 is shown as tray 1.
        for (uint32_t index : trays) {
            uint32_t t = 0;
            if (access_.read_u32(device_, 1034, index, &t) && t == 3) {
                st_.attention = true;
                st_.problem = 25;
                st_.tray = index + 1;
            }
        }
    }
}

void DeviceStatus::show_problem(int problem) {
    (ProblemIsWarning(problem) ? st_.warning : st_.attention) = true;
    st_.problem = problem;
    // The problem replaces the job lines, which would otherwise hide it.
    st_.activity &= kNewFax;
}

void DeviceStatus::set_kind(Family family, uint32_t kind) {
    // While a problem stands, no activity is added, so the job lines cannot cover it.
    if (st_.warning || st_.attention)
        return;
    switch (family) {
    case Family::Print:
        st_.activity |= kind == 5 ? kPrintLine : kPrintPages;
        break;
    case Family::Scan:
        st_.activity |= kind == 2 ? kDeviceScan : kHostScan;
        break;
    case Family::Modem:
        st_.activity |= kind == 2 ? kReceiving : kind == 3 ? kSending : kPhoning;
        break;
    }
}

// Called on each poll that finds a job flag, so it must tell a job already watched from a new one.
// An unreadable job id becomes a warning of the family.
void DeviceStatus::start_watch(Family family, uint32_t kind, uint32_t id_attr) {
    uint32_t job = 0;
    if (!access_.read_u32(device_, id_attr, 0, &job)) {
        std::lock_guard<std::mutex> lock(mu_);
        warn(family == Family::Print ? 19 : family == Family::Scan ? 7 : 23);
        return;
    }
    if (family == Family::Scan) {
        uint32_t pages = 0;
        // A missing or zero page number is shown as page 1.
        if (!access_.read_u32(device_, 1409, 0, &pages) || pages == 0)
            pages = 1;
        std::lock_guard<std::mutex> lock(mu_);
        st_.current_page = int32_t(pages);
    }
    std::lock_guard<std::mutex> lock(mu_);
    const size_t f = size_t(family);
    // The refresh has just cleared the activity, so for a watched job it is put back here. An id
    // of 0 equals the idle value of `current` and starts no thread when none is watched.
    if (job == watchers_.current(family)) {
        // The job's own problem stays shown across refreshes.
        if (family_problem_[f] != kNoProblem)
            show_problem(family_problem_[f]);
        else
            set_kind(family, kind);
        return;
    }
    family_problem_[f] = kNoProblem;
    // Takes the watchers' lock inside `mu_`. The watchers call the sink without holding theirs, so
    // the two locks are not taken in opposite order. The activity appears with the thread's first
    // update.
    watchers_.start(family, job, kind);
}

void DeviceStatus::PollDeviceStatus() {
    if (!device_known_) {
        std::lock_guard<std::mutex> lock(mu_);
        warn(26);
        return;
    }
    ReadDeviceProblems();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (st_.warning || st_.attention)
            return;
    }
    uint32_t flags = 0;
    if (!access_.read_u32(device_, 1033, 0, &flags)) {
        std::lock_guard<std::mutex> lock(mu_);
        st_.activity |= kIdle;
        return;
    }
    DeviceStatusRecord record;
    // Compared as whole values: with a further bit set, no record is read and the default one is
    // stored.
    if (flags == kStatus0 || flags == kStatus1) {
        std::vector<uint8_t> raw;
        if (access_.read_raw(device_, 6505, flags == kStatus0 ? 0 : 1, DeviceStatusRecord::kSize,
                             &raw))
            record = DeviceStatusRecord::parse(raw);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        st_.record = record;
    }
    auto add = [&](uint32_t a) {
        std::lock_guard<std::mutex> lock(mu_);
        st_.activity |= a;
    };
    // The order decides when several bits are set: flags 3 give a print watch through 1037, as bit
    // 0 beats bit 1. Flags 264 (bits 8 and 3) are a receive, but 8 alone is an upload.
    if (flags == 0) {
        add(kIdle);
    } else if (flags == 128) {
        add(kDownloading);
    } else if (flags & (bit(0) | bit(1))) {
        const bool raster = flags & bit(0);
        start_watch(Family::Print, raster ? 7 : 8, raster ? 1037 : 1038);
    } else if (flags & (bit(2) | bit(8))) {
        // A phone call is bit 8 alone, as the device side marks it.
        if (flags & bit(2))
            start_watch(Family::Modem, 3, 1039);
        else if (flags & bit(3))
            start_watch(Family::Modem, 2, 1040);
        else
            start_watch(Family::Modem, 4, 1049);
    } else if (flags & bit(3)) {
        add(kUploading);
    } else if (flags & bit(5)) {
        const bool device_scan = flags & bit(4);
        start_watch(Family::Scan, device_scan ? 2 : 3, device_scan ? 1041 : 1042);
    } else if (flags & bit(4)) {
        add(kScanButton);
        host_.start_tool_box();
        // Writes the flags back without bit 4, so the next poll does not open the tool box again.
        // Other bits stay: 80 becomes 64, which then starts the print watch of kind 5.
        access_.write_u32(device_, 1033, 0, flags & ~bit(4));
    } else if (flags == kStatus0 || flags == kStatus1) {
        std::lock_guard<std::mutex> lock(mu_);
        switch (record.kind) {
        case kRecSend:
        case kRecSendAtDevice:
            st_.activity |= kSending;
            st_.current_page = int32_t(record.page);
            if (record.kind == kRecSendAtDevice) {
                // Refreshes do not clear these two, so values of an earlier job would otherwise
                // show beside this send.
                st_.total_pages = 0;
                st_.job_name.clear();
            }
            break;
        case kRecReceive:
            st_.activity |= kReceiving;
            st_.current_page = int32_t(record.page);
            break;
        case kRecDevicePrint:
            st_.activity |= kDevicePrint;
            break;
        case kRecCopy:
            st_.activity |= kCopying;
            break;
        }
    } else if (flags & bit(6)) {
        start_watch(Family::Print, 5, 1044);
    }
}

void DeviceStatus::ComposeStatusLines() {
    int timer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        timer = ComposeLines(st_, settings_.printing_only);
    }
    if (timer && !host_.timer_running(timer))
        host_.start_timer(timer, 5000);
}

void DeviceStatus::watch_update(Family family, const WatchUpdate& u) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Scan updates come without pages, which keeps the page start_watch stored.
        if (u.set_pages) {
            st_.job_name = u.job_name;
            st_.total_pages = u.total_pages;
            st_.current_page = u.current_page;
            if (family == Family::Modem)
                st_.phone_number = u.phone;
        }
        family_problem_[size_t(family)] = u.problem;
        if (u.problem != kNoProblem)
            show_problem(u.problem);
        // Has no effect after show_problem, which has just set a warning or attention.
        set_kind(family, u.kind);
    }
    // Runs on a watcher thread, so composing is left to the UI thread; posted after the lock is
    // released.
    host_.post_recompose();
}

void DeviceStatus::watch_record(const DeviceStatusRecord& record) {
    std::lock_guard<std::mutex> lock(mu_);
    // Posts no recompose itself; the record is used at the next one.
    st_.record = record;
}

} // namespace orvl::traywarden
