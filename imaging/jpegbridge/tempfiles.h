// Private temporary files of the conversions, in the instance's tmp folder.
#pragma once

#include <string>

namespace orvl::jpegbridge {

// Creates a new empty file named prefix + six random characters (mode
// 0600) in the instance's tmp folder; its path, or an empty string. When
// fd is given the file stays open for writing and *fd receives it.
std::string make_temp_file(const char* prefix, int* fd = nullptr);

// Deletes a file, ignoring one that is already gone.
void remove_file(const std::string& path);

} // namespace orvl::jpegbridge
