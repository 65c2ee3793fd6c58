// System-data texts: parsing the host's commands, the reply to "SD", and the
// settings file kept in the state folder.
#include "emulator/sysdata.h"

#include <cstdio>
#include <fstream>
#include <string_view>

namespace orvl::emulator {

namespace {

bool upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool is_secret(const std::string& key) {
    return key == "UK" || (key.size() > 3 && key.compare(key.size() - 3, 3, ".DP") == 0);
}

// Field lines and the entry line they belong to.
const char* entry_of(const std::string& key) {
    if (key == "ET" || key == "EN" || key == "EM")
        return "EI";
    if (key == "DT" || key == "DN" || key == "DE" || key == "DM" || key == "DA" || key == "DP")
        return "DI";
    if (key == "GT" || key == "GN")
        return "GI";
    return nullptr;
}

// US, UM and UN carry one value per position; a position of "*" only keeps
// the stored value.
void merge_positions(std::string& stored, const std::string& value, std::size_t unit,
                     std::size_t count) {
    if (stored.size() != unit * count)
        stored.assign(unit * count, '0');
    for (std::size_t i = 0; i < count && (i + 1) * unit <= value.size(); ++i) {
        std::string_view piece(value.data() + i * unit, unit);
        if (piece.find_first_not_of('*') != std::string_view::npos)
            stored.replace(i * unit, unit, piece);
    }
}

void erase_entry(std::map<std::string, std::string>& m, const std::string& entry) {
    const std::string prefix = entry + ".";
    for (auto it = m.lower_bound(prefix); it != m.end() && it->first.rfind(prefix, 0) == 0;)
        it = m.erase(it);
}

void apply_line(SystemData& sd, const std::string& line, std::vector<std::uint8_t>& reply) {
    // A command is two upper-case letters; anything else is ignored.
    if (line.size() < 2 || !upper(line[0]) || !upper(line[1]))
        return;
    std::string key = line.substr(0, 2);
    std::string value = line.substr(2);
    if (key == "SD") {
        auto r = sysdata_reply(sd, key);
        reply.insert(reply.end(), r.begin(), r.end());
        return;
    }
    // Values are kept as text without control characters, so the settings
    // file stays one line per key.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    if (const char* entry = entry_of(key)) {
        if (sd.entry.rfind(entry, 0) != 0)
            return; // a field line without its entry line
        const std::string full = sd.entry + "." + key;
        (key == "DP" ? sd.secrets : sd.values)[full] = value;
        sd.dirty = true;
        return;
    }
    sd.entry.clear();
    if (key == "EI" || key == "DI" || key == "GI") {
        // An entry number is up to four digits, "*" first for a one-touch
        // dial; anything else opens no entry.
        if (value.empty() || value.size() > 4 ||
            value.find_first_not_of("0123456789", value[0] == '*' ? 1 : 0) != std::string::npos ||
            value == "*")
            return;
        // A new entry replaces the whole old one.
        sd.entry = key + value;
        erase_entry(sd.values, sd.entry);
        erase_entry(sd.secrets, sd.entry);
        sd.values[sd.entry] = "";
    } else if (key == "US") {
        merge_positions(sd.values[key], value, 1, 240);
    } else if (key == "UM") {
        merge_positions(sd.values[key], value, 2, 56);
    } else if (key == "UN") {
        merge_positions(sd.values[key], value, 4, 100);
    } else if (key == "UK") {
        sd.secrets[key] = value;
    } else {
        sd.values[key] = value;
    }
    sd.dirty = true;
}

} // namespace

std::vector<std::uint8_t> sysdata_receive(SystemData& sd, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> reply;
    for (auto c : bytes) {
        if (c == '\n' && !sd.line.empty() && sd.line.back() == '\r') {
            sd.line.pop_back();
            apply_line(sd, sd.line, reply);
            sd.line.clear();
        } else if (c == 0x0C || c == 0x04 || c == 0) {
            // FF EOT ends a final text; zero bytes are padding.
            if (!sd.line.empty() && c != 0) {
                apply_line(sd, sd.line, reply);
                sd.line.clear();
            }
            if (c == 0x04)
                sd.entry.clear();
        } else if (sd.line.size() < 4096) {
            sd.line.push_back(static_cast<char>(c));
        }
    }
    return reply;
}

std::vector<std::uint8_t> sysdata_reply(const SystemData& sd, const std::string& command) {
    std::string text;
    if (command == "SD" && sd.sd_reply) {
        text = *sd.sd_reply;
    } else if (command == "SD") {
        auto get = [&](const char* k, const char* def) {
            auto it = sd.values.find(k);
            return it == sd.values.end() ? std::string(def) : it->second;
        };
        text =
            "ST" + get("ST", "01") + "\r\nKT" + get("KT", "") + "\r\nKN" + get("KN", "") + "\r\n";
    }
    text += "\x0c\x04";
    return {text.begin(), text.end()};
}

void mask_secrets(std::vector<std::uint8_t>& text) {
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t c = text[i];
        if (line_start && i + 1 < text.size() &&
            ((c == 'U' && text[i + 1] == 'K') || (c == 'D' && text[i + 1] == 'P'))) {
            for (i += 2; i < text.size(); ++i) {
                const std::uint8_t v = text[i];
                if (v == '\r' || v == '\n' || v == 0x0C || v == 0x04 || v == 0)
                    break;
                text[i] = '*';
            }
            if (i == text.size())
                break;
        }
        line_start = text[i] == '\n' || text[i] == 0x04;
    }
}

std::string country_digits(int country) {
    // "ST" v gives country v + 1 for v 2 to 28, 0 for 30 and 1 for any
    // other v: Japan is 30, the countries 3 to 29 are v + 1, and USA and
    // Canada (which no value names) are 01.
    int v = 1;
    if (country == 0)
        v = 30;
    else if (country >= 3 && country <= 29)
        v = country - 1;
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

void sysdata_load(SystemData& sd, const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq < 2 || !upper(line[0]) || !upper(line[1]))
            continue;
        std::string key = line.substr(0, eq);
        if (!is_secret(key))
            sd.values[key] = line.substr(eq + 1);
    }
}

bool sysdata_save(const SystemData& sd, const std::string& path) {
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        // The secrets live in their own map and never reach the file.
        for (const auto& [k, v] : sd.values)
            if (!is_secret(k))
                out << k << '=' << v << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace orvl::emulator
