// Control commands for tests and scripting: armed faults, the command
// history and the state the host cannot set through commands.
#include "emulator/device.h"
#include "emulator/faxline.h"
#include "emulator/printer_engine.h"
#include "emulator/native_engine.h"
#include "emulator/scanner_engine.h"
#include "emulator/statuschannel.h"

#include <set>
#include <sstream>

namespace orvl::emulator {

namespace {

// Runs of blanks are lost here, which is why commands that take free text also receive the
// original line.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The index is tested first, so a missing word simply counts as a bad number. On false, v may not
// be used, since a number above max can already have been written to it.
bool number(const std::vector<std::string>& a, std::size_t i, std::uint64_t& v, std::uint64_t max) {
    return i < a.size() && parse_number(a[i], v) && v <= max;
}

// The text after the first `count` words and the one space after them,
// verbatim (values with leading or inner spaces).
std::string rest_after(const std::string& line, std::size_t count) {
    // Each round skips blanks and then one word, leaving pos on the blank behind it. For
    // "setting-match AB  x" and a count of 2 the result is " x": one space is the separator and
    // the second belongs to the value.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos)
            return {};
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos)
            return {};
    }
    // pos is the index of an existing character, so pos + 1 is at most the line's length and
    // substr cannot throw; a line that ends there gives an empty text.
    return line.substr(pos + 1);
}

// The text of "sd-reply TEXT" in one pass: a backslash and "r" or "n"
// stand for CR and LF.
std::string sd_reply_text(const std::string& line) {
    const std::string raw = rest_after(line, 1);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash before another character, or at the very end, is kept as it is. Two
        // backslashes and an "n" therefore give one backslash and a line feed.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'r' || raw[i + 1] == 'n')) {
            text += raw[i + 1] == 'r' ? '\r' : '\n';
            // Skips the letter that belonged to the backslash.
            ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// A plain pointer: it can be added to a std::string, but joining it to a literal needs the
// std::string(kUsage) seen below.
const char* kUsage = "ERR usage: ";

} // namespace

// Splits the line, takes the lock and hands over to control_locked, whose helpers use the device
// state without locking it themselves.
std::string EmulatedDevice::control(const std::string& line) {
    auto args = split(line);
    if (args.empty())
        return "ERR empty command";
    if (args[0] == "sd-reply" && args.size() >= 2 && !(args.size() == 2 && args[1] == "default")) {
        // The text may be long: it is decoded before the device is locked.
        std::string text = sd_reply_text(line);
        std::lock_guard lock(mu_);
        state_.sysdata.sd_reply = std::move(text);
        return "OK";
    }
    std::lock_guard lock(mu_);
    std::string answer = control_locked(args, line);
    // Handlers only mark the system data as dirty; the settings are then saved here once per
    // command, still under the lock.
    if (state_.sysdata.dirty) {
        state_.sysdata.dirty = false;
        save_settings();
    }
    return answer;
}

