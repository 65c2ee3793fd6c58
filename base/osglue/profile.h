// The profile store: all configuration of the system, read and written by
// section and key as in an ini file. The section table (keymap.h) decides
// where a section lives:
//   - the product ini file "orvl.ini" in the instance's windows/ folder;
//   - or the key store (platform/keystore), machine or user part, at
//     Software\<base path>\<Server|Client|Shared>\<section>\<key>, the value
//     being the default value of the key's own key.
// A per-PC ini file "ovlocal.ini" in the [Common] "Root Directory" holds
// machine-local values (fonts of the programs, local paths).
//
// Integer calls work with 16-bit unsigned numbers: defaults and written values
// are taken modulo 65536; a read returns the decimal number in the text.
// A section missing from the table is stored in the machine part's Shared
// branch, and every access records it as [Missing Section] <name> = "1".
// No call keeps state: a value written by one process is read at once by any
// other.
#pragma once

#include <stdint.h>

#include "osglue/sysresult.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads [section] key into out (size bytes, terminator included) and returns
// the length placed there. The default (null = empty) is copied when the
// value is missing or unreadable, or longer than the store's read buffer
// (511 characters in the key store); an ini value is cut to 255 characters.
uint16_t ReadProfileStr(const char* section, const char* key, char* out, uint16_t size,
                        const char* def);

// Writes [section] key = value: 0, or 6 on failure. A null value deletes the
// key (6 when a key-store key does not exist); in an ini-mapped section a null
// key deletes the whole section.
SysResult WrtProfileString(const char* section, const char* key, const char* value);

// The value as a decimal number (leading blanks, optional sign, digits); 0
// when the text has no digits. The default is used when the value is missing.
int ReadProfileInt(const char* section, const char* key, uint16_t def);

// Writes the decimal text of the value: 0 or 6.
SysResult WrtProfileInt(const char* section, const char* key, uint16_t value);

// WrtProfileString with a null value.
SysResult DeleteProfileKey(const char* section, const char* key);

// 1 when the key (for a null key: the section) exists, else 0. An ini value
// that reads "-1" counts as missing.
int ProfileKeyExist(const char* section, const char* key);

// The base path ([Registry] Base_Path of orvl.ini, default
// "Vantor Information Systems\Orvella Desktop Manager"); out holds 256
// characters. Returns the length.
int GetRegBasePath(char* out);

// Reads from ovlocal.ini in the root directory, as ReadProfileStr and
// ReadProfileInt do (no 255-character limit beyond the caller's size).
uint16_t ReadLocalProfileString(const char* section, const char* key, char* out, uint16_t size,
                                const char* def);
int ReadLocalProfileInt(const char* section, const char* key, uint16_t def);

// Section "KEL Local String" of ovlocal.ini; out holds 128 characters.
int GetKelLocalString(const char* key, char* out, const char* def);
int GetKelLocalInt(const char* key, uint16_t def);

// 1: the system answers as Windows NT does.
int IsNT(void);

// Gives the store's files their owner-only write permission again (key store
// files 0644 machine / 0600 user, orvl.ini and ovlocal.ini without group or
// other write). 0, or 0xFFFF when the machine part or its base key can not be
// opened or a file belongs to another user. For installation tools.
uint16_t OvFixAllRegKeys(void);

#ifdef __cplusplus
}

#include <string>

namespace orvl::osglue {

// Path of the product ini file (windows/orvl.ini in the instance).
std::string product_ini_path();

// The [Common] "Root Directory" as a folder of this system: the default
// "\orvl" (any drive) is the instance's root/ folder; an absolute path is
// taken as it is; a relative one lies below the instance folder. "\" reads as
// "/" and a leading drive letter is dropped. The default folder is created on
// first use; a configured one is not.
std::string root_directory();

// Path of the local ini file ovlocal.ini in the root directory.
std::string local_ini_path();

// How a checked read of the profile store ended.
enum class ProfileRead { Found, Missing, Failed };

// Reads [section] key as ReadProfileStr does, but tells a missing value
// (Missing: out untouched) from a store that could not be read, memory
// running out included (Failed): for callers that write back what they read
// and must not take a failed read for a default.
ProfileRead read_profile_text(const char* section, const char* key, std::string* out);

// The value as ReadProfileInt reads it, checked the same way.
ProfileRead read_profile_number(const char* section, const char* key, int* out);

} // namespace orvl::osglue
#endif
