// A stand-in for the graphics engine: keeps every printer write, answers a
// forms database of the test's choosing and can refuse its services.
#pragma once

#include "tcraster/tcraster.h"

#include <string>
#include <vector>

namespace orvltest {

class EngineDouble : public orvl::tcraster::FaxEngine {
public:
    std::vector<std::vector<uint8_t>> writes;
    std::vector<orvl::tcraster::EngForm> forms = orvl::tcraster::standard_forms();
    std::vector<std::string> trace;
    bool refuse_writes = false;
    bool no_printer = false;
    uint32_t bitmap_error = 0; // nonzero: CreateBitmap fails with it

    bool WritePrinter(std::span<const uint8_t> data) override {
        if (refuse_writes)
            return false;
        writes.emplace_back(data.begin(), data.end());
        return true;
    }
    bool GetPrinterName(std::string* name) override {
        *name = "Orvella_Fax";
        return !no_printer;
    }
    bool EnumForms(std::vector<orvl::tcraster::EngForm>* out) override {
        *out = forms;
        return true;
    }
    bool CreateBitmap(uint32_t, uint32_t* error) override {
        *error = bitmap_error;
        return bitmap_error == 0;
    }
    void DebugPrint(const std::string& line) override { trace.push_back(line); }
};

} // namespace orvltest
