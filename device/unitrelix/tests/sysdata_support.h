// Test support for the settings exchange and the status channel: a bare
// device record whose link is the in-process emulator, and readers of what
// reached the device.
#pragma once

#include "fixtures.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace unitrelix_test {

inline std::string hex_decode(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A device record of one model linked to the emulator (no poll thread).
class LinkedDevice : public ::testing::Test {
protected:
    explicit LinkedDevice(uint16_t model, const char* mdl) : model_(model), mdl_(mdl) {}
    void SetUp() override {
        port = std::make_unique<EmulatorPort>(mdl_, state.path());
        dev = std::make_unique<BareDevice>(model_);
        ASSERT_EQ(RelixOpen(0, &h), RELIXERR_SUCCESS);
        dev->md.relix = h;
    }
    void TearDown() override {
        dev->md.relix = nullptr;
        RelixClose(h);
        dev.reset();
        port.reset();
    }
    MfdDeviceRecord* d() { return dev->get(); }
    std::string control(const std::string& line) { return port->expect_ok(line); }
    // The value of a stored setting ("" when not set).
    std::string setting(const std::string& key) {
        std::string a = port->control("setting " + key);
        return a.rfind("OK ", 0) == 0 ? a.substr(3) : std::string();
    }
    bool setting_is(const std::string& key, const std::string& text) {
        return port->control("setting-match " + key + " " + text) == "OK match";
    }
    void set_text(uint32_t id, const std::string& text) {
        size_t at = 0;
        const MfdSettingSlot* s = MfdFindSetting(id, &at);
        ASSERT_TRUE(s);
        std::memset(d()->settings + at, 0, s->size);
        std::memcpy(d()->settings + at, text.data(), std::min<size_t>(text.size(), s->size - 1));
    }
    // The system-data texts the device took through the data commands
    // (0xE6) since the history was last cleared.
    std::vector<std::string> data_command_texts() {
        std::vector<std::string> out;
        for (const std::string& word : port->history()) {
            if (word.size() < 21 || word.compare(0, 2, "e6") != 0 || word[20] != ':')
                continue;
            const std::string block = hex_decode(word.substr(0, 20));
            const size_t n = (uint8_t(block[3]) << 8) | uint8_t(block[4]);
            out.push_back(hex_decode(word.substr(21)).substr(0, n));
        }
        return out;
    }
    // The bytes the device took from queue 0x46 since the last take, cut
    // after each FF EOT.
    std::vector<std::string> queue_texts() {
        const std::string all = hex_decode(control("queue-take 0x46").substr(3));
        std::vector<std::string> out;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find("\x0C\x04", at);
            end = end == std::string::npos ? all.size() : end + 2;
            out.push_back(all.substr(at, end - at));
            at = end;
        }
        return out;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale fast{10};
    std::unique_ptr<EmulatorPort> port;
    std::unique_ptr<BareDevice> dev;
    RelixHandle* h = nullptr;
    uint16_t model_;
    const char* mdl_;
};

// Turns on the module's debug log with a file; returns the file's text on
// read().
struct LogFile {
    LogFile() {
        WrtProfileString("Debug Log", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Log File", "relix.log");
        CloseModuleLog();
        OpenModuleLog();
        EXPECT_NE(ModuleLog(), 0);
    }
    ~LogFile() { CloseModuleLog(); }
    std::string read(const std::string& home) {
        CloseModuleLog();
        for (const auto& e : std::filesystem::recursive_directory_iterator(home))
            if (e.path().filename() == "relix.log") {
                std::ifstream f(e.path(), std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                return ss.str();
            }
        ADD_FAILURE() << "no log file";
        return {};
    }
};

} // namespace unitrelix_test
