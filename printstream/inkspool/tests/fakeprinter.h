// A print queue for the tests: printer data, a device mode, a recording
// WritePrinter with a scriptable answer and a prompter that records what it
// was asked to show.
#pragma once

#include "inkspool/inkspool.h"

#include <functional>
#include <map>

namespace inktest {

// Stands in for a print queue and its user, so that a test can set what the library reads and
// inspect what it wrote and showed. FakePrinter answers queries from its public members and
// appends the accepted bytes to one buffer. The prompter holds a pointer to that buffer, which
// lets each recorded prompt tell how much output came before it.
struct ScriptedPrompter : orvl::inkspool::Prompter {
    struct Shown {
        uint32_t id;
        std::string caption, text;
        size_t bytesBefore; // bytes written when the prompt came
    };
    std::vector<Shown> shown;
    const std::vector<uint8_t>* written = nullptr;
    void ShowMessage(uint32_t id, const std::string& caption, const std::string& text) override {
        shown.push_back({id, caption, text, written ? written->size() : 0});
    }
};

struct FakePrinter : orvl::inkspool::SpoolerPrinter {
    orvl::inkspool::PrinterInfo info{"Office MFD", "", "USB001:", "Orvella Mono"};
    // Erase an entry to make its query fail, or set it to 0 to answer no.
    std::map<std::string, uint32_t> dwords{{"IsOrvella", 1}, {"IsOVDeviceMono", 1}};
    std::map<std::string, std::string> strings{{"ModelName", "OVM44LONGNAME"}};
    bool haveDevMode = true;
    // 240 bytes just cover the last field read, the u16 at 238. All zeros make SendModeCommands
    // choose 5 and 20.
    std::vector<uint8_t> devMode = std::vector<uint8_t>(240, 0);
    std::vector<uint8_t> written;
    std::vector<uint32_t> writeCalls;
    std::function<uint32_t(uint32_t size, size_t call)> script;
    ScriptedPrompter prompts;

    // The pointer refers to this object's own buffer, so a copied FakePrinter would still have its
    // prompts measured against the original.
    FakePrinter() { prompts.written = &written; }
    bool GetPrinterInfo(orvl::inkspool::PrinterInfo& out) override {
        out = info;
        return true;
    }
    bool GetPrinterDataDword(const std::string& name, uint32_t& value) override {
        auto it = dwords.find(name);
        if (it == dwords.end())
            return false;
        value = it->second;
        return true;
    }
    bool GetPrinterDataString(const std::string& name, std::string& value) override {
        auto it = strings.find(name);
        if (it == strings.end())
            return false;
        value = it->second;
        return true;
    }
    bool GetJobDevMode(uint32_t, std::vector<uint8_t>& dm) override {
        dm = devMode;
        return haveDevMode;
    }
    uint32_t WritePrinter(const uint8_t* bytes, uint32_t size) override {
        // Taken before the push, so the script sees 0 for the first call.
        const size_t call = writeCalls.size();
        writeCalls.push_back(size);
        uint32_t n = script ? script(size, call) : size;
        // A script may answer more than it was offered; the clamp keeps the insert below inside
        // the caller's bytes.
        if (n > size)
            n = size;
        written.insert(written.end(), bytes, bytes + n);
        return n;
    }
    orvl::inkspool::Prompter& prompter() override { return prompts; }
};

} // namespace inktest
