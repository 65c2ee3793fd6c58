// Working files of data contexts beside a document: the document's name,
// "~", a tag, one of a few numbered places and the extension, so that leftovers (of a
// process killed with a context open) are found by their names; earlier
// versions put a random part in place of the number.
#include "vaultkeep/datactx.h"
#include "vaultkeep/store_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orvl::vaultkeep {

namespace {

constexpr int kWorkPlaces = 4;
// Every tag and extension a working file is made with.
const char* const kWorkTags[] = {"", "j", "c", "t", "p", "r"};
const char* const kWorkExts[] = {".qcd", ".tif", ".thm", ".ano", ".imp", ".dat", ".tmp"};

std::string place_name(const std::string& stem, const char* tag, int place,
                       const std::string& ext) {
    return stem + "~" + tag + std::to_string(place) + ext;
}

// Working files of the random form by folder and document name, read once
// per folder and run.
struct RandomForms {
    std::mutex mu;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
        by_folder;
};
RandomForms& random_forms() {
    static RandomForms* r = new RandomForms();
    return *r;
}

// A name after "~" that a numbered place does not give: the random form.
bool is_random_form(const char* rest) {
    const char* dot = std::strrchr(rest, '.');
    size_t n = dot ? size_t(dot - rest) : std::strlen(rest);
    return n >= 6;
}

std::vector<std::string> take_random_forms(const std::string& dir, const std::string& name) {
    RandomForms& r = random_forms();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.by_folder.find(dir);
    if (it == r.by_folder.end()) {
        auto& names = r.by_folder[dir];
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const char* tilde = std::strchr(e->d_name, '~');
                if (tilde && tilde != e->d_name && is_random_form(tilde + 1))
                    names[std::string(e->d_name, size_t(tilde - e->d_name))].push_back(e->d_name);
            }
            closedir(d);
        }
        it = r.by_folder.find(dir);
    }
    std::vector<std::string> out;
    auto n = it->second.find(name);
    if (n != it->second.end()) {
        out = std::move(n->second);
        it->second.erase(n);
    }
    return out;
}

} // namespace

std::string unique_beside(const std::string& like, const char* tag) {
    size_t slash = like.rfind('/');
    size_t dot = like.rfind('.');
    std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                          ? like.substr(dot)
                          : std::string();
    std::string stem = like.substr(0, like.size() - ext.size());
    // The places are tried from a turning start, so that the next working
    // file is seldom named as the one just removed.
    static std::atomic<unsigned> turn{0};
    const unsigned first = turn.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < kWorkPlaces; ++i) {
        std::string name = place_name(stem, tag, int((first + unsigned(i)) % kWorkPlaces), ext);
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST)
            return std::string();
    }
    std::string tpl = stem + "~" + tag + "XXXXXX" + ext;
    std::vector<char> buf(tpl.begin(), tpl.end());
    buf.push_back('\0');
    // The name's room is had before the file exists, so that running out of
    // memory leaves no file nobody knows of.
    std::string made(tpl.size(), '\0');
    int fd = mkstemps(buf.data(), int(ext.size()));
    if (fd < 0)
        return std::string();
    close(fd);
    made.assign(buf.data(), tpl.size());
    return made;
}

void remove_working_files(const std::string& base) {
    size_t slash = base.rfind('/');
    if (slash == std::string::npos)
        return;
    for (const char* tag : kWorkTags)
        for (const char* ext : kWorkExts)
            for (int place = 0; place < kWorkPlaces; ++place)
                unlink(place_name(base, tag, place, ext).c_str());
    std::string dir = base.substr(0, slash);
    for (const std::string& n : take_random_forms(dir, base.substr(slash + 1)))
        unlink((dir + "/" + n).c_str());
}

void forget_working_file_folders() {
    RandomForms& r = random_forms();
    std::lock_guard<std::mutex> g(r.mu);
    r.by_folder.clear();
}

} // namespace orvl::vaultkeep
