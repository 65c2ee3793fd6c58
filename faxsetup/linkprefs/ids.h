// Device data items, server resources and user slots the fax setup reads and
// writes, with their value types.
#pragma once

#include <cstdint>

namespace orvl::linkprefs {

enum ValueType : std::uint8_t { T_BYTE = 1, T_U32 = 3, T_TEXT = 4, T_STRUCT = 5 };

// Device data (attributes of the device object).
enum : std::uint32_t {
    OVAID_DEVICE_TYPE = 1045,
    OVAID_COUNTRY_ID = 6010,
    OVAID_UNIT_FAX_NUMBER = 11003,
    OVAID_FAX_HEADING = 11004,
    OVAID_LINE_TYPE = 11005,
    OVAID_OUTSIDE_PREFIX = 11006,
    OVAID_REDIAL_TIMES = 11007,
    OVAID_REDIAL_INTERVAL = 11008,
    OVAID_TEL_ATTACHED = 11010,
    OVAID_SPEED_DIAL_ENTRY = 11044,
    OVAID_SETTINGS_DOWNLOAD = 11145,
};

// Server resources.
enum : std::uint32_t {
    OVRSC_SENDER_COMPANY = 5,
    OVRSC_SENDER_FAX_NUMBER = 6,
    OVRSC_SETUP_PENDING = 7,
    OVRSC_REDIAL_TIMES = 21,
    OVRSC_REDIAL_INTERVAL = 22,
};

// One device data item: id, value type and length in bytes.
struct Item {
    std::uint32_t id;
    std::uint8_t type;
    std::uint16_t length;
};

constexpr Item byte_item(std::uint32_t id) {
    return {id, T_BYTE, 1};
}
constexpr Item u32_item(std::uint32_t id) {
    return {id, T_U32, 4};
}
constexpr Item text_item(std::uint32_t id, std::uint16_t length) {
    return {id, T_TEXT, length};
}

} // namespace orvl::linkprefs
