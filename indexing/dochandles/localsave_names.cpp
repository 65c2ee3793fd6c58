// Names of the working copies that the local saves make of page files.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dochandles/isrhandlecommon.h"
#include "dochandles/localsave.h"

namespace orvl::dochandles {

std::string working_copy_name(const char* path, const char* suffix) {
    if (!path || !*path || !suffix)
        return {};
    const std::string p(path);
    // Only the file name's extension goes: a "." in a folder name (as in
    // ".local") must not move the copy into another folder.
    const size_t slash = p.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // A leading "." belongs to the name (".page.tif" keeps ".page").
    const size_t from = name < p.size() && p[name] == '.' ? name + 1 : name;
    const size_t dot = p.find('.', from);
    std::string out = p.substr(0, dot == std::string::npos ? p.size() : dot);
    out += suffix;
    if (out.size() >= PATH_MAX)
        return {};
    return out;
}

PrivateWorkingCopy::PrivateWorkingCopy(const char* source, const char* suffix) {
    if (!source || !*source || !suffix)
        return;
    const std::string p(source);
    const size_t slash = p.find_last_of("/\\");
    const std::string name =
        working_copy_name(p.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), suffix);
    char tmp[PATH_MAX];
    if (name.empty() || IsrHandleCommon::GetExistingTmpPath(tmp, sizeof tmp) != IsrDefs::OK_STATUS)
        return;
    std::string pattern = std::string(tmp) + "/copy_XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    dir_ = pattern;
    path_ = dir_ + "/" + name;
    if (path_.size() >= PATH_MAX)
        path_.clear();
}

PrivateWorkingCopy::~PrivateWorkingCopy() {
    if (dir_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace orvl::dochandles
