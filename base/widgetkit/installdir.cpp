// The installation folder and the help file.
#include "widgetkit/widgetkit.h"

#include "osglue/ovfile.h"
#include "osglue/profile.h"
#include "osglue/textfield.h"

#include <cstdio>
#include <string>

namespace {

// Copies at most MaxFnmLen() - 1 bytes, cut at a character boundary.
void copy_path(char* out, const std::string& path) {
    orvl::osglue::copy_text_field(out, static_cast<size_t>(MaxFnmLen()), path);
}

} // namespace

int UIGetInstallDir(char* out) {
    if (out)
        copy_path(out, orvl::osglue::root_directory());
    return 1;
}

int UIGetHelpFile(char* out) {
    if (out)
        copy_path(out, orvl::osglue::root_directory() + "/" + UILoadString(UI_IDS_HELP_FILE));
    return 1;
}
