// Working files of data contexts left beside a document (by a process that
// was killed with a context open): each handle's file is the document's
// name, "~", a unique part and the extension.
#include "vaultkeep/store_internal.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace orvl::vaultkeep {

void remove_working_files(const std::string& base) {
    size_t slash = base.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string dir = base.substr(0, slash);
    std::string prefix = base.substr(slash + 1) + "~";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names)
        unlink((dir + "/" + n).c_str());
}

} // namespace orvl::vaultkeep
