// TBoxPreferences: the tool box's window state, options and the records of
// its five tools, kept in the user part of the key store under the tool
// box's own key, with first-run values for records never stored.
#pragma once

#include "quickbar/tool_settings.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvl::quickbar {

// Keys of the key store.
inline constexpr const char* kUserKey =
    "Software\\Vantor\\Orvella Desktop Manager\\Orvella Toolbar";
inline constexpr const char* kInstallKey = "SOFTWARE\\Vantor\\Orvella Toolbar\\Preferences";

// What the first-run values of a record depend on.
struct FirstRunContext {
    bool us_units = false;     // the user measures in inches
    bool fax_printer = true;   // a fax printer name is configured
    bool mail = false;         // e-mail can be sent
    std::string image_program; // the desktop's program for images, "" for none
};

// Tool index 0..4 (fax, e-mail, application tools 0..2) of a kind.
inline std::size_t ToolIndex(std::uint32_t kind) {
    return kind - 1;
}

struct TBoxPreferences {
    std::uint32_t exit_requested = 0;
    std::uint32_t push_button_action = 4;
    std::uint32_t always_on_top = 0;
    std::uint32_t small_buttons = 0;
    std::uint32_t preview = 0;
    std::uint32_t show_twain = 0;
    std::uint32_t show_setup_button = 1;
    std::uint32_t last_page = 0;
    std::uint32_t maximized = 0;
    std::uint32_t iconic = 0;
    std::uint32_t show_window = 1;
    std::uint32_t position_valid = 0;
    std::int32_t x = 60;
    std::int32_t y = 60;
    std::array<ToolSettings, 5> tools; // by ToolIndex

    TBoxPreferences();

    ToolSettings& tool(std::uint32_t kind) { return tools[ToolIndex(kind)]; }
    const ToolSettings& tool(std::uint32_t kind) const { return tools[ToolIndex(kind)]; }

    // Reads every value with its default and each record; a record never
    // stored gets its first-run values and then the installation defaults.
    void Load(const FirstRunContext& context);
    // Writes every position and preference value and the five records.
    void Save() const;
    // Writes X, Y, Iconic, Maximized and ShowWindow.
    void SavePosition() const;
    // [Preference] "Path".
    static void SavePath(const std::string& path);
};

// The first-run values of a tool's record.
ToolSettings FirstRunSettings(std::uint32_t kind, const FirstRunContext& context);

// Applies the installation defaults of the machine part to an application
// tool's record (kinds 3 to 5); other kinds are left alone.
void ApplyInstallDefaults(std::uint32_t kind, ToolSettings* settings);

// Names of the [Data] values.
std::string DataValueName(std::uint32_t kind);

} // namespace orvl::quickbar
