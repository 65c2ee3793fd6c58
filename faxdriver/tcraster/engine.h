// The graphics engine's services that the fax graphics driver calls: printer
// writes, printer and forms queries, bitmap creation and debug output. The
// CUPS filter plays the engine for real; tests bring a double.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::tcraster {

// One form of the printer's forms database (sizes in thousandths of a mm).
struct EngForm {
    std::string name;
    uint32_t width = 0, length = 0;
};

class FaxEngine {
public:
    virtual ~FaxEngine() = default;
    // EngWritePrinter: the bytes go into the print job; false when refused.
    virtual bool WritePrinter(std::span<const uint8_t> data) = 0;
    // EngGetPrinter at level 2: the printer's name; false when unreadable.
    virtual bool GetPrinterName(std::string* name) = 0;
    // EngEnumForms at level 1; false when the database can't be read.
    virtual bool EnumForms(std::vector<EngForm>* forms) = 0;
    // EngLoadModule of the driver's own file.
    virtual bool LoadModule() { return true; }
    // EngCreateBitmap: false with an error code (8, 122, ...) on failure.
    virtual bool CreateBitmap(uint32_t bytes, uint32_t* error) {
        (void)bytes;
        (void)error;
        return true;
    }
    // EngAssociateSurface.
    virtual bool AssociateSurface() { return true; }
    // The engine's debug print; without effect on behaviour.
    virtual void DebugPrint(const std::string& line) { (void)line; }
};

// The forms database of a printer numbered as the system's paper numbers
// (1 Letter, 5 Legal, 9 A4, ...), as a real engine answers it.
std::vector<EngForm> standard_forms();

} // namespace orvl::tcraster
