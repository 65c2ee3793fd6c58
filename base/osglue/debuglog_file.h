// The log file of a debug log: where it lies, how it opens, its banners.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace orvl::osglue::debuglog {

// Resolves a "Log File" setting: "\" reads as "/"; a relative path lies in the
// instance's log/ folder; an absolute one stays. Empty (no file) for an empty
// setting or a path with a ".." component.
std::string resolve_log_path(const std::string& setting);

// Opens the file for reading and writing (mode 0600 when created): emptied
// when append is false, writing at its end when true. Null on failure.
FILE* open_log_file(const std::string& path, bool append);

// The two lines written after opening, for the given local time.
std::string open_banner(const std::string& name, const std::tm& local);

inline constexpr const char* kCloseBanner = "<<< Log File closed normally >>>\n";

} // namespace orvl::osglue::debuglog