// Faults to inject: busy answers, sense data, checksum errors, short replies,
// going offline and dropped connections.
std::string EmulatedDevice::control_faults(const std::vector<std::string>& a) {
    // The helpers index a[0] unchecked, because control has already turned away an empty line.
    const std::string& cmd = a[0];
    std::uint64_t v = 0, w = 0, x = 0;
    if (cmd == "busy" || cmd == "corrupt-checksum" || cmd == "sense-fail") {
        // The number replaces what is left of an earlier count and does not add to it.
        if (a.size() != 2 || !number(a, 1, v, 1u << 30))
            return kUsage + cmd + " N";
        (cmd == "busy" ? busy_left_ : cmd == "sense-fail" ? sense_fail_left_ : corrupt_left_) = v;
        return "OK";
    }
    if (cmd == "sense") {
        if (a.size() < 3 || a.size() > 4 || !number(a, 1, v, 15) || !number(a, 2, w, 0xFFFF) ||
            (a.size() == 4 && !number(a, 3, x, 0xFFFFFFFF)))
            return std::string(kUsage) + "sense KEY CODE [INFO]";
        // The order differs from the command's words, as Sense holds key, info and code: "sense 3
        // 12544 7" stores 3, 7, 12544. Without INFO, x is still 0.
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
            // Coming back online also ends a drop and disarms a pending one, so that the device is
            // not left unreachable by an earlier command.
            if (!offline_) {
                dropped_ = false;
                drop_armed_ = false;
            }
            // Wakes the threads waiting on cv_ so that they look at the changed flags again; it is
            // needed in both directions.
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
        // "drop now" takes effect at once and wakes the waiters, while a bare "drop" only sets the
        // armed flag.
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
    return "ERR unknown command " + cmd;
}

// The command blocks received so far (the last N), or clearing them.
std::string EmulatedDevice::control_history(const std::vector<std::string>& a) {
    std::uint64_t v = 0;
    if (a.size() == 2 && a[1] == "clear") {
        history_.clear();
        return "OK";
    }
    std::size_t n = history_.size();
    if (a.size() == 2) {
        if (!number(a, 1, v, 1u << 30))
            return std::string(kUsage) + "history [N|clear]";
        // Asking for more than there is gives what there is, which also keeps the start index
        // below from wrapping.
        n = std::min<std::size_t>(n, v);
    } else if (a.size() > 2) {
        return std::string(kUsage) + "history [N|clear]";
    }
    std::string out = "OK " + std::to_string(n);
    // Oldest first: with 10 blocks stored and N = 3, indexes 7, 8 and 9 are listed after "OK 3".
    for (std::size_t i = history_.size() - n; i < history_.size(); ++i) {
        out += ' ' + to_hex(history_[i].cdb);
        // The colon appears only when bytes followed the block.
        if (!history_[i].following.empty())
            out += ':' + to_hex(history_[i].following);
    }
    return out;
}

// What the device reports of itself: printer, scanner, received files and
// the telephone line.
std::string EmulatedDevice::control_panel(const std::vector<std::string>& a) {
    const std::string& cmd = a[0];
    std::uint64_t v = 0, w = 0;
    if (cmd == "printer") {
        std::uint64_t y = 0;
        // The three numbers are parsed before the first field is set, so a bad one leaves the
        // printer as it was.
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
        // Without DOCS the earlier document count stays.
        if (a.size() == 3)
            state_.scanner.docs = static_cast<std::uint16_t>(w);
        return "OK";
    }
    if (cmd == "file-add") {
        // BYTES may be left out and is then 64. Id 0 is refused, so ids run from 1 to 65535.
        std::uint64_t id = 0, type = 0, pages = 0, bytes = 64;
        if (a.size() < 4 || a.size() > 5 || !number(a, 1, id, 0xFFFF) || id == 0 ||
            !number(a, 2, type, 255) || !number(a, 3, pages, 1000) ||
            (a.size() == 5 && !number(a, 4, bytes, 65535)))
            return std::string(kUsage) + "file-add ID DOCTYPE PAGES [BYTES]";
        add_received_file(state_, static_cast<std::uint16_t>(id), static_cast<std::uint8_t>(type),
                          static_cast<std::uint16_t>(pages), static_cast<std::uint32_t>(bytes), 0);
        return "OK";
    }
    if (cmd == "line") {
        // Without an argument the line is only reported; the dialled state is shown here but
        // cannot be set by this command.
        if (a.size() == 1) {
            switch (state_.line) {
            case Line::Free:
                return "OK free";
            case Line::Dialled:
                return "OK dialled " + state_.dialled;
            default:
                return "OK busy";
            }
        }
        if (a.size() != 2 || (a[1] != "free" && a[1] != "busy"))
            return std::string(kUsage) + "line [free|busy]";
        // A nonempty fax_dir means a fax call is under way, and changing the line state would pull
        // it from under that call.
        if (!state_.mfl.fax_dir.empty())
            return "ERR a fax call holds the line";
        state_.line = a[1] == "busy" ? Line::Busy : Line::Free;
        return "OK";
    }
    return "ERR unknown command " + cmd;
}

// Settings and the system-data exchange: id length, the reply to SD, model
// and stored settings.
std::string EmulatedDevice::control_settings(const std::vector<std::string>& a,
                                             const std::string& line) {
    const std::string& cmd = a[0];
    std::uint64_t v = 0;
    if (cmd == "id-length") {
        // "off" is tested before the number, as it would not parse as one.
        if (a.size() != 2 || (a[1] != "off" && !number(a, 1, v, 0xFFFF)))
            return std::string(kUsage) + "id-length N|off";
        // "off" empties the optional, which differs from storing a length of 0.
        if (a[1] == "off")
            id_length_.reset();
        else
            id_length_ = static_cast<std::uint16_t>(v);
        return "OK";
    }
    if (cmd == "sd-reply") {
        if (a.size() < 2)
            return std::string(kUsage) + "sd-reply TEXT|default";
        // Empties the optional, so that no scripted text remains; an empty string would still
        // count as one.
        if (a.size() == 2 && a[1] == "default") {
            state_.sysdata.sd_reply.reset();
            return "OK";
        }
        state_.sysdata.sd_reply = sd_reply_text(line);
        return "OK";
    }
    if (cmd == "model") {
        if (a.size() != 1)
            return std::string(kUsage) + "model";
        return std::string("OK ") + state_.model->name + ' ' + std::to_string(state_.model->code);
    }
    if (cmd == "setting")
        return setting_answer(a);
    if (cmd == "setting-match") {
        if (a.size() < 2)
            return std::string(kUsage) + "setting-match KEY TEXT";
        const SystemData& sd = state_.sysdata;
        // Taken from the line and not from the words, so leading and inner spaces take part in the
        // comparison.
        const std::string text = rest_after(line, 2);
        auto v = sd.values.find(a[1]);
        auto s = sd.secrets.find(a[1]);
        if (v == sd.values.end() && s == sd.secrets.end())
            return "ERR not set";
        // A plain value is preferred when the key is in both maps. A secret can be compared this
        // way without its text appearing in the answer.
        const std::string& stored = v != sd.values.end() ? v->second : s->second;
        return stored == text ? "OK match" : "OK differ";
    }
    return "ERR unknown command " + cmd;
}

// The device's queues: holding back space, scripted statuses, data put in and
// taken out.
std::string EmulatedDevice::control_queues(const std::vector<std::string>& a) {
    const std::string& cmd = a[0];
    std::uint64_t v = 0, w = 0, x = 0;
    if (cmd == "queue-hold" || cmd == "queue-status") {
        // The number is limited to 255 before the cast, which could otherwise turn a larger one
        // into another queue's id.
        if (a.size() < 3 || !number(a, 1, v, 255) || !queue_known(static_cast<std::uint8_t>(v)))
            return kUsage + cmd +
                   (cmd == "queue-hold" ? " QUEUE BYTES|off" : " QUEUE STATUS [COUNT]");
        Queue& q = state_.queues[static_cast<std::uint8_t>(v)];
        if (cmd == "queue-hold") {
            if (a.size() != 3 || (a[2] != "off" && !number(a, 2, w, DeviceState::kQueueCapacity)))
                return std::string(kUsage) + "queue-hold QUEUE BYTES|off";
            // "off" removes the limit, whereas 0 keeps one that refuses further sets to this
            // queue.
            if (a[2] == "off")
                q.free_limit.reset();
            else
                q.free_limit = static_cast<std::uint32_t>(w);
            return "OK";
        }
        // COUNT is optional and means one status when left out.
        x = 1;
        if (a.size() > 4 || !number(a, 2, w, 255) || (a.size() == 4 && !number(a, 3, x, 4096)))
            return std::string(kUsage) + "queue-status QUEUE STATUS [COUNT]";
        // Added behind the statuses already scripted, so several commands build up one sequence.
        q.status_script.insert(q.status_script.end(), x, static_cast<std::uint8_t>(w));
        return "OK";
    }
    if (cmd == "queue-put" || cmd == "queue-take") {
        if (a.size() < 2 || !number(a, 1, v, 255) || !queue_known(static_cast<std::uint8_t>(v)))
            return kUsage + cmd + " QUEUE" + (cmd == "queue-put" ? " HEX" : "");
        Queue& q = state_.queues[static_cast<std::uint8_t>(v)];
        if (cmd == "queue-take") {
            // The hex text is made before the bytes are cleared, so a second take returns only
            // what arrived since.
            std::string out = "OK " + to_hex(q.taken);
            q.taken.clear();
            return out;
        }
        std::string hex;
        // The words are joined, so the bytes may be written with spaces between them: "01 02" and
        // "0102" are the same.
        for (std::size_t i = 2; i < a.size(); ++i)
            hex += a[i];
        std::vector<std::uint8_t> bytes;
        if (!from_hex(hex, bytes))
            return "ERR bad hex";
        // Bytes put in before the queue fills up stay there even though the answer is an error,
        // and the overflow mark is reported by the host's next get.
        for (auto c : bytes) {
            if (q.data.size() >= DeviceState::kQueueCapacity) {
                q.overflow = 1;
                return "ERR queue full";
            }
            q.data.push_back(c);
        }
        return "OK";
    }
    return "ERR unknown command " + cmd;
}

std::string EmulatedDevice::control_locked(const std::vector<std::string>& a,
                                           const std::string& line) {
    // Names are grouped by the helper that handles them. A new command in one of these groups must
    // be added both to its set and to the helper, since a name missing from either ends in
    // "unknown command".
    static const std::set<std::string> kFaults = {
        "busy",    "corrupt-checksum", "sense-fail",  "sense",
        "offline", "attention",        "short-reply", "drop"};
    static const std::set<std::string> kPanel = {"printer", "scanner", "file-add", "line"};
    static const std::set<std::string> kSettings = {"id-length", "sd-reply", "model", "setting",
                                                    "setting-match"};
    static const std::set<std::string> kQueues = {"queue-hold", "queue-status", "queue-put",
                                                  "queue-take"};
    const std::string& cmd = a[0];
    if (kFaults.count(cmd))
        return control_faults(a);
    if (cmd == "history")
        return control_history(a);
    if (cmd == "fax")
        return control_fax(state_, a, line);
    if (kPanel.count(cmd))
        return control_panel(a);
    if (cmd == "paper")
        return printer_control(state_, a);
    if (cmd == "scanner-eject")
        return scanner_control(state_, a);
    if (cmd == "native-switch" || cmd == "native-print" || cmd == "comm-status")
        return native_control(state_, a);
    // Only "event raw" needs its text verbatim, so the rest of the line is cut out for that form
    // alone.
    if (cmd == "event")
        return mfl_event(state_, a, a.size() > 1 && a[1] == "raw" ? rest_after(line, 2) : "");
    if (kSettings.count(cmd))
        return control_settings(a, line);
    if (kQueues.count(cmd))
        return control_queues(a);
    if (cmd == "state")
        return "OK " + state_summary();
    if (cmd == "help")
        return "OK busy sense sense-fail offline corrupt-checksum short-reply drop attention "
               "history printer scanner file-add queue-put queue-take queue-hold queue-status "
               "event line model setting setting-match id-length sd-reply state help";
    return "ERR unknown command " + cmd;
}

std::string EmulatedDevice::state_summary() const {
    std::ostringstream s;
    // Indexed by the numeric value of state_.line, so the order must follow the enumerators of
    // Line.
    static const char* const kLine[] = {"free", "dialled", "busy"};
    // The int() casts matter for byte-sized fields, which a stream would print as characters.
    s << "receive-mode=" << int(state_.receive_mode) << " model=" << state_.model->name
      << " line=" << kLine[static_cast<int>(state_.line)] << " mfl=" << (state_.mfl.enabled ? 1 : 0)
      << " cmdset=" << int(state_.cmd_set) << " files=" << state_.files.size()
      << " activities=" << state_.activities.size() << " printed=" << state_.printer.pages_printed
      << " print-job=" << (state_.printer.job_active ? 1 : 0) << " partitions=";
    // Gives a list such as "4:2048,5:1024", or "-" when no partition is set, so the field is not
    // left blank.
    bool first = true;
    for (const auto& [id, size] : state_.partitions) {
        s << (first ? "" : ",") << int(id) << ':' << size;
        first = false;
    }
    if (first)
        s << '-';
    // The key count covers the plain values and leaves out the secrets.
    s << " destination=" << state_.mfl.destination << " language=" << state_.mfl.language
      << " scan-mode=" << int(state_.scanner.mode)
      << " sysdata-keys=" << state_.sysdata.values.size();
    return s.str();
}

// `setting`: the stored keys, or one value; a secret shows only its length
// (the dialing service's access and id codes each).
std::string EmulatedDevice::setting_answer(const std::vector<std::string>& a) const {
    const SystemData& sd = state_.sysdata;
    // Only key names are listed, the plain ones first and then the secret ones, with nothing to
    // tell the two groups apart.
    if (a.size() == 1) {
        std::string out = "OK";
        for (const auto& [k, val] : sd.values)
            out += ' ' + k;
        for (const auto& [k, val] : sd.secrets)
            out += ' ' + k;
        return out;
    }
    if (a.size() != 2)
        return "ERR usage: setting [KEY]";
    // Plain values are looked up first and shown in full; only a key found among the secrets is
    // reduced to a length.
    if (auto v = sd.values.find(a[1]); v != sd.values.end())
        return "OK " + v->second;
    auto s = sd.secrets.find(a[1]);
    if (s == sd.secrets.end())
        return "ERR not set";
    // Field length without the aligning spaces and the pause "P" that ends
    // some fields.
    auto trimmed = [](std::string t) {
        // The pause has to go before the spaces are trimmed, because spaces may stand in front of
        // it: " 123 P" becomes " 123 " and counts 3. Just one "P" is removed.
        if (!t.empty() && t.back() == 'P')
            t.pop_back();
        // A field of nothing but spaces has no first character to find and counts 0.
        const auto b = t.find_first_not_of(' ');
        return b == std::string::npos ? std::size_t{0} : t.find_last_not_of(' ') + 1 - b;
    };
    // This secret holds two fields split at the first comma: "12 ,345P" answers access=2 and id=3.
    // Without a comma the whole text counts as the access code and id is 0.
    if (a[1] == "UK") {
        const auto comma = s->second.find(',');
        return "OK set access=" + std::to_string(trimmed(s->second.substr(0, comma))) + " id=" +
               std::to_string(comma == std::string::npos ? 0
                                                         : trimmed(s->second.substr(comma + 1)));
    }
    return "OK set length=" + std::to_string(trimmed(s->second));
}

} // namespace orvl::emulator
