// Linked file paths, automatic names and the confinement of links.
#include "folio/link_paths.h"

#include <cctype>
#include <vector>

#include "folio/file_helpers.h"

namespace orvl::folio {

// Cleans up path text and decides where a document's stored links lead. Normalizing unifies
// separators and drops empty and "." parts but keeps ".." parts, so that the later checks can see
// and refuse them; "a\.\b//c" becomes "a/b/c". LinkScope normalizes each link before judging it,
// and its checks compare text against the folder taken from the document's path. Only resolve()
// asks whether a file exists, trying place() first and by_name() second.
std::string normalize_path(const std::string& p) {
    std::string s = p;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(s[i]);
    }
    // Drop "." parts.
    std::string clean;
    size_t start = 0;
    bool absolute = !out.empty() && out[0] == '/';
    std::vector<std::string> parts;
    // The loop runs one step past the end so that the last part, which has no "/" after it, is
    // collected too.
    for (size_t i = 0; i <= out.size(); ++i)
        if (i == out.size() || out[i] == '/') {
            std::string part = out.substr(start, i - start);
            if (!part.empty() && part != ".")
                parts.push_back(part);
            start = i + 1;
        }
    if (absolute)
        clean.push_back('/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            clean += "/";
        clean += parts[i];
    }
    return clean;
}

std::string folder_of(const std::string& p) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string name_of(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Compares whole parts: "a/../b" has a parent part, "a/..b" has none.
static bool has_parent_part(const std::string& n) {
    size_t start = 0;
    for (size_t i = 0; i <= n.size(); ++i)
        if (i == n.size() || n[i] == '/') {
            if (n.compare(start, i - start, "..") == 0 && i - start == 2)
                return true;
            start = i + 1;
        }
    return false;
}

static bool has_drive(const std::string& n) {
    return n.size() >= 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':';
}

// Looks for both separators because its callers pass paths that need not be normalized.
static size_t name_start(const std::string& p) {
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// For example "scans/doc_P12.dpg" is cut to "scans/doc_P12" and then to "scans/doc".
std::string data_path_from(const std::string& file) {
    std::string s = file;
    size_t dot = s.rfind('.');
    // A dot before the start of the name belongs to a folder, as in "a.b/doc", and must not cut
    // the path there.
    if (dot != std::string::npos && dot >= name_start(s))
        s.erase(dot);
    size_t end = s.size();
    size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    // At least one digit is required, so "doc_P" stays whole; digits >= 2 keeps the two reads
    // before the digits inside the string.
    if (digits < end && digits >= 2 && s[digits - 2] == '_' && s[digits - 1] == 'P')
        s.erase(digits - 2);
    return s;
}

std::string sibling_name(const std::string& data_file, const char* ext) {
    std::string s = data_file;
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && dot >= name_start(s))
        s.erase(dot);
    return s + "." + ext;
}

// Keeps the folder in two spellings, as given and as full_path returns it, since an absolute link
// may use either one.
LinkScope::LinkScope(const std::string& document) {
    folder_ = folder_of(normalize_path(document));
    real_folder_ = full_path(folder_);
}

bool LinkScope::inside(const std::string& path) const {
    std::string n = normalize_path(path);
    if (n.empty() || n[0] != '/' || has_parent_part(n))
        return false;
    auto under = [&](const std::string& dir) {
        if (dir.empty())
            return false;
        if (dir == "/")
            return true;
        // The "/" after the prefix matters: with the folder "/data/docs", "/data/docs2/x" is
        // outside. The folder itself does not count as inside.
        return n.size() > dir.size() && n.compare(0, dir.size(), dir) == 0 && n[dir.size()] == '/';
    };
    return under(folder_) || under(real_folder_);
}

std::string LinkScope::place(const std::string& link) const {
    std::string n = normalize_path(link);
    if (n.empty() || has_parent_part(n) || folder_.empty())
        return {};
    if (n[0] == '/') {
        if (inside(n))
            return n;
        // With the folder "/data", the outside link "/old/a.dpg" becomes "/data/a.dpg".
        return by_name(link);
    }
    if (has_drive(n))
        return by_name(link);
    return folder_ == "/" ? "/" + n : folder_ + "/" + n;
}

std::string LinkScope::by_name(const std::string& link) const {
    std::string n = normalize_path(link);
    if (n.empty() || has_parent_part(n) || folder_.empty())
        return {};
    std::string name = name_of(n);
    // A link such as "C:\" normalizes to "C:" and leaves no file name to look up.
    if (name.empty() || (has_drive(name) && name.size() == 2))
        return {};
    return folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

std::string LinkScope::resolve(const std::string& link) const {
    std::string p = place(link);
    if (p.empty() || file_exists(p))
        return p;
    std::string b = by_name(link);
    if (!b.empty() && file_exists(b))
        return b;
    // Nothing exists at either path, so the caller still gets the first choice, for instance to
    // name it in an error.
    return p;
}

// Stricter than place(): links with a drive and absolute links outside the folder are refused
// here, not redirected by name.
bool LinkScope::acceptable(const std::string& link) const {
    std::string n = normalize_path(link);
    if (n.empty() || has_parent_part(n) || has_drive(n))
        return false;
    return n[0] != '/' || inside(n);
}

} // namespace orvl::folio
