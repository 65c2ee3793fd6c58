// orvl-keystore: shows and changes the key store of the current instance
// ($ORVL_HOME) from the command line.
//
//   orvl-keystore dump [machine|user] [key]
//   orvl-keystore get machine|user <key> [<value name>]
//   orvl-keystore set machine|user <key> <value name> <data> [--number|--binary]
//   orvl-keystore delete machine|user <key> [<value name>]
//   orvl-keystore path machine|user
//
// The value name "" is the key's default value (shown as @ by dump). Binary
// data is given and shown as hexadecimal digits.
// Exit status: 0 done, 1 not found, 2 usage, 3 the store failed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keystore/keystore.h"

namespace ks = orvl::keystore;

namespace {

// Returns the exit status, so that main can write "return usage();".
int usage() {
    std::fputs("usage: orvl-keystore dump [machine|user] [key]\n"
               "       orvl-keystore get machine|user <key> [<value name>]\n"
               "       orvl-keystore set machine|user <key> <value name> <data> "
               "[--number|--binary]\n"
               "       orvl-keystore delete machine|user <key> [<value name>]\n"
               "       orvl-keystore path machine|user\n",
               stderr);
    return 2;
}

// Matches the exact lower-case words; Part::Volatile can not be named here. On false, *p is left
// as it was.
bool parse_part(const char* s, ks::Part* p) {
    if (std::strcmp(s, "machine") == 0)
        *p = ks::Part::Machine;
    else if (std::strcmp(s, "user") == 0)
        *p = ks::Part::User;
    else
        return false;
    return true;
}

// For failures only: NotFound becomes exit status 1 and any other status 3, so Ok must be handled
// before the call.
int fail(ks::Status s) {
    if (s == ks::Status::NotFound) {
        std::fputs("orvl-keystore: not found\n", stderr);
        return 1;
    }
    std::fprintf(stderr, "orvl-keystore: %s\n", ks::status_text(s));
    return 3;
}

std::string hex(const std::string& data) {
    std::string out;
    char buf[4];
    // The bytes must be unsigned: a negative char would be widened to ffffffxx and no longer fit
    // the two digits.
    for (unsigned char c : data) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Reads two digits per byte, so "0aff" gives the bytes 10 and 255, and an odd length is refused.
// The empty string gives empty data. On false, *out may hold the bytes read before the bad pair.
bool unhex(const std::string& s, std::string* out) {
    if (s.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        // strtol stops at the first character it can not use, so for "1g" end points at the "g".
        if (*end)
            return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, pass through unchanged instead of
    // counting as below 0x20.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Only strings are put in quotes, which keeps the string "number:5" apart from the number 5. A
// type outside the three named ones is also shown as a string.
std::string shown(const ks::Value& v) {
    switch (v.type) {
    case ks::Type::Number:
        return "number:" + std::to_string(v.number);
    case ks::Type::Binary:
        return "hex:" + hex(v.data);
    case ks::Type::String:
        break;
    }
    return quoted(v.data);
}

// Walks the tree depth first: a key's own values come before its subkeys, and the first failure
// ends the whole walk.
ks::Status dump(ks::Part part, const std::string& key) {
    std::vector<std::pair<std::string, ks::Value>> values;
    ks::Status s = ks::list_values(part, key, &values);
    if (s != ks::Status::Ok)
        return s;
    // The root gets a heading only when it has values; any other key gets one even when empty, so
    // that the dump shows it exists.
    if (!key.empty() || !values.empty()) {
        std::printf("[%s]\n", key.c_str());
        for (const auto& [name, v] : values)
            std::printf("%s=%s\n", name.empty() ? "@" : quoted(name).c_str(), shown(v).c_str());
        std::printf("\n");
    }
    std::vector<std::string> subkeys;
    s = ks::list_subkeys(part, key, &subkeys);
    if (s != ks::Status::Ok)
        return s;
    for (const auto& sub : subkeys) {
        // The root's path is empty, so its children are named without a leading "\": "A" first,
        // then "A\B" one level down.
        s = dump(part, key.empty() ? sub : key + "\\" + sub);
        if (s != ks::Status::Ok)
            return s;
    }
    return ks::Status::Ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    // Starts after the command word, so args[0] is the part and args[1] the key. With argc 2 the
    // range is empty.
    std::vector<std::string> args(argv + 2, argv + argc);

    // Handled before the part is parsed below, because dump alone may leave it out; it then shows
    // both parts.
    if (cmd == "dump") {
        std::vector<ks::Part> parts = {ks::Part::Machine, ks::Part::User};
        std::string key;
        if (!args.empty()) {
            ks::Part p;
            if (!parse_part(args[0].c_str(), &p))
                return usage();
            parts = {p};
            if (args.size() > 1)
                key = args[1];
        }
        for (ks::Part p : parts) {
            std::printf("; %s part: %s\n", p == ks::Part::Machine ? "machine" : "user",
                        ks::file_path(p).c_str());
            ks::Status s = dump(p, key);
            if (s != ks::Status::Ok)
                return fail(s);
        }
        return 0;
    }

    ks::Part part;
    if (args.empty() || !parse_part(args[0].c_str(), &part))
        return usage();

    if (cmd == "path" && args.size() == 1) {
        std::printf("%s\n", ks::file_path(part).c_str());
        return 0;
    }
    if (cmd == "get" && (args.size() == 2 || args.size() == 3)) {
        ks::Value v;
        // Without a name this reads the key's default value, the one named "".
        ks::Status s = ks::get_value(part, args[1], args.size() == 3 ? args[2] : "", &v);
        if (s != ks::Status::Ok)
            return fail(s);
        if (v.type == ks::Type::Number)
            std::printf("%lld\n", static_cast<long long>(v.number));
        else if (v.type == ks::Type::Binary)
            std::printf("%s\n", hex(v.data).c_str());
        else
            std::printf("%s\n", v.data.c_str());
        return 0;
    }
    if (cmd == "set" && (args.size() == 4 || args.size() == 5)) {
        ks::Value v = ks::Value::string(args[3]);
        if (args.size() == 5) {
            if (args[4] == "--number") {
                char* end = nullptr;
                // strtoll sets errno on overflow but does not clear it on success, so an old value
                // would look like an error.
                errno = 0;
                long long n = std::strtoll(args[3].c_str(), &end, 10);
                // Each test catches a different input: the empty string, where *end is already 0;
                // trailing characters, as in "12x"; and a number outside 64 bits, such as
                // 9223372036854775808.
                if (args[3].empty() || *end || errno)
                    return usage();
                v = ks::Value::num(n);
            } else if (args[4] == "--binary") {
                std::string bytes;
                if (!unhex(args[3], &bytes))
                    return usage();
                v = ks::Value::binary(bytes);
            } else {
                return usage();
            }
        }
        ks::Status s = ks::set_value(part, args[1], args[2], v);
        return s == ks::Status::Ok ? 0 : fail(s);
    }
    if (cmd == "delete" && (args.size() == 2 || args.size() == 3)) {
        // The count of arguments decides how much goes: with a name, even "", one value is
        // deleted; without one, the key and everything below it.
        ks::Status s = args.size() == 3 ? ks::delete_value(part, args[1], args[2])
                                        : ks::delete_key(part, args[1]);
        return s == ks::Status::Ok ? 0 : fail(s);
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments.
    return usage();
}
