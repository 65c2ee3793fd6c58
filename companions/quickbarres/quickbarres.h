// quickbarres: the tool box's resources by number: strings, the two tray
// menus, the two button sets and the icon names of the buttons.
#pragma once

#include <cstdint>

extern "C" {

// One item of a button set or a menu: a command id (0 a separator) and, for
// menus, the item's text.
struct QbrItem {
    std::uint32_t command;
    const char* text;
};

// The text of string `id`, or null when there is none.
const char* QbrString(std::uint32_t id);

// The items of toolbar 128 (large buttons) or 211 (small buttons), or of menu
// 144 or 145; null for another id. `count` gets the number of items.
const QbrItem* QbrItems(std::uint32_t id, std::uint32_t* count);

// Edge of the images of a button set in pixels (0 for another id).
std::uint32_t QbrImageSize(std::uint32_t toolbar);

// The freedesktop icon name of a button's command, or of icon 128 (the
// program's own); null when there is none.
const char* QbrIconName(std::uint32_t id);

// The help page (HTML) of a help topic id, or of the contents for 0; null
// when there is none.
const char* QbrHelpPage(std::uint32_t topic);
}
