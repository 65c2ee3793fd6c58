// Country and localization settings: the device's country, the model id, the
// speed-dial counts and the localization keys of ovlocal.ini (the country's
// section over [Default]), and the dialog variants they choose.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvl::linkprefs {

// Number of rows of the country table (codes 0 to 31).
inline constexpr std::uint32_t kCountryCount = 32;
// The table's name for a code, null outside it.
const char* country_table_name(std::uint32_t code);

// The country name of the device, "Default" when unknown.
std::string GetCountryName(std::uint32_t device);

// One localization key read from ovlocal.ini as the key's width gives it.
int GetLocSettingInt(const char* country, const char* key, int def);
std::uint8_t GetLocSettingByte(const char* country, const char* key, std::uint8_t def);
std::uint16_t GetLocSettingU16(const char* country, const char* key, std::uint16_t def);

// The state LoadLocalization builds.
struct Localization {
    std::string country = "USA";
    std::string model;
    std::uint16_t one_touch = 6;
    std::uint16_t coded = 50;
    std::map<std::string, int> keys;
    std::string pbx_prefix = " ";
    // The value of a key read by LoadLocalization (0 for any other).
    int operator[](const std::string& key) const;
    int total() const { return one_touch + coded; }
};

// The localization of this process, as the last LoadLocalization left it.
Localization& loc();

// Reads the country of the device and every key; false after the warning
// when the country is unknown and the debug port is not "NONE".
bool LoadLocalization(std::uint32_t device);

// [setup] of the debug file orvldbg.ini.
std::string debug_setup(const char* key, const char* def);

// Dialog variants.
int receive_page_variant(const Localization& l);
int advanced_receive_variant(const Localization& l);
int advanced_send_variant(const Localization& l);
// Model ids "L" and "P" offer 33600 bps.
bool has_33600(const Localization& l);

} // namespace orvl::linkprefs
