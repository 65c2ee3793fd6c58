// Folding and unfolding of word-list paths against the database folder.
#include "indexstore/linkfold.h"

#include <cstring>

#include "indexstore/isrdbdefs.h"

namespace orvl::indexstore {

namespace {
constexpr const char kFoldMark[] = "C::";
constexpr size_t kFoldLen = sizeof kFoldMark - 1;
} // namespace

std::string fold_link(const std::string& path) {
    const char* dir = IsrDbDefs::GetDbsDirPath();
    if (!dir)
        return path;
    const size_t n = std::strlen(dir);
    if (n > 0 && path.size() >= n && path.compare(0, n, dir) == 0)
        return kFoldMark + path.substr(n);
    return path;
}

std::string unfold_link(const std::string& stored) {
    if (stored.compare(0, kFoldLen, kFoldMark) != 0)
        return stored;
    const char* dir = IsrDbDefs::GetDbsDirPath();
    // A folded rest written with "\" separators reads as "/".
    std::string rest = stored.substr(kFoldLen);
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    return std::string(dir ? dir : "") + rest;
}

} // namespace orvl::indexstore
