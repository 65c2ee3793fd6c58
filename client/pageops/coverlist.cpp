// The fax cover-page list: ids sorted by name in the profile store, two files
// per cover page ("<id>c.tif" and "<id>c.cvr") in the cover-page folder.
#include "pageops/pageops.h"

#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "osglue/textfield.h"

#include <cstdio>
#include <cstring>
#include <new>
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

// The id at a list position, 0 when missing.
uint16_t id_at(unsigned position) {
    std::string k = key("Id", position);
    if (!ProfileKeyExist(kSection, k.c_str()))
        return 0;
    return uint16_t(ReadProfileInt(kSection, k.c_str(), 0));
}

std::string name_of(uint16_t id) {
    char buf[64] = {};
    ReadProfileStr(kSection, key("Name", id).c_str(), buf, sizeof buf, "");
    return buf;
}

uint16_t count() {
    return uint16_t(ReadProfileInt(kSection, "Count", 0));
}

// The configured value of a key with "\\" read as "/"; empty when unset or
// left at its default "\\".
std::string setting(const char* name) {
    char buf[256] = {};
    ReadProfileStr("Common", name, buf, sizeof buf, "");
    std::string f = buf;
    for (char& c : f)
        if (c == '\\')
            c = '/';
    return f == "/" ? std::string() : f;
}

// The cover-page folder: the configured one, else the instance's own
// (never the file-system root).
std::string folder() {
    std::string f = setting("PN Cover Page Directory");
    if (f.empty()) {
        f = orvl::osglue::root_directory() + "/covers";
        mkdir(f.c_str(), 0700);
    }
    return f;
}

std::string join(std::string dir, const std::string& name) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + name;
}

