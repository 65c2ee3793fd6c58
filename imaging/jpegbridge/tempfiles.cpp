// Temporary files in the instance's tmp folder.
#include "jpegbridge/tempfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "instance/instance.h"

namespace orvl::jpegbridge {

// Creates temporary files under names that cannot collide and deletes them again. The file
// outlives the call, so whoever receives the path must pass it to remove_file.
std::string make_temp_file(const char* prefix, int* fd) {
    const std::string folder = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (folder.empty())
        return {};
    std::string tmpl = folder + "/" + prefix + "XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int f = ::mkostemp(buf.data(), O_CLOEXEC);
    if (f < 0)
        return {};
    if (fd)
        *fd = f;
    else
        ::close(f);
    return buf.data();
}

void remove_file(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace orvl::jpegbridge
