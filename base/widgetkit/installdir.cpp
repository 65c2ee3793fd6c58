// The installation folder and the help file.
#include "widgetkit/widgetkit.h"

#include "osglue/ovfile.h"
#include "osglue/profile.h"

#include <cstdio>
#include <string>

namespace {

// Copies at most MaxFnmLen() - 1 bytes, cut at a character boundary.
void copy_path(char* out, const std::string& path) {
    const size_t limit = static_cast<size_t>(MaxFnmLen()) - 1;
    size_t n = path.size();
    if (n > limit) {
        n = limit;
        while (n > 0 && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80)
            --n;
    }
    std::snprintf(out, n + 1, "%s", path.c_str());
}

} // namespace

int UIGetInstallDir(char* out) {
    if (out)
        copy_path(out, osglue::root_directory());
    return 1;
}

int UIGetHelpFile(char* out) {
    if (out)
        copy_path(out, osglue::root_directory() + "/" + UILoadString(UI_IDS_HELP_FILE));
    return 1;
}
