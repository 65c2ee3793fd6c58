// The process-wide tool settings that new annotation objects take, and the
// expansion of a text stamp's date and time placeholders.
#pragma once

#include "annotkit/annotkit.h"

#include <QDateTime>
#include <QPoint>
#include <cstdint>
#include <optional>
#include <string>

namespace orvl::markup {

// Stamp flags: a text stamp is chosen; its placement was requested.
inline constexpr uint32_t kTextStampChosen = 1;
inline constexpr uint32_t kTextStampRequested = 8;

struct AnnotToolSettings {
    bool palette_placed = false;
    int32_t head_style = 1;
    uint16_t head_size = 20;
    int32_t line_style = 1;
    int32_t thickness = 1;
    int32_t foreground = 1; // red
    int32_t background = 8; // yellow
    QPoint palette_position{100, 100};
    std::optional<orvl::annotkit::Font> font; // none until set
    std::optional<orvl::annotkit::Bitmap> stamp;
    bool stamp_owned = false;
    std::string stamp_text;
    std::optional<orvl::annotkit::Font> stamp_font;
    int32_t stamp_color = 0;
    uint32_t stamp_flags = 0;
    int use_palette = 0;
    int32_t armed = 0, started = 0;
    int popups = 0;
    int rearm = 0;
};

// The one set of the process (user-interface thread only).
AnnotToolSettings& ToolSettings();
// Puts the settings back to their initial values.
void ResetToolSettings();

// The font a page takes when none is set: Arial, 16 pixels, normal weight.
orvl::annotkit::Font DefaultFont();

// The 8 by 1 placeholder a stamp placement draws first.
orvl::annotkit::Bitmap PlaceholderBitmap();

// The text with every "%D%" replaced by the date and every "%T%" by the
// time of `when`, each in the short format of the user's locale.
std::string ExpandStampText(const std::string& text, const QDateTime& when);

} // namespace orvl::markup
