// The fax cover-page list: ids sorted by name in the profile store, two files
// per cover page ("<id>c.tif" and "<id>c.cvr") in the cover-page folder.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "osglue/textfield.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kSection[] = "PN Cover Pages";
const int kNameMax = 39;

std::string key(const char* prefix, unsigned n) {
    return prefix + std::to_string(n);
}

using orvl::osglue::ProfileRead;

// Checked reads of the list's keys: false when the store could not be read
// (memory running out included), so that no call takes a failed read for a
// missing value and writes the list back from it.

// The id at a list position, 0 when missing.
bool read_id(unsigned position, uint16_t* id) {
    int v = 0;
    ProfileRead r = orvl::osglue::read_profile_number(kSection, key("Id", position).c_str(), &v);
    *id = r == ProfileRead::Found ? uint16_t(v) : 0;
    return r != ProfileRead::Failed;
}

// The name of an id, empty when missing.
bool read_name(uint16_t id, std::string* name) {
    name->clear();
    return orvl::osglue::read_profile_text(kSection, key("Name", id).c_str(), name) !=
           ProfileRead::Failed;
}

bool read_number(const char* name, uint16_t def, uint16_t* out) {
    int v = 0;
    ProfileRead r = orvl::osglue::read_profile_number(kSection, name, &v);
    *out = r == ProfileRead::Found ? uint16_t(v) : def;
    return r != ProfileRead::Failed;
}

bool read_count(uint16_t* n) {
    return read_number("Count", 0, n);
}

struct Entry {
    uint16_t id;
    std::string name;
};

// Every listed position in order (ids 0 and empty names as read).
bool read_list(std::vector<Entry>* out) {
    uint16_t n = 0;
    if (!read_count(&n))
        return false;
    out->clear();
    out->reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Entry e{0, {}};
        if (!read_id(i, &e.id) || (e.id != 0 && !read_name(e.id, &e.name)))
            return false;
        out->push_back(std::move(e));
    }
    return true;
}

// The configured value of a key with "\\" read as "/"; empty when unset or
// left at its default "\\".
bool read_setting(const char* name, std::string* out) {
    std::string f;
    if (orvl::osglue::read_profile_text("Common", name, &f) == ProfileRead::Failed)
        return false;
    for (char& c : f)
        if (c == '\\')
            c = '/';
    *out = f == "/" ? std::string() : f;
    return true;
}

// The cover-page folder: the configured one, else the instance's own
// (never the file-system root).
bool read_folder(std::string* out) {
    std::string f;
    if (!read_setting("PN Cover Page Directory", &f))
        return false;
    if (f.empty()) {
        f = orvl::osglue::root_directory() + "/covers";
        mkdir(f.c_str(), 0700);
    }
    *out = f;
    return true;
}

std::string join(std::string dir, const std::string& name) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + name;
}

std::string file_name(const std::string& folder, uint16_t id, const char* ext) {
    return join(folder, std::to_string(id) + "c." + ext);
}

struct FileClose {
    void operator()(FILE* f) const { fclose(f); }
};

// Copies source onto target in blocks; a failure removes the half-written
// target. A source that is the target file itself, however it is spelled
// (another path, a link), copies nothing: opening the target for writing
// would empty it before it is read.
bool copy_file(const char* source, const std::string& target) {
    struct stat src {
    }, dst{};
    if (stat(source, &src) != 0)
        return false;
    if (stat(target.c_str(), &dst) == 0 && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino)
        return true;
    const std::unique_ptr<FILE, FileClose> in(fopen(source, "rb"));
    if (!in)
        return false;
    // Removes the half-written target unless the copy got done.
    struct Partial {
        const std::string& path;
        bool done = false;
        ~Partial() {
            if (!done)
                unlink(path.c_str());
        }
    };
    std::unique_ptr<FILE, FileClose> out(fopen(target.c_str(), "wb"));
    if (!out)
        return false;
    Partial partial{target};
    std::vector<char> block(16384);
    for (;;) {
        size_t got = fread(block.data(), 1, block.size(), in.get());
        if (got > 0 && fwrite(block.data(), 1, got, out.get()) != got)
            return false;
        if (got < block.size()) {
            if (ferror(in.get()))
                return false;
            break;
        }
    }
    if (fclose(out.release()) != 0)
        return false;
    partial.done = true;
    return true;
}