std::string file_path(uint16_t id, const char* ext) {
    return join(folder(), std::to_string(id) + "c." + ext);
}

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
    FILE* in = fopen(source, "rb");
    if (!in)
        return false;
    FILE* out = fopen(target.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    std::vector<char> block;
    // Both files are closed and the copy removed when memory runs out.
    try {
        block.resize(16384);
    } catch (const std::bad_alloc&) {
        fclose(in);
        fclose(out);
        unlink(target.c_str());
        return false;
    }
    bool ok = true;
    for (;;) {
        size_t got = fread(block.data(), 1, block.size(), in);
        if (got > 0 && fwrite(block.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
        if (got < block.size()) {
            ok = !ferror(in);
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0)
        ok = false;
    if (!ok)
        unlink(target.c_str());
    return ok;
}

// Names the id unless another cover page already bears the name.
DocXResult name_check(uint16_t id, const char* name) {
    if (!name)
        return DOCX_BAD_ARGUMENT;
    // Cut at a character boundary: never half a multibyte character.
    std::string cut(name,
                    orvl::osglue::utf8_fit(std::string_view(name, strnlen(name, 256)), kNameMax));
    uint16_t n = count();
    for (unsigned i = 0; i < n; ++i) {
        uint16_t other = id_at(i);
        if (other != 0 && other != id && strcasecmp(name_of(other).c_str(), cut.c_str()) == 0)
            return DOCX_FAILED;
    }
    WrtProfileString(kSection, key("Name", id).c_str(), cut.c_str());
    return DOCX_OK;
}

// Exchange sort by name without regard to case (equal names keep their
// order), then every position's id is written again.
DocXResult sort_list() {
    struct Entry {
        uint16_t id;
        std::string name;
    };
    uint16_t n = count();
    std::vector<Entry> entries;
    entries.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        uint16_t id = id_at(i);
        if (id == 0)
            return DOCX_FAILED;
        std::string name = name_of(id);
        if (name.empty())
            return DOCX_FAILED;
        entries.push_back({id, name});
    }
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (strcasecmp(entries[i].name.c_str(), entries[j].name.c_str()) > 0)
                std::swap(entries[i], entries[j]);
    for (unsigned i = 0; i < entries.size(); ++i)
        WrtProfileInt(kSection, key("Id", i).c_str(), entries[i].id);
    return DOCX_OK;
}

void fill(uint16_t id, const std::string& name, DocCvPageInfo* info) {
    memset(info, 0, sizeof *info);
    info->id = id;
    orvl::osglue::copy_text_field(info->name, sizeof info->name, name);
    snprintf(info->image_path, sizeof info->image_path, "%s", file_path(id, "tif").c_str());
    snprintf(info->field_path, sizeof info->field_path, "%s", file_path(id, "cvr").c_str());
}

} // namespace

extern "C" {

DocXResult DocCvPageGetDefaultTif(char* out, uint16_t length) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!out)
                return DOCX_BAD_ARGUMENT;
            const std::string dir = folder();
            std::string base = setting("Cover Page default base");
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
            *out = count();
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetID(uint16_t position, uint16_t* id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!id)
                return DOCX_BAD_ARGUMENT;
            *id = id_at(position);
            return *id == 0 ? DOCX_FAILED : DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetInfo(uint16_t id, DocCvPageInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0 || !info)
                return DOCX_BAD_ARGUMENT;
            std::string name = name_of(id);
            if (name.empty())
                return DOCX_FAILED;
            fill(id, name, info);
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageGetInfoByName(const char* name, DocCvPageInfo* info) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (!name || !info)
                return DOCX_BAD_ARGUMENT;
            uint16_t n = count();
            for (unsigned i = 0; i < n; ++i) {
                uint16_t id = id_at(i);
                if (id == 0)
                    continue;
                std::string have = name_of(id);
                if (!have.empty() && strcasecmp(have.c_str(), name) == 0) {
                    fill(id, have, info);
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
            bool a = copy_file(image_file, file_path(id, "tif"));
            bool b = copy_file(field_file, file_path(id, "cvr"));
            return a && b ? DOCX_OK : DOCX_FAILED;
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageAdd(const char* image_file, const char* field_file, const char* name,
                        uint16_t* out) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            uint16_t id = uint16_t(ReadProfileInt(kSection, "Next Id", 1));
            WrtProfileInt(kSection, "Next Id", uint16_t(id + 1));
            DocXResult r = name_check(id, name);
            if (r != DOCX_OK)
                return r;
            r = DocCvPageUpdate(id, image_file, field_file);
            if (r != DOCX_OK)
                return r;
            uint16_t n = count();
            WrtProfileInt(kSection, key("Id", n).c_str(), id);
            WrtProfileInt(kSection, "Count", uint16_t(n + 1));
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
            DocXResult r = name_check(id, name);
            return r != DOCX_OK ? r : sort_list();
        },
        [] { return DOCX_NO_MEMORY; });
}

DocXResult DocCvPageDelete(uint16_t id) {
    return orvl::osglue::guarded(
        [&]() -> DocXResult {
            if (id == 0)
                return DOCX_BAD_ARGUMENT;
            DeleteProfileKey(kSection, key("Name", id).c_str());
            unlink(file_path(id, "tif").c_str());
            unlink(file_path(id, "cvr").c_str());
            uint16_t n = count();
            unsigned at = 0;
            for (; at < n; ++at)
                if (id_at(at) == id)
                    break;
            if (at == n)
                return DOCX_OK;
            // Close the gap: later ids move down, positions without an id drop.
            unsigned write = at;
            for (unsigned read = at + 1; read < n; ++read) {
                uint16_t v = id_at(read);
                if (v != 0)
                    WrtProfileInt(kSection, key("Id", write++).c_str(), v);
            }
            for (unsigned i = write; i < n; ++i)
                DeleteProfileKey(kSection, key("Id", i).c_str());
            WrtProfileInt(kSection, "Count", uint16_t(write));
            return DOCX_OK;
        },
        [] { return DOCX_NO_MEMORY; });
}

} // extern "C"
