// The fax printer driver's services that need no window: the queue's
// printer data at set-up and upgrade, the device capabilities, device-mode
// conversion, the print check of a queued job, the colour permission and
// the model name. Printer data live in the machine part of the key store
// under "Printers\<queue>\PrinterDriverData"; the queue's own device mode
// is the value "Default DevMode" of "Printers\<queue>".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::tcpanel {

inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87, ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr const char* kSpoolerLibrary = "libtcspooler.so";
inline constexpr const char* kDefaultDeviceName = "VantorOvFax";

uint32_t last_error();

// Printer data of a queue (values of PrinterDriverData).
bool read_printer_data(const std::string& printer, const std::string& name, std::string* bytes);
bool write_printer_data(const std::string& printer, const std::string& name,
                        const std::string& bytes, bool text);
// The queue's device mode (empty when it has none) and its replacement.
std::string printer_devmode(const std::string& printer);
bool set_printer_devmode(const std::string& printer, const std::string& bytes);

int DrvPrinterEvent(const std::string& printer, int event, uint32_t flags, void* param);
int DrvUpgradePrinter(uint32_t level, const std::string& printer);
// Per capability; `out` receives the data when given (sized by the caller
// as the capability's table says).
int32_t DrvDeviceCapabilities(const std::string& printer, const std::string& device,
                              uint16_t capability, std::vector<uint8_t>* out,
                              std::span<const uint8_t> devmode);
int DrvConvertDevMode(const std::string& printer, std::span<const uint8_t> in, uint8_t* out,
                      uint32_t* size, uint32_t mode);

// [Common] ColorSendFax exists and does not begin with "0".
bool colour_allowed();
// The model name by [Common] "Model Key" (default "0Z").
std::string GetModelString();

} // namespace orvl::tcpanel
