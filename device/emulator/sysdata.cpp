// System-data texts: parsing the host's commands, the reply to "SD", and the
// settings file kept in the state folder.
#include "emulator/sysdata.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace orvl::emulator {

namespace {

void apply_line(SystemData& sd, const std::string& line, std::vector<std::uint8_t>& reply) {
    // A command is two upper-case letters; anything else is ignored.
    if (line.size() < 2 || line[0] < 'A' || line[0] > 'Z' || line[1] < 'A' || line[1] > 'Z')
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
    sd.values[key] = value;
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
        } else if (sd.line.size() < 4096) {
            sd.line.push_back(static_cast<char>(c));
        }
    }
    return reply;
}

std::vector<std::uint8_t> sysdata_reply(const SystemData& sd, const std::string& command) {
    std::string text;
    if (command == "SD") {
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

void sysdata_load(SystemData& sd, const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == 2)
            sd.values[line.substr(0, 2)] = line.substr(3);
    }
}

bool sysdata_save(const SystemData& sd, const std::string& path) {
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        // The dialing service's codes (UK) and subaddress passwords (DP) stay
        // in memory only: no secret is written to disk.
        for (const auto& [k, v] : sd.values)
            if (k != "UK" && k != "DP")
                out << k << '=' << v << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace orvl::emulator
