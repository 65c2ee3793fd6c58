// Paths of a document's linked files: the data path and automatic names, and
// where a stored link may be followed. Links are followed only inside the
// document's own folder: a link with a ".." part is refused, a relative link
// is taken from that folder, and an absolute link outside it is looked up by
// its file name in that folder. "\" is read as "/".
#pragma once

#include <string>

namespace orvl::folio {

std::string normalize_path(const std::string& p);
std::string folder_of(const std::string& p); // without the last "/"
std::string name_of(const std::string& p);   // after the last "/"

// The base of automatic names: the file's path cut at the last "." of its
// name, then cut before a trailing "_P" and digits.
std::string data_path_from(const std::string& file);

// The name of a page's annotation or thumbnail file made from its data
// file's path: cut at the last "." of the file name, then "." and ext.
std::string sibling_name(const std::string& data_file, const char* ext);

class LinkScope {
public:
    LinkScope() = default;
    // document: the absolute path of the compound document file.
    explicit LinkScope(const std::string& document);

    const std::string& folder() const { return folder_; }
    // True for a path that lies in the document's folder (or below it).
    bool inside(const std::string& path) const;
    // Where a stored link points, kept inside the folder; empty when refused.
    std::string place(const std::string& link) const;
    // The file of the link's name in the document's folder; empty when refused.
    std::string by_name(const std::string& link) const;
    // place(), or by_name() when nothing exists at place() but there.
    std::string resolve(const std::string& link) const;
    // True for a link that place() accepts and keeps where it points.
    bool acceptable(const std::string& link) const;

private:
    std::string folder_;
    std::string real_folder_;
};

} // namespace orvl::folio
