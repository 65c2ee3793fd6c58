// Process state of the transport (one port per process).
#pragma once

#include "osglue/debuglog.h"
#include "osglue/syssync.h"
#include "xport/xport.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace orvl::xport {

struct TransportState {
    // Opens and closes change the state below only while holding this lock
    // alone; an exchange holds it shared, so the port and its mutex are not
    // closed under a running exchange.
    std::shared_mutex open_mu;
    uint16_t open_count = 0;
    uint16_t port_index = 0xFFFF; // none
    uint16_t port_number = 1;
    SysMutex mutex = nullptr;
    LogHandle log = LOG_HANDLE_OFF;
    int log_level = 0;
    uint32_t hardware_type = 0;
    uint32_t effective_type = 0;
};

TransportState& state();

// [Device] "PortType" is "usb" (any case).
bool usb_configured();

// The configured port number: [Device] "USB" with the USB port, else "LPT".
uint16_t configured_port_number();

// Port mode (attribute 0xC100) to interface type, and its names.
uint32_t interface_type(uint32_t port_mode);
std::string mode_name(uint32_t port_mode);
std::string type_name(uint32_t type);
// Attribute 0xC103's value to a port mode.
uint32_t unavailable_to_mode(uint32_t value);

// The command exchange (type 3) and the property query (type 5).
uint8_t run_command(::ARB& block, bool* reached);
uint8_t run_query(::ARB& block);

// Hexadecimal log line of at most 328 bytes.
void log_hex(const char* prefix, const uint8_t* p, uint32_t n);

} // namespace orvl::xport
