// The print queue as the filter sees it: printer data from the PPD,
// WritePrinter to standard output, prompts answered by default (reported to
// CUPS as INFO lines).
#pragma once

#include "inkspool/inkspool.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace orvl::rastertoorvl {

struct DefaultPrompter : inkspool::Prompter {
    void ShowMessage(uint32_t, const std::string&, const std::string& text) override {
        std::string one = text;
        for (char& c : one)
            if (c == '\n')
                c = ' ';
        std::fprintf(stderr, "INFO: %s\n", one.c_str());
    }
};

struct FilterQueue : inkspool::SpoolerPrinter {
    inkspool::PrinterInfo info;
    uint32_t isOrvella = 1, isMono = 1;
    std::string modelName;
    DefaultPrompter prompts;

    bool GetPrinterInfo(inkspool::PrinterInfo& out) override {
        out = info;
        return true;
    }
    bool GetPrinterDataDword(const std::string& name, uint32_t& value) override {
        if (name == "IsOrvella")
            value = isOrvella;
        else if (name == "IsOVDeviceMono")
            value = isMono;
        else
            return false;
        return true;
    }
    bool GetPrinterDataString(const std::string& name, std::string& value) override {
        if (name != "ModelName")
            return false;
        value = modelName;
        return true;
    }
    bool GetJobDevMode(uint32_t, std::vector<uint8_t>&) override { return false; }
    // One write(2); the caller continues a short write.
    uint32_t WritePrinter(const uint8_t* bytes, uint32_t size) override {
        for (;;) {
            const ssize_t n = ::write(1, bytes, size);
            if (n >= 0)
                return static_cast<uint32_t>(n);
            if (errno != EINTR)
                return 0;
        }
    }
    inkspool::Prompter& prompter() override { return prompts; }
};

} // namespace orvl::rastertoorvl