bool written(SysResult r) {
    return r == SYS_OK;
}

// Names the id unless another listed cover page already bears the name.
DocXResult name_check(uint16_t id, const char* name, const std::vector<Entry>& list) {
    if (!name)
        return DOCX_BAD_ARGUMENT;
    // Cut at a character boundary: never half a multibyte character.
    std::string cut(name,
                    orvl::osglue::utf8_fit(std::string_view(name, strnlen(name, 256)), kNameMax));
    for (const Entry& e : list)
        if (e.id != 0 && e.id != id && strcasecmp(e.name.c_str(), cut.c_str()) == 0)
            return DOCX_FAILED;
    return written(WrtProfileString(kSection, key("Name", id).c_str(), cut.c_str())) ? DOCX_OK
                                                                                     : DOCX_FAILED;
}

// Exchange sort by name without regard to case, then the positions whose id
// changed are written again. A failed write puts the positions already
// written back, so that no page is listed twice and none lost.
DocXResult sort_list() {
    std::vector<Entry> entries;
    if (!read_list(&entries))
        return DOCX_FAILED;
    for (const Entry& e : entries)
        if (e.id == 0 || e.name.empty())
            return DOCX_FAILED;
    const std::vector<Entry> before = entries;
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (strcasecmp(entries[i].name.c_str(), entries[j].name.c_str()) > 0)
                std::swap(entries[i], entries[j]);
    for (unsigned i = 0; i < entries.size(); ++i) {
        if (entries[i].id == before[i].id)
            continue;
        if (!written(WrtProfileInt(kSection, key("Id", i).c_str(), entries[i].id))) {
            for (unsigned k = 0; k < i; ++k)
                if (entries[k].id != before[k].id)
                    WrtProfileInt(kSection, key("Id", k).c_str(), before[k].id);
            return DOCX_FAILED;
        }
    }
    return DOCX_OK;
}

void fill(uint16_t id, const std::string& name, const std::string& folder, DocCvPageInfo* info) {
    memset(info, 0, sizeof *info);
    info->id = id;
    orvl::osglue::copy_text_field(info->name, sizeof info->name, name);
    snprintf(info->image_path, sizeof info->image_path, "%s", file_name(folder, id, "tif").c_str());
    snprintf(info->field_path, sizeof info->field_path, "%s", file_name(folder, id, "cvr").c_str());
}

bool listed(const std::vector<Entry>& list, uint16_t id) {
    for (const Entry& e : list)
        if (e.id == id)
            return true;
    return false;
}

} // namespace

extern "C" {

DocXResult DocCvPageGetDefaultTif(char* out, uint16_t length) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out)
                return DOCX_BAD_ARGUMENT;
            std::string dir, base;
            if (!read_folder(&dir) || !read_setting("Cover Page default base", &base)) {
                if (length > 0)
                    out[0] = '\0';
                return DOCX_FAILED;
            }
            // The room asked for: directory, separator, base and terminator.
            size_t need = dir.size() + base.size() + 1;
            if (length <= need) {
                if (length > 0)
                    out[0] = '\0';
                return DOCX_BAD_ARGUMENT;
            }
            snprintf(out, length, "%s", join(dir, base).c_str());
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetCount(uint16_t* out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out)
                return DOCX_BAD_ARGUMENT;
            return read_count(out) ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetID(uint16_t position, uint16_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!id)
                return DOCX_BAD_ARGUMENT;
            if (!read_id(position, id))
                *id = 0;
            return *id == 0 ? DOCX_FAILED : DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetInfo(uint16_t id, DocCvPageInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0 || !info)
                return DOCX_BAD_ARGUMENT;
            std::string name, folder;
            if (!read_name(id, &name) || name.empty() || !read_folder(&folder))
                return DOCX_FAILED;
            fill(id, name, folder, info);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetInfoByName(const char* name, DocCvPageInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name || !info)
                return DOCX_BAD_ARGUMENT;
            std::vector<Entry> list;
            if (!read_list(&list))
                return DOCX_FAILED;
            for (const Entry& e : list) {
                if (e.id != 0 && !e.name.empty() && strcasecmp(e.name.c_str(), name) == 0) {
                    std::string folder;
                    if (!read_folder(&folder))
                        return DOCX_FAILED;
                    fill(e.id, e.name, folder, info);
                    return DOCX_OK;
                }
            }
            return DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageUpdate(uint16_t id, const char* image_file, const char* field_file) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0 || !image_file || !field_file)
                return DOCX_BAD_ARGUMENT;
            std::string folder;
            if (!read_folder(&folder))
                return DOCX_FAILED;
            bool a = copy_file(image_file, file_name(folder, id, "tif"));
            bool b = copy_file(field_file, file_name(folder, id, "cvr"));
            return a && b ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

