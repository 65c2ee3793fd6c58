// Ini files with the semantics of the Windows private-profile functions
// (see initext.h for the line rules).
//
// Reads take no lock: a write never changes a file in place. A write takes an
// exclusive lock on "<file>.lock" beside the file, reads the current text,
// applies its one edit, writes a temporary file in the same folder, flushes it
// to disk and renames it over the old file, so that concurrent writers of
// different keys lose nothing and a reader sees either the old or the new file.
// New files get mode 0644; a rewritten file keeps its mode without any write
// bit for group or others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvl::inifile {

enum class Status {
    Ok = 0,
    NotFound = 1,    // file, section or key missing
    IoError = 2,     // the file or its folder can not be read or written
    Busy = 3,        // another writer held the lock past the time-out
    BadArgument = 4, // a name or value the file format can not hold
};

// The value of [section] key.
Status read(const std::string& path, std::string_view section, std::string_view key,
            std::string* out);

// Key names of [section] in file order; NotFound when there is no such section.
Status keys(const std::string& path, std::string_view section, std::vector<std::string>* out);

// Section names in file order.
Status sections(const std::string& path, std::vector<std::string>* out);

// Writes [section] key=value. A missing value deletes the key; a missing key
// deletes the whole section. Deleting what is not there is Ok and leaves the
// file untouched (and does not create it).
Status write(const std::string& path, std::string_view section, std::optional<std::string_view> key,
             std::optional<std::string_view> value);

// Removes group and other write permission from an existing file.
Status secure(const std::string& path);

// How long a write waits for another writer's lock (default 10000 ms).
void set_lock_timeout_ms(int ms);

} // namespace orvl::inifile
