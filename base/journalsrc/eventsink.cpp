// Event sinks: memory (tests), a line file named by ORVL_EVENT_SINK, syslog.
#include "journalsrc/eventsink.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvl::journalsrc {
namespace {

// Guards g_memory and g_records below, which any delivering thread may touch.
std::mutex g_mutex;
bool g_memory = false;
std::vector<EventRecord> g_records;

// Appends to out without clearing it, so format_sink_line can build a whole line in one string.
// The result holds no raw tab or newline, which leaves tabs free to separate fields and newlines
// to end records. Doubling the backslash keeps the text reversible: a backslash followed by the
// letter t comes back as those two characters and not as a tab.
void escape_into(std::string& out, const std::string& field) {
    for (char c : field) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

// Reverses escape_into. A false answer can leave the part decoded so far in out, so callers must
// drop it then.
bool unescape(const std::string& field, std::string* out) {
    out->clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            *out += field[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the field has no
        // partner and fails the whole field.
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            *out += '\\';
            break;
        case 't':
            *out += '\t';
            break;
        case 'n':
            *out += '\n';
            break;
        case 'r':
            *out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: with a signed char, a byte of 0x80 or more would shift to a
    // negative index into digits. 0xff gives 15 and 15, so "ff".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Accepts just what hex() writes: lower-case digits in pairs. An empty field is valid and gives
// empty data.
bool unhex(const std::string& s, std::string* out) {
    out->clear();
    if (s.size() % 2)
        return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        // Reading s[i + 1] relies on the even length checked above. For "1f", hi is 1 and lo is
        // 15, which makes byte 31.
        int hi = val(s[i]), lo = val(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        *out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool parse_number(const std::string& s, unsigned long max, unsigned long* out) {
    // Ten characters are enough for the largest id, 4294967295.
    if (s.empty() || s.size() > 10)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    // A character left over after the digits, as in "12x", fails the number, and so does a value
    // above the caller's limit.
    if (*end || v > max)
        return false;
    *out = v;
    return true;
}

// Appends one line with a single write, so lines of processes sharing the
// file do not mix.
bool append_line(const char* path, const std::string& line) {
    // The file is opened anew for each record and created when it is not there, readable by its
    // owner alone. O_APPEND places each write at the current end, also when another process has
    // written in between.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    // A short write counts as failure, although part of the line may already be in the file.
    return n == static_cast<ssize_t>(line.size());
}

} // namespace

// Switching does not touch the records already kept; clear_recorded_events() drops them.
void use_memory_sink(bool on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_memory = on;
}

// Returns a copy made under the lock, so the caller can walk it while other threads deliver.
std::vector<EventRecord> recorded_events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records;
}

void clear_recorded_events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
}

// The string count goes before the strings so that the parser can check the number of fields.
// Source "S", type 4, id 1 with no strings or data gives S, 4, 1, 0 and an empty last field, that
// is, a tab right before the newline.
std::string format_sink_line(const EventRecord& r) {
    std::string out;
    escape_into(out, r.source);
    out += '\t' + std::to_string(r.type) + '\t' + std::to_string(r.id) + '\t' +
           std::to_string(r.strings.size());
    for (const auto& s : r.strings) {
        out += '\t';
        escape_into(out, s);
    }
    out += '\t' + hex(r.data) + '\n';
    return out;
}

// Accepts the line with or without its newline. The record is built in a local and moved to out at
// the end, so a refused line leaves out as it was.
bool parse_sink_line(const std::string& line, EventRecord* out) {
    std::vector<std::string> fields;
    size_t start = 0;
    std::string body = line;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    // The piece after the last tab is stored even when empty; a record without data depends on
    // that for its fifth field.
    for (;;) {
        size_t tab = body.find('\t', start);
        fields.push_back(body.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    unsigned long type = 0, id = 0, count = 0;
    // The size is tested first because fields 1 to 3 are read next. Source, type, id, count and
    // data make five fields, so a count of 2 requires exactly seven.
    if (fields.size() < 5 || !parse_number(fields[1], 0xFFFF, &type) ||
        !parse_number(fields[2], 0xFFFFFFFFul, &id) || !parse_number(fields[3], 0xFFFF, &count) ||
        fields.size() != 5 + count)
        return false;
    EventRecord r;
    r.type = static_cast<uint16_t>(type);
    r.id = static_cast<uint32_t>(id);
    if (!unescape(fields[0], &r.source) || !unhex(fields.back(), &r.data))
        return false;
    for (size_t i = 0; i < count; ++i) {
        std::string s;
        if (!unescape(fields[4 + i], &s))
            return false;
        r.strings.push_back(std::move(s));
    }
    *out = std::move(r);
    return true;
}

namespace detail {

// Success, information and unlisted types share LOG_INFO. The type is compared as a whole value,
// not as a set of flags.
int syslog_priority(uint16_t type) {
    switch (type) {
    case JOURNAL_TYPE_ERROR:
        return LOG_ERR;
    case JOURNAL_TYPE_WARNING:
    case JOURNAL_TYPE_AUDIT_FAILURE:
        return LOG_WARNING;
    case JOURNAL_TYPE_AUDIT_SUCCESS:
        return LOG_NOTICE;
    default:
        return LOG_INFO;
    }
}

std::string syslog_text(const EventRecord& r) {
    const char* kind = "information";
    switch (r.type) {
    case JOURNAL_TYPE_ERROR:
        kind = "error";
        break;
    case JOURNAL_TYPE_WARNING:
        kind = "warning";
        break;
    case JOURNAL_TYPE_AUDIT_SUCCESS:
        kind = "audit success";
        break;
    case JOURNAL_TYPE_AUDIT_FAILURE:
        kind = "audit failure";
        break;
    case JOURNAL_TYPE_SUCCESS:
        kind = "success";
        break;
    }
    std::string out = r.source.empty() ? "" : r.source + ": ";
    out += "event " + std::to_string(r.id) + " (" + kind + ")";
    for (size_t i = 0; i < r.strings.size(); ++i) {
        out += i == 0 ? ": " : " | ";
        out += r.strings[i];
    }
    if (!r.data.empty())
        out += " [data: " + hex(r.data) + "]";
    return out;
}

// Picks one sink per record: memory if switched on, then the file, then syslog. A failed file
// write is reported as false and does not fall back to syslog. The lock is released before the
// file or syslog is used, so slow output does not hold up other threads here.
bool deliver(const EventRecord& r) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_memory) {
            g_records.push_back(r);
            return true;
        }
    }
    // Read for every record, so a change of the variable takes effect with the next one. An empty
    // value counts as unset.
    if (const char* path = std::getenv("ORVL_EVENT_SINK"); path && *path)
        return append_line(path, format_sink_line(r));
    // The text is passed as an argument of "%s" so that percent signs in the event strings are not
    // read as conversions. syslog() returns nothing, so this path has no failure to report.
    syslog(LOG_DAEMON | syslog_priority(r.type), "%s", syslog_text(r).c_str());
    return true;
}

} // namespace detail
} // namespace orvl::journalsrc
