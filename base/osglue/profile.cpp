// The profile store's reads and writes, routed by the section table to the
// product ini file or the key store.
#include "osglue/profile.h"
#include "osglue/boundary.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "keystore/keystore.h"
#include "osglue/keymap.h"
#include "osglue/profile_detail.h"
#include "osglue/textfield.h"

namespace ks = orvl::keystore;
namespace ini = orvl::inifile;

namespace orvl::osglue {

namespace {

constexpr const char* kDefaultBasePath = "Vantor Information Systems\\Orvella Desktop Manager";
constexpr size_t kIniReadMax = 255;      // 256-byte buffer of the ini reads
constexpr size_t kRegistryReadMax = 511; // 512-byte buffer of the key-store reads

// Tells where a section lives. When ini is true, part and key keep their defaults and mean
// nothing.
struct Place {
    bool ini = false;
    ks::Part part = ks::Part::Machine;
    std::string key; // key-store path of the section
};

// Reads the ini file directly instead of going through place(). "Registry" is not in the section
// table, so place() would record it as missing, and that write needs the base path again, without
// end. Any status but Ok gives the default path.
std::string base_path() {
    std::string v;
    if (cached_ini_read(product_ini_path(), "Registry", "Base_Path", &v) != ini::Status::Ok)
        return kDefaultBasePath;
    v.resize(utf8_fit(v, kIniReadMax));
    return v;
}

// Looks the section up; a section missing from the table is recorded.
Place place(const char* section) {
    uint32_t flags;
    // The write calls place() again for "Missing Section", which the table does list, so the
    // recursion stops after one level. Its result is ignored: a failed record does not stop the
    // lookup. Even a plain read of an unlisted section can therefore write to the store.
    if (!keymap::lookup(section, &flags))
        WrtProfileString("Missing Section", section, "1");
    Place p;
    // This has to be decided before the part is, because the ini value 0x201 also contains the
    // machine bit 0x200.
    p.ini = keymap::in_ini_file(flags);
    if (!p.ini) {
        p.part = keymap::in_machine_part(flags) ? ks::Part::Machine : ks::Part::User;
        p.key = keymap::section_key(base_path(), flags, section);
    }
    return p;
}

} // namespace

std::string product_ini_path() {
    std::string dir = orvl::instance::path(orvl::instance::Folder::Windows);
    return dir.empty() ? std::string() : dir + "/orvl.ini";
}

// Returns 0 and writes nothing when there is no room even for a terminator.
uint16_t copy_out(std::string_view text, char* out, uint16_t size) {
    if (!out || size == 0)
        return 0;
    return static_cast<uint16_t>(copy_text_field(out, size, text));
}

// Text without leading digits gives 0, and "12abc" gives 12. Values beyond the range of int are
// held at its limits instead of wrapping.
int decimal_value(const char* text) {
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The default travels as text through the reader and is parsed like a stored value. It therefore
// applies only when the reader falls back to it; a stored value such as "abc" yields 0, not the
// default. Eight bytes are enough, as the largest default, 65535, takes six with its terminator.
int read_int(StringReader read, const char* section, const char* key, uint16_t def) {
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "%u", static_cast<unsigned>(def));
    char buf[256];
    read(section, key, buf, sizeof buf, fallback);
    return decimal_value(buf);
}

} // namespace orvl::osglue

using namespace orvl::osglue;

namespace orvl::osglue {

namespace {

// The value of [section] key as ReadProfileStr takes it: Missing for a value
// it would replace by the default (absent, of another type, too long),
// Failed when the store could not be read.
ProfileRead read_value(const char* section, const char* key, std::string* text) {
    // Handles both stores for the public readers. On Missing or Failed, *text may already hold
    // something, for example an overlong key-store value, so callers use it only on Found.
    Place p = place(section);
    if (p.ini) {
        std::string v;
        switch (cached_ini_read(product_ini_path(), section, key, &v)) {
        case ini::Status::Ok:
            break;
        case ini::Status::NotFound:
        case ini::Status::BadArgument:
            return ProfileRead::Missing;
        default:
            return ProfileRead::Failed;
        }
        // An ini value that is too long is cut to 255 bytes and still counts as found, whereas an
        // overlong key-store value is treated as missing.
        v.resize(utf8_fit(v, kIniReadMax));
        *text = std::move(v);
        return ProfileRead::Found;
    }
    ks::Value v;
    // Each profile key is a key of its own below the section's key, so its name becomes the last
    // part of the path.
    switch (ks::get_value(p.part, p.key + "\\" + key, "", &v)) {
    case ks::Status::Ok:
        break;
    case ks::Status::NotFound:
    case ks::Status::BadArgument:
        return ProfileRead::Missing;
    default:
        return ProfileRead::Failed;
    }
    // A string ends at its first zero byte, if it has one, as it would for a C caller. Numbers
    // become decimal text, and other types count as missing.
    if (v.type == ks::Type::String)
        *text = v.data.substr(0, strnlen(v.data.c_str(), v.data.size()));
    else if (v.type == ks::Type::Number)
        *text = std::to_string(v.number);
    else
        return ProfileRead::Missing;
    // 511 bytes are still accepted; 512 count as missing and lead to the caller's default.
    return text->size() > kRegistryReadMax ? ProfileRead::Missing : ProfileRead::Found;
}

} // namespace

ProfileRead read_profile_text(const char* section, const char* key, std::string* out) {
    if (!section || !key || !out)
        return ProfileRead::Missing;
    return guarded(
        [&] {
            std::string text;
            ProfileRead r = read_value(section, key, &text);
            // The caller's string is touched only on success, so a default placed in it beforehand
            // survives Missing and Failed.
            if (r == ProfileRead::Found)
                *out = std::move(text);
            return r;
        },
        [] { return ProfileRead::Failed; });
}

ProfileRead read_profile_number(const char* section, const char* key, int* out) {
    std::string text;
    ProfileRead r = read_profile_text(section, key, &text);
    // *out likewise keeps its earlier value unless a value was found. A null out still gets the
    // status.
    if (r == ProfileRead::Found && out)
        *out = decimal_value(text.c_str());
    return r;
}

} // namespace orvl::osglue

