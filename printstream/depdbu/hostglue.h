// What the database takes from its host: printer data by printer name (the
// key store), the user's country and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace orvl::depdb::host {

// Printer data live in the machine part of the key store under
// "Printers\<name>\PrinterDriverData", one number per value.
inline constexpr const char* kPrintersKey = "Printers";
inline constexpr const char* kPrinterDataKey = "PrinterDriverData";

// A handle for the printer of this name (UTF-16), 0 when there is none.
uintptr_t OpenPrinter(const uint16_t* name);
void ClosePrinter(uintptr_t printer);
// The printer data value as a DWORD; false when the printer or the value is
// missing or not a number.
bool GetRegData(uintptr_t printer, const std::string& valueName, uint32_t* value);
// The user's country number: the profile's [Printer Database] "Country" when
// set, else the international telephone prefix of the locale (LC_TELEPHONE),
// else 1.
uint32_t GetLocaleData();
// The local time now; false when it can not be read.
bool LocalTime(std::tm* out);

} // namespace orvl::depdb::host
