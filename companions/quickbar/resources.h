// The tool box's resource library, loaded by name from the lib folder beside
// the program's own folder: strings, menus, button sets and icon names.
#pragma once

#include "quickbarres/quickbarres.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>

class QIcon;

namespace orvl::quickbar {

class Resources {
public:
    // The literal message shown when the library is missing.
    static constexpr const char* kMissing = "quickbarres.dll - Resource file not found";

    // Loads libquickbarres.so from `folder` (default: ../lib from the
    // program's folder); false when it is missing or incomplete.
    bool Load(const std::string& folder = "");
    void Unload();
    bool loaded() const { return module_ != nullptr; }

    // String `id`, "" when there is none.
    QString String(std::uint32_t id) const;
    std::string StdString(std::uint32_t id) const { return String(id).toStdString(); }
    bool HasString(std::uint32_t id) const;
    std::span<const QbrItem> Items(std::uint32_t id) const;
    std::uint32_t ImageSize(std::uint32_t toolbar) const;
    // The themed icon of a command (or 128), drawn when the theme has none.
    QIcon Icon(std::uint32_t id, int size) const;
    QString HelpPage(std::uint32_t topic) const;

    ~Resources() { Unload(); }

private:
    void* module_ = nullptr;
    decltype(&QbrString) string_ = nullptr;
    decltype(&QbrItems) items_ = nullptr;
    decltype(&QbrImageSize) image_size_ = nullptr;
    decltype(&QbrIconName) icon_name_ = nullptr;
    decltype(&QbrHelpPage) help_page_ = nullptr;
};

// The resources of the running tool box.
Resources& Res();

} // namespace orvl::quickbar
