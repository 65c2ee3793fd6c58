// The fixed table of profile sections and where each section is stored: the
// product ini file, or the key store's machine or user part under a Server,
// Client or Shared branch below the product's base key.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Storage flags of a table entry.
#define PROFILE_MACHINE 0x200u   // machine part; without it the user part
#define PROFILE_USER_MARK 0x100u // marks user-part sections (informational)
#define PROFILE_SHARED 0x040u    // Shared branch (informational; the default)
#define PROFILE_SERVER 0x020u    // Server branch
#define PROFILE_CLIENT 0x010u    // Client branch
#define PROFILE_INI_FILE 0x201u  // exactly this value: the product ini file
#define PROFILE_UNLISTED 0x240u  // flags used for a section missing from the table

typedef struct ProfileSection {
    const char* name; // only the part before the first "/" counts
    uint32_t flags;
} ProfileSection;

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace orvl::osglue::keymap {

// The table in lookup order.
const ProfileSection* sections(int* count);

// Flags of the first table entry whose name (cut at its first "/") equals the
// section name (cut the same way), without regard to case. False, with
// PROFILE_UNLISTED, when no entry matches.
bool lookup(std::string_view section, uint32_t* flags);

// True when the flags send the section to the product ini file.
inline bool in_ini_file(uint32_t flags) {
    return flags == PROFILE_INI_FILE;
}
inline bool in_machine_part(uint32_t flags) {
    return (flags & PROFILE_MACHINE) != 0;
}

// "\Server", "\Client" or "\Shared".
const char* branch(uint32_t flags);

// Key store path of a section: "Software\" + base + branch + "\" + section.
std::string section_key(std::string_view base_path, uint32_t flags, std::string_view section);

} // namespace orvl::osglue::keymap
#endif
