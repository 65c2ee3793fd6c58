// Attribute 6506 written: the content of a file the client names replaces
// the working file of the open context. Only when the administrator has
// named a folder for it ([Storage Manager] "Direct File Folder"), only for a
// handle whose caller said it serves a loopback session, and only for a
// regular file inside that folder (after resolving links).
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "vaultkeep/datactx.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace orvl::vaultkeep {

namespace {

// The resolved path of `name` when it lies inside the configured folder.
bool confined(const std::string& name, std::string* out) {
    char folder[257];
    ReadProfileStr("Storage Manager", "Direct File Folder", folder, sizeof folder, "");
    if (!folder[0] || name.empty() || name[0] != '/')
        return false;
    // No parent steps at all, whatever they would resolve to.
    std::string p = name;
    for (char& ch : p)
        if (ch == '\\')
            ch = '/';
    if (p.find("/../") != std::string::npos ||
        (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0))
        return false;
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(folder, root) || !realpath(p.c_str(), real))
        return false;
    std::string base = root;
    if (base.back() != '/')
        base += '/';
    if (std::strncmp(real, base.c_str(), base.size()) != 0)
        return false;
    *out = real;
    return true;
}

bool copy_into(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 || write(out, buf, size_t(n)) != n)
            ok = false;
    }
    if (out >= 0 && close(out) != 0)
        ok = false;
    close(in);
    return ok;
}

} // namespace

uint16_t replace_working_file(StoreObject* h, uint8_t /*type*/, uint16_t length,
                              const void* value) {
    DataCtx* c = h->data.get();
    if (!c || !c->active || !c->writing)
        return SM_DATA_STATE;
    if (c->session != SESSION_LOOPBACK)
        return SM_NO_RIGHT;
    if (!value || length == 0)
        return SM_INVALID;
    const char* v = static_cast<const char*>(value);
    std::string name(v, strnlen(v, length));
    std::string source;
    if (!confined(name, &source))
        return SM_NO_RIGHT;
    int err = 0;
    bool image = static_cast<bool>(c->img);
    if (image) {
        c->img->Close(1, err);
        c->img.reset();
        c->img_write_started = false;
    } else if (c->plain) {
        std::fclose(c->plain);
        c->plain = nullptr;
    }
    if (!copy_into(source, c->work))
        return SM_DB_FAILURE;
    h->state.fetch_or(ST_CHANGED | (c->type == 256 ? ST_ANNOTATIONS_WRITTEN : ST_PAGES_WRITTEN));
    if (image) {
        c->img = std::make_unique<ImgXFile>();
        if (!c->img->Open(c->work.c_str(), IMG_OPEN_READWRITE, err))
            return SM_DB_FAILURE;
    } else {
        c->plain = std::fopen(c->work.c_str(), "ab+");
        if (!c->plain)
            return SM_DB_FAILURE;
    }
    return SM_OK;
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjSetSessionKind(StoreConn conn, StoreHandle h, uint8_t kind) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (kind != SESSION_REMOTE && kind != SESSION_LOOPBACK)
        return SM_INVALID;
    return orvl::osglue::guarded(
        [&] {
            ctx_of(h)->session = kind;
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

} // extern "C"