extern "C" uint16_t ReadProfileStr(const char* section, const char* key, char* out, uint16_t size,
                                   const char* def) {
    return guarded(
        [&]() -> uint16_t {
            // A null default acts as an empty one. Missing and Failed both end in the default
            // here; read_profile_text() is the way to tell them apart.
            const std::string_view fallback = def ? def : "";
            if (!section || !key)
                return copy_out(fallback, out, size);
            std::string text;
            if (read_value(section, key, &text) != ProfileRead::Found)
                return copy_out(fallback, out, size);
            return copy_out(text, out, size);
        },
        [&]() -> uint16_t { return copy_out(def ? def : "", out, size); });
}

extern "C" SysResult WrtProfileString(const char* section, const char* key, const char* value) {
    return guarded(
        [&]() -> SysResult {
            if (!section)
                return SYSERR_FAILED;
            Place p = place(section);
            if (p.ini) {
                // An absent key or value is passed on as an empty optional, which keeps null
                // distinct from an empty string.
                std::optional<std::string_view> k, v;
                if (key)
                    k = key;
                if (value)
                    v = value;
                return ini::write(product_ini_path(), section, k, v) == ini::Status::Ok
                           ? SYS_OK
                           : SYSERR_FAILED;
            }
            // In the key store a null key is refused, and this check also protects the path built
            // from it below.
            if (!key)
                return SYSERR_FAILED;
            // The section's key is made first; a path left half made stays.
            if (ks::create_key(p.part, p.key) != ks::Status::Ok)
                return SYSERR_FAILED;
            const std::string path = p.key + "\\" + key;
            // A null value deletes the key, which DeleteProfileKey relies on. The section's key
            // has been created by then, so even a deletion can leave a new, empty section behind.
            ks::Status s = value ? ks::set_value(p.part, path, "", ks::Value::string(value))
                                 : ks::delete_key(p.part, path);
            return s == ks::Status::Ok ? SYS_OK : SYSERR_FAILED;
        },
        [&]() -> SysResult { return SYSERR_FAILED; });
}

extern "C" int ReadProfileInt(const char* section, const char* key, uint16_t def) {
    return read_int(ReadProfileStr, section, key, def);
}

extern "C" SysResult WrtProfileInt(const char* section, const char* key, uint16_t value) {
    // The largest value, 65535, needs five digits and a terminator, so eight bytes are enough.
    char text[8];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return WrtProfileString(section, key, text);
}

extern "C" SysResult DeleteProfileKey(const char* section, const char* key) {
    return WrtProfileString(section, key, nullptr);
}

extern "C" int ProfileKeyExist(const char* section, const char* key) {
    return guarded(
        [&]() -> int {
            if (!section)
                return 0;
            Place p = place(section);
            if (p.ini) {
                // Without a key the question is whether the section itself exists, answered by
                // whether its keys can be listed.
                if (!key) {
                    std::vector<std::string> names;
                    return cached_ini_keys(product_ini_path(), section, &names) == ini::Status::Ok
                               ? 1
                               : 0;
                }
                std::string v;
                if (cached_ini_read(product_ini_path(), section, key, &v) != ini::Status::Ok)
                    return 0;
                // An ini value of exactly "-1" counts as not existing. The key-store branch below
                // has no such rule and looks only at whether the key is there.
                return v.substr(0, kIniReadMax) == "-1" ? 0 : 1;
            }
            const std::string path = key ? p.key + "\\" + key : p.key;
            return ks::key_exists(p.part, path) == ks::Status::Ok ? 1 : 0;
        },
        [&]() -> int { return 0; });
}

extern "C" int GetRegBasePath(char* out) {
    // The buffer must hold 256 bytes, as no size is passed. The result is what copy_out() returns,
    // 0 for a null buffer.
    return guarded([&]() -> int { return copy_out(base_path(), out, 256); },
                   [&]() -> int { return copy_out("", out, 256); });
}

extern "C" int IsNT(void) {
    return 1;
}
