// Control commands for tests and scripting: armed faults, the command
// history and the state the host cannot set through commands.
#include "emulator/device.h"

#include <sstream>

namespace orvl::emulator {

namespace {

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool number(const std::vector<std::string>& a, std::size_t i, std::uint64_t& v, std::uint64_t max) {
    return i < a.size() && parse_number(a[i], v) && v <= max;
}

const char* kUsage = "ERR usage: ";

} // namespace

std::string EmulatedDevice::control(const std::string& line) {
    auto args = split(line);
    if (args.empty())
        return "ERR empty command";
    std::lock_guard lock(mu_);
    return control_locked(args);
}

std::string EmulatedDevice::control_locked(const std::vector<std::string>& a) {
    const std::string& cmd = a[0];
    std::uint64_t v = 0, w = 0, x = 0;
    if (cmd == "busy" || cmd == "corrupt-checksum" || cmd == "sense-fail") {
        if (a.size() != 2 || !number(a, 1, v, 1u << 30))
            return kUsage + cmd + " N";
        (cmd == "busy" ? busy_left_ : cmd == "sense-fail" ? sense_fail_left_ : corrupt_left_) = v;
        return "OK";
    }
    if (cmd == "sense") {
        if (a.size() < 3 || a.size() > 4 || !number(a, 1, v, 15) || !number(a, 2, w, 0xFFFF) ||
            (a.size() == 4 && !number(a, 3, x, 0xFFFFFFFF)))
            return std::string(kUsage) + "sense KEY CODE [INFO]";
        inject_sense_ = Sense{static_cast<std::uint8_t>(v), static_cast<std::uint32_t>(x),
                              static_cast<std::uint16_t>(w)};
        return "OK";
    }
    if (cmd == "offline" || cmd == "attention") {
        if (a.size() != 2 || !number(a, 1, v, 1))
            return kUsage + cmd + " 0|1";
        if (cmd == "attention") {
            attention_ = v != 0;
        } else {
            offline_ = v != 0;
            if (!offline_) {
                dropped_ = false;
                drop_armed_ = false;
            }
            cv_.notify_all();
        }
        return "OK";
    }
    if (cmd == "short-reply") {
        if (a.size() != 2 || !number(a, 1, v, 0xFFFFFFFF))
            return std::string(kUsage) + "short-reply N";
        short_reply_ = static_cast<std::size_t>(v);
        return "OK";
    }
    if (cmd == "drop") {
        if (a.size() == 2 && a[1] == "now") {
            dropped_ = true;
            cv_.notify_all();
        } else if (a.size() == 1) {
            drop_armed_ = true;
        } else {
            return std::string(kUsage) + "drop [now]";
        }
        return "OK";
    }
    if (cmd == "history") {
        if (a.size() == 2 && a[1] == "clear") {
            history_.clear();
            return "OK";
        }
        std::size_t n = history_.size();
        if (a.size() == 2) {
            if (!number(a, 1, v, 1u << 30))
                return std::string(kUsage) + "history [N|clear]";
            n = std::min<std::size_t>(n, v);
        } else if (a.size() > 2) {
            return std::string(kUsage) + "history [N|clear]";
        }
        std::string out = "OK " + std::to_string(n);
        for (std::size_t i = history_.size() - n; i < history_.size(); ++i) {
            out += ' ' + to_hex(history_[i].cdb);
            if (!history_[i].following.empty())
                out += ':' + to_hex(history_[i].following);
        }
        return out;
    }
    if (cmd == "printer") {
        std::uint64_t y = 0;
        if (a.size() != 4 || !number(a, 1, v, 255) || !number(a, 2, w, 255) ||
            !number(a, 3, y, 255))
            return std::string(kUsage) + "printer STATUS CARTSTATUS CARTTYPE";
        state_.printer.status_bits = static_cast<std::uint8_t>(v);
        state_.printer.cart_status = static_cast<std::uint8_t>(w);
        state_.printer.cart_type = static_cast<std::uint8_t>(y);
        return "OK";
    }
    if (cmd == "scanner") {
        if (a.size() < 2 || a.size() > 3 || !number(a, 1, v, 255) ||
            (a.size() == 3 && !number(a, 2, w, 0xFFFF)))
            return std::string(kUsage) + "scanner STATUS [DOCS]";
        state_.scanner.status_bits = static_cast<std::uint8_t>(v);
        if (a.size() == 3)
            state_.scanner.docs = static_cast<std::uint16_t>(w);
        return "OK";
    }
    if (cmd == "file-add") {
        std::uint64_t id = 0, type = 0, pages = 0, bytes = 64;
        if (a.size() < 4 || a.size() > 5 || !number(a, 1, id, 0xFFFF) || id == 0 ||
            !number(a, 2, type, 255) || !number(a, 3, pages, 1000) ||
            (a.size() == 5 && !number(a, 4, bytes, 65535)))
            return std::string(kUsage) + "file-add ID DOCTYPE PAGES [BYTES]";
        File f;
        f.id = static_cast<std::uint16_t>(id);
        f.doc_type = static_cast<std::uint8_t>(type);
        for (std::uint64_t p = 0; p < pages; ++p) {
            Page pg;
            pg.number = f.next_page++;
            pg.attr = {0x0001, 1, 1, 2, static_cast<std::uint16_t>(bytes / 216)};
            pg.width = 1728;
            pg.data.resize(bytes);
            for (std::size_t i = 0; i < bytes; ++i)
                pg.data[i] = static_cast<std::uint8_t>(pg.number + i);
            f.pages.push_back(std::move(pg));
        }
        state_.files[f.id] = std::move(f);
        state_.last_rx_file = static_cast<std::uint16_t>(id);
        return "OK";
    }
    if (cmd == "queue-put" || cmd == "queue-take") {
        if (a.size() < 2 || !number(a, 1, v, 255) || !queue_known(static_cast<std::uint8_t>(v)))
            return kUsage + cmd + " QUEUE" + (cmd == "queue-put" ? " HEX" : "");
        Queue& q = state_.queues[static_cast<std::uint8_t>(v)];
        if (cmd == "queue-take") {
            std::string out = "OK " + to_hex(q.taken);
            q.taken.clear();
            return out;
        }
        std::string hex;
        for (std::size_t i = 2; i < a.size(); ++i)
            hex += a[i];
        std::vector<std::uint8_t> bytes;
        if (!from_hex(hex, bytes))
            return "ERR bad hex";
        for (auto c : bytes) {
            if (q.data.size() >= DeviceState::kQueueCapacity) {
                q.overflow = 1;
                return "ERR queue full";
            }
            q.data.push_back(c);
        }
        return "OK";
    }
    if (cmd == "state")
        return "OK " + state_summary();
    if (cmd == "help")
        return "OK busy sense sense-fail offline corrupt-checksum short-reply drop attention "
               "history "
               "printer scanner file-add queue-put queue-take state help";
    return "ERR unknown command " + cmd;
}

std::string EmulatedDevice::state_summary() const {
    std::ostringstream s;
    s << "receive-mode=" << int(state_.receive_mode) << " line=" << (state_.line_in_use ? 1 : 0)
      << " cmdset=" << int(state_.cmd_set) << " files=" << state_.files.size()
      << " activities=" << state_.activities.size() << " printed=" << state_.printer.pages_printed
      << " print-job=" << (state_.printer.job_active ? 1 : 0) << " partitions=";
    bool first = true;
    for (const auto& [id, size] : state_.partitions) {
        s << (first ? "" : ",") << int(id) << ':' << size;
        first = false;
    }
    if (first)
        s << '-';
    s << " scan-mode=" << int(state_.scanner.mode)
      << " sysdata-keys=" << state_.sysdata.values.size();
    return s.str();
}

} // namespace orvl::emulator
