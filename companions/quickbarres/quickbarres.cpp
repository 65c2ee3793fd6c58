// Menus, button sets, icon names and help pages of the tool box.
#include "quickbarres/quickbarres.h"

#include <iterator>

namespace {

// The buttons in bar order: the five tools, the desktop manager, settings
// and help.
constexpr QbrItem kButtons[] = {
    {32771, nullptr}, {32772, nullptr}, {0, nullptr},     {32784, nullptr}, {32785, nullptr},
    {32786, nullptr}, {0, nullptr},     {32787, nullptr}, {32775, nullptr}, {57667, nullptr},
};

// Left button: the tools and the settings.
constexpr QbrItem kMenu144[] = {
    {32771, "&Fax"},    {32772, "&E-mail"}, {32784, "Scan &Text"},   {32785, "Scan &Photo"},
    {32786, "&Custom"}, {0, nullptr},       {32775, "&Settings..."}, {142, "Show &Tool Box"},
};

// Right button: the push-button action, the window, help and exit.
constexpr QbrItem kMenu145[] = {
    {219, "Scan Button: &None"},
    {216, "Scan Button: &Fax"},
    {217, "Scan Button: &E-mail"},
    {218, "Scan Button: Scan &Text"},
    {220, "Scan Button: Scan &Photo"},
    {221, "Scan Button: &Custom"},
    {0, nullptr},
    {142, "&Show Tool Box"},
    {32783, "&Hide Tool Box"},
    {57664, "&About..."},
    {0, nullptr},
    {143, "E&xit"},
};

struct Icon {
    std::uint32_t id;
    const char* name;
};

constexpr Icon kIcons[] = {
    {128, "scanner"},           {32771, "printer"},
    {32772, "mail-send"},       {32784, "text-x-generic"},
    {32785, "image-x-generic"}, {32786, "applications-other"},
    {32787, "folder"},          {32775, "preferences-system"},
    {57667, "help-contents"},
};

} // namespace

extern "C" const QbrItem* QbrItems(std::uint32_t id, std::uint32_t* count) {
    const QbrItem* items = nullptr;
    std::uint32_t n = 0;
    switch (id) {
    case 128:
    case 211:
        items = kButtons;
        n = std::size(kButtons);
        break;
    case 144:
        items = kMenu144;
        n = std::size(kMenu144);
        break;
    case 145:
        items = kMenu145;
        n = std::size(kMenu145);
        break;
    default:
        break;
    }
    if (count)
        *count = n;
    return items;
}

extern "C" std::uint32_t QbrImageSize(std::uint32_t toolbar) {
    return toolbar == 128 ? 32 : toolbar == 211 ? 16 : 0;
}

extern "C" const char* QbrIconName(std::uint32_t id) {
    for (const Icon& i : kIcons)
        if (i.id == id)
            return i.name;
    return nullptr;
}

extern "C" const char* QbrHelpPage(std::uint32_t topic) {
    (void)topic;
    return "quickbar.html";
}
