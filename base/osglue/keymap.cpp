// The profile section table and the lookup that places a section.
#include "osglue/keymap.h"

#include <strings.h>

namespace orvl::osglue::keymap {
namespace {

// "InstallReg" stands twice; the second entry is never reached.
const ProfileSection kTable[] = {
    {"Common", 0x240},
    {"Window Placement/%s", 0x110},
    {"setup", 0x220},
    {"PN Cover Pages", 0x201},
    {"PN Viewer", 0x240},
    {"Monitor Position", 0x110},
    {"Orvella Network Services", 0x220},
    {"Storage Manager", 0x220},
    {"SERVER-SERVICE", 0x220},
    {"DsaUtil", 0x220},
    {"Drivers", 0x220},
    {"Cover Sheet", 0x110},
    {"Fonts", 0x110},
    {"EDMS", 0x240},
    {"Device", 0x240},
    {"Timeouts", 0x240},
    {"Debug Log/%s", 0x240},
    {"PC-RVX", 0x220},
    {"Object API", 0x220},
    {"Job Execution", 0x220},
    {"Xport", 0x220},
    {"Request Processing Subsystem", 0x220},
    {"Scanner", 0x240},
    {"Session", 0x240},
    {"Fax Manager", 0x110},
    {"InstallReg", 0x240},
    {"KEL Window", 0x110},
    {"InstallReg", 0x240},
    {"Launcher", 0x110},
    {"Public", 0x201},
    {"Missing Section", 0x240},
};

// Without a slash, find gives npos and substr keeps the whole name. "Debug Log/%s" becomes "Debug
// Log", so a section such as "Debug Log/x" finds that entry; the "%s" is never filled in.
std::string_view head(std::string_view name) {
    return name.substr(0, name.find('/'));
}

} // namespace

const ProfileSection* sections(int* count) {
    if (count)
        *count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

bool lookup(std::string_view section, uint32_t* flags) {
    const std::string_view want = head(section);
    for (const auto& entry : kTable) {
        const std::string_view have = head(entry.name);
        // The sizes must match first, since strncasecmp over want.size() characters alone would
        // let "Font" match "Fonts".
        if (have.size() == want.size() && strncasecmp(have.data(), want.data(), want.size()) == 0) {
            *flags = entry.flags;
            return true;
        }
    }
    *flags = PROFILE_UNLISTED;
    // The flags are set even on this path, so a caller can place an unlisted section without a
    // case of its own.
    return false;
}

// The Server bit is tested first and wins if both bits are set. 0x240 has neither bit and falls
// through to Shared.
const char* branch(uint32_t flags) {
    if (flags & PROFILE_SERVER)
        return "\\Server";
    if (flags & PROFILE_CLIENT)
        return "\\Client";
    return "\\Shared";
}

// The section goes in whole, including what follows a slash, although lookup() ignores that part.
// With base "B" and flags 0x220, "setup" gives "Software\B\Server\setup".
std::string section_key(std::string_view base_path, uint32_t flags, std::string_view section) {
    std::string key = "Software\\";
    key += base_path;
    key += branch(flags);
    key += '\\';
    key += section;
    return key;
}

} // namespace orvl::osglue::keymap