// Every store write is checked, the list's own last: a call that fails part
// way leaves at most a name or files of an unlisted number behind, and the
// next id is taken before anything of the new page is written, so that it is
// never given twice. A next id that names a listed page is passed over.
DocXResult DocCvPageAdd(const char* image_file, const char* field_file, const char* name,
                        uint16_t* out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            std::vector<Entry> list;
            uint16_t id = 0;
            if (!read_list(&list) || !read_number("Next Id", 1, &id))
                return DOCX_FAILED;
            for (unsigned tries = 0; (id == 0 || listed(list, id)) && tries < 65536; ++tries)
                ++id;
            if (id == 0 || listed(list, id))
                return DOCX_FAILED;
            if (!written(WrtProfileInt(kSection, "Next Id", uint16_t(id + 1))))
                return DOCX_FAILED;
            DocXResult r = name_check(id, name, list);
            if (r != DOCX_OK)
                return r;
            r = DocCvPageUpdate(id, image_file, field_file);
            if (r != DOCX_OK)
                return r;
            const uint16_t n = uint16_t(list.size());
            if (!written(WrtProfileInt(kSection, key("Id", n).c_str(), id)) ||
                !written(WrtProfileInt(kSection, "Count", uint16_t(n + 1))))
                return DOCX_FAILED;
            r = sort_list();
            if (r == DOCX_OK && out)
                *out = id;
            return r;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageRename(uint16_t id, const char* name) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0)
                return DOCX_BAD_ARGUMENT;
            std::vector<Entry> list;
            if (!read_list(&list))
                return DOCX_FAILED;
            DocXResult r = name_check(id, name, list);
            return r != DOCX_OK ? r : sort_list();
        },
        [] { return DOCX_NO_MEMORY; });
}

// The list is written first, every write checked, with the positions already
// written put back when one fails; the name and files go only once the page
// has left the list, so that no listed id is left without its name.
DocXResult DocCvPageDelete(uint16_t id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0)
                return DOCX_BAD_ARGUMENT;
            std::vector<Entry> list;
            std::string folder;
            if (!read_list(&list) || !read_folder(&folder))
                return DOCX_FAILED;
            const std::string name_key = key("Name", id);
            const std::string image = file_name(folder, id, "tif");
            const std::string fields = file_name(folder, id, "cvr");
            unsigned at = 0;
            const unsigned n = unsigned(list.size());
            for (; at < n; ++at)
                if (list[at].id == id)
                    break;
            if (at < n) {
                // Close the gap: later ids move down, positions without an id
                // drop. Keys are made before anything is written.
                std::vector<uint16_t> after;
                for (unsigned read = at + 1; read < n; ++read)
                    if (list[read].id != 0)
                        after.push_back(list[read].id);
                const unsigned count = at + unsigned(after.size());
                std::vector<std::string> keys;
                keys.reserve(n);
                for (unsigned i = 0; i < n; ++i)
                    keys.push_back(key("Id", i));
                unsigned written_to = at;
                bool ok = true;
                for (; ok && written_to < count; ++written_to)
                    ok = written(
                        WrtProfileInt(kSection, keys[written_to].c_str(), after[written_to - at]));
                if (ok)
                    ok = written(WrtProfileInt(kSection, "Count", uint16_t(count)));
                if (!ok) {
                    // A write that failed may still have reached the store.
                    for (unsigned i = at; i < written_to; ++i)
                        WrtProfileInt(kSection, keys[i].c_str(), list[i].id);
                    WrtProfileInt(kSection, "Count", uint16_t(n));
                    return DOCX_FAILED;
                }
                for (unsigned i = count; i < n; ++i)
                    DeleteProfileKey(kSection, keys[i].c_str());
            }
            DeleteProfileKey(kSection, name_key.c_str());
            unlink(image.c_str());
            unlink(fields.c_str());
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
