// The memory routines, property helpers, the configuration read, the
// configuration lock file and temporary files.
#include "mailtransport/internal.h"

#include "instance/instance.h"
#include "osglue/debuglog.h"
#include "osglue/sysclock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <random>

namespace orvl::mailtransport {

namespace {
MemoryRoutines g_mem;
} // namespace

const MemoryRoutines& mem() {
    return g_mem;
}
// Call this before any block is allocated: the helpers below free through the set that is current
// at that moment, which must be the one that allocated.
void set_mem(const MemoryRoutines& m) {
    g_mem = m;
}

// The log is opened once, on the first call. When it is off, nothing is formatted; longer lines
// are cut to LOG_LINE_SIZE.
void log_line(const char* format, ...) {
    static const LogHandle log = LogOpen("mailtransport");
    if (log == LOG_HANDLE_OFF)
        return;
    char line[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format
    // again.
    LogPrintf(log, "%s", line);
}

const std::vector<ULONG>& config_tags() {
    static const std::vector<ULONG> tags = {PR_FAX_SERVER_NAME,   PR_FAX_MAILBOX_NAME,
                                            PR_FAX_USER_ID,       PR_FAX_FULL_NAME,
                                            PR_FAX_RESERVED_TEXT, PR_FAX_CONNECTION_TYPE};
    return tags;
}

// Copies the values into out and frees the MAPI arrays, so the caller owns only the row. On
// failure out stays empty.
SCODE get_props(MAPIProp* obj, const std::vector<ULONG>& tags, Row& out) {
    out.clear();
    SPropTagArray* array = nullptr;
    if (SCODE s = make_tag_array(mem(), tags, &array); s != S_OK)
        return s;
    ULONG n = 0;
    SPropValue* values = nullptr;
    const SCODE s = obj->GetProps(array, 0, &n, &values);
    mem().release(array);
    // Only failures stop here. A warning still brings values, some perhaps error entries, and is
    // returned to the caller along with them.
    if (FAILED(s)) {
        mem().release(values);
        return s;
    }
    try {
        // The copy can throw, so the array is freed before the exception goes on.
        out = row_from_values(values, n);
    } catch (...) {
        mem().release(values);
        throw;
    }
    mem().release(values);
    return s;
}

// Always gives a Prop: on failure one holding the error code, for an empty row MAPI_E_NOT_FOUND.
// The result is the call's status, so it can be a success while the Prop is an error.
Prop get_prop(MAPIProp* obj, ULONG tag, SCODE* result) {
    Row row;
    const SCODE s = get_props(obj, {tag}, row);
    if (result)
        *result = s;
    if (FAILED(s) || row.empty())
        return Prop::error(tag, FAILED(s) ? s : MAPI_E_NOT_FOUND);
    return row[0];
}

// The null third argument means that problems with single properties are not reported; only the
// overall status comes back.
SCODE set_props(MAPIProp* obj, const Row& values) {
    ULONG n = 0;
    SPropValue* array = nullptr;
    if (SCODE s = row_to_values(mem(), values, &n, &array); s != S_OK)
        return s;
    const SCODE s = obj->SetProps(n, array, nullptr);
    mem().release(array);
    return s;
}

// Looks the tag up without its type and then accepts either string type. The bytes are returned
// unconverted; a missing, failed or non-text value gives an empty string.
std::string text_of(const Row& row, ULONG tag) {
    const Prop* p = find_prop(row, CHANGE_PROP_TYPE(tag, PT_UNSPECIFIED));
    if (!p || p->is_error() || (p->type() != PT_STRING8 && p->type() != PT_UNICODE))
        return {};
    return p->bytes;
}

// Resets out first, so a failure leaves defaults. A missing property reads as "" or 0 and can not
// be told from a stored one.
SCODE read_config(ProfSect* section, Config& out) {
    out = Config{};
    if (!section)
        return MAPI_E_INVALID_PARAMETER;
    Row row;
    const SCODE s = get_props(section, config_tags(), row);
    if (FAILED(s))
        return s;
    auto number = [&](ULONG tag) -> uint32_t {
        const Prop* p = find_prop(row, tag);
        return p && !p->is_error() ? static_cast<uint32_t>(p->num) : 0;
    };
    out.server_name = text_of(row, PR_FAX_SERVER_NAME);
    out.mailbox_name = text_of(row, PR_FAX_MAILBOX_NAME);
    out.user_id = number(PR_FAX_USER_ID);
    out.full_name = text_of(row, PR_FAX_FULL_NAME);
    out.reserved = text_of(row, PR_FAX_RESERVED_TEXT);
    out.connection_type = number(PR_FAX_CONNECTION_TYPE);
    return s;
}

ConfigLock::~ConfigLock() {
    release();
    if (fd_ >= 0)
        ::close(fd_);
}

std::string ConfigLock::path() {
    const std::string run = instance::path(instance::Folder::Run);
    return run.empty() ? std::string() : run + "/ORVELLA_SERVICE_CONFIG_UI_MUTEX";
}

// The descriptor is kept for later calls. O_CLOEXEC matters for the lock too: a program started
// meanwhile would otherwise inherit the descriptor and keep the flock alive.
bool ConfigLock::open() {
    if (fd_ >= 0)
        return true;
    const std::string p = path();
    if (p.empty())
        return false;
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0;
}

// Tries at least once, even with 0 ms, then about every 10 ms. Takes are not counted: a second one
// succeeds at once, and a single release ends both.
bool ConfigLock::take(int ms) {
    if (!open())
        return false;
    if (held_)
        return true;
    const uint64_t end = osglue::clock::now_ms() + static_cast<uint64_t>(ms);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (osglue::clock::now_ms() >= end)
            return false;
        osglue::clock::sleep_ms(10);
    }
}

// The file stays in place. Deleting it would let two processes lock different files under the same
// path.
void ConfigLock::release() {
    if (held_ && fd_ >= 0)
        ::flock(fd_, LOCK_UN);
    held_ = false;
}

std::string display_name(const std::string& logon_name) {
    return std::string(kProviderDisplay) + " (" + logon_name + ")";
}

int64_t filetime_now() {
    // 100 ns intervals between 1601-01-01 and 1970-01-01.
    constexpr int64_t kEpochDelta = 116444736000000000LL;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give the units: one second after 1970 is 116444736010000000.
    return kEpochDelta + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

// One to eight ASCII letters or digits. Dots and slashes fail, so temp_file can append the text
// without changing the folder.
bool valid_extension(const std::string& ext) {
    if (ext.empty() || ext.size() > 8)
        return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Creates an empty file and returns its path, or "" on failure. Removing the file is left to the
// caller.
std::string temp_file(const char* prefix, const std::string& extension) {
    const std::string dir = instance::path(instance::Folder::Tmp);
    if (dir.empty())
        return {};
    if (!extension.empty() && !valid_extension(extension))
        return {};
    const std::string& ext = extension;
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Room for a prefix of 27 characters, four hex digits and the final null; a longer prefix
        // would push out the random digits.
        char name[32];
        std::snprintf(name, sizeof name, "%s%04X", prefix, unsigned(random() & 0xFFFF));
        std::string path = dir + "/" + name + ".";
        path += ext.empty() ? "tmp" : ext;
        // O_EXCL makes creating the file the test for a free name, so two processes can not get
        // the same one. Only a taken name leads to another try.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace orvl::mailtransport
