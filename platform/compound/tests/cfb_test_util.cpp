/*
 * Turns a flat table of slash-separated paths into a compound file and back, and builds the
 * listing an outside Python reader should print for the same table. Writing splits each path,
 * opens or creates the storages along it and commits the root once at the end. Reading recurses
 * from a storage and rebuilds the same kind of keys. A status other than Ok ends the tree
 * functions at once, so a failed write returns before the commit.
 */
#include "cfb_test_util.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "testsupport.h"

namespace cfbtest {

std::u16string u(const std::string& s) {
    return cf::from_utf8(s);
}

// Unsigned 32-bit arithmetic wraps, so n and seed alone fix the bytes. Calls with the same seed
// share a common prefix; change the seed when contents must differ beyond their length.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat quickly: bit 0
        // merely alternates.
        s[i] = char(x >> 16);
    }
    return s;
}

// The Create flag replaces a stream of that name instead of answering AlreadyExists. The handle
// closes on return, so the name can be opened again at once.
cf::Status write_stream(cf::Storage& st, const std::string& name, const std::string& data) {
    std::unique_ptr<cf::Stream> s;
    cf::Status r = st.create_stream(
        u(name), cf::mode::ReadWrite | cf::mode::ShareExclusive | cf::mode::Create, &s);
    if (r != cf::Status::Ok)
        return r;
    size_t done = 0;
    return s->write(data.data(), data.size(), &done);
}

// Bytes read before a failure are still returned. Without a status pointer, a missing stream and
// an empty one both look like "".
std::string read_stream(cf::Storage& st, const std::string& name, cf::Status* status) {
    std::unique_ptr<cf::Stream> s;
    cf::Status r = st.open_stream(u(name), cf::mode::Read | cf::mode::ShareExclusive, &s);
    std::string out;
    if (r == cf::Status::Ok) {
        char buf[65536];
        size_t done = 0;
        // The end of the stream is Ok with zero bytes, so r stays Ok there and holds the error
        // otherwise.
        while ((r = s->read(buf, sizeof buf, &done)) == cf::Status::Ok && done > 0)
            out.append(buf, done);
    }
    if (status)
        *status = r;
    return out;
}

static cf::Status ensure_storage(cf::Storage& root, const std::vector<std::string>& parts,
                                 size_t count, std::unique_ptr<cf::Storage>* out);

cf::Status write_tree(const std::string& file, const Tree& tree) {
    std::unique_ptr<cf::Storage> root;
    // Transacted holds the streams back until the commit, so an early return does not publish half
    // a tree.
    cf::Status r = cf::create_file(file,
                                   cf::mode::ReadWrite | cf::mode::ShareExclusive |
                                       cf::mode::Create | cf::mode::Transacted,
                                   &root);
    if (r != cf::Status::Ok)
        return r;
    for (const auto& [path, data] : tree) {
        std::vector<std::string> parts;
        size_t start = 0;
        // Runs one step past the end to push the last part too: "sub/deeper/x" gives three parts,
        // "empty/" gives "empty" and "".
        for (size_t i = 0; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/') {
                parts.push_back(path.substr(start, i - start));
                start = i + 1;
            }
        bool is_dir = parts.back().empty();
        if (is_dir)
            parts.pop_back();
        // Parts that name storages: 2 for "sub/deeper/x", 1 for "empty/", 0 for a stream in the
        // root.
        size_t dirs = is_dir ? parts.size() : parts.size() - 1;
        std::unique_ptr<cf::Storage> parent;
        r = ensure_storage(*root, parts, dirs, &parent);
        if (r != cf::Status::Ok)
            return r;
        if (!is_dir) {
            r = write_stream(parent ? *parent : *root, parts.back(), data);
            if (r != cf::Status::Ok)
                return r;
        }
    }
    return root->commit();
}

// Walks the first `count` parts in a loop. With a count of 0, `out` becomes null, which the caller
// takes to mean the root itself.
static cf::Status ensure_storage(cf::Storage& root, const std::vector<std::string>& parts,
                                 size_t count, std::unique_ptr<cf::Storage>* out) {
    const uint32_t m = cf::mode::ReadWrite | cf::mode::ShareExclusive;
    std::unique_ptr<cf::Storage> cur;
    for (size_t i = 0; i < count; ++i) {
        cf::Storage& parent = cur ? *cur : root;
        std::unique_ptr<cf::Storage> next;
        cf::Status r = parent.open_storage(u(parts[i]), m, &next);
        // A stream of the same name also answers FileNotFound here; the create then fails and its
        // status is returned.
        if (r == cf::Status::FileNotFound)
            r = parent.create_storage(u(parts[i]), m, &next);
        if (r != cf::Status::Ok)
            return r;
        // Drops the parent's handle once the child is open, so the child must stay usable without
        // it.
        cur = std::move(next);
    }
    *out = std::move(cur);
    return cf::Status::Ok;
}

// Adds to `out` without clearing it, and on failure leaves the entries read so far. Storages that
// hold elements get a "dir/" key as well as empty ones.
cf::Status read_tree(cf::Storage& st, Tree* out, const std::string& prefix) {
    std::vector<cf::ElementInfo> list;
    cf::Status r = st.enumerate(&list);
    if (r != cf::Status::Ok)
        return r;
    for (const auto& e : list) {
        std::string name = prefix + cf::to_utf8(e.name);
        if (e.type == cf::ElementType::Stream) {
            // The lookup uses the bare name, as `st` is already the right storage; the prefix
            // serves only the key.
            std::string data = read_stream(st, cf::to_utf8(e.name), &r);
            if (r != cf::Status::Ok)
                return r;
            (*out)[name] = data;
        } else {
            std::unique_ptr<cf::Storage> sub;
            r = st.open_storage(e.name, cf::mode::Read | cf::mode::ShareExclusive, &sub);
            if (r != cf::Status::Ok)
                return r;
            (*out)[name + "/"] = "";
            r = read_tree(*sub, out, name + "/");
            if (r != cf::Status::Ok)
                return r;
        }
    }
    return cf::Status::Ok;
}

// Denying writers makes this fail with SharingViolation while another root has the file open for
// writing.
cf::Status read_file_tree(const std::string& file, Tree* out) {
    std::unique_ptr<cf::Storage> root;
    cf::Status r = cf::open_file(file, cf::mode::Read | cf::mode::ShareDenyWrite, &root);
    if (r != cf::Status::Ok)
        return r;
    return read_tree(*root, out);
}

std::vector<std::string> ole_dump(const std::string& file, std::string* err) {
    auto res =
        orvltest::run({orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/ole_dump.py", file});
    if (err)
        *err = res.err;
    std::vector<std::string> lines;
    if (res.exit_code != 0)
        return lines;
    size_t start = 0;
    // Only text closed by a line end becomes a line.
    for (size_t i = 0; i < res.out.size(); ++i)
        if (res.out[i] == '\n') {
            lines.push_back(res.out.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

std::vector<std::string> expected_dump(const Tree& tree) {
    // One interpreter hashes every stream: each as a decimal length, a line
    // end and the bytes.
    std::string input;
    for (const auto& [path, data] : tree)
        if (path.back() != '/')
            input += std::to_string(data.size()) + "\n" + data;
    auto res = orvltest::run({orvltest::kPython, "-c",
                              "import sys,hashlib\n"
                              "b=sys.stdin.buffer\n"
                              "while True:\n"
                              " n=b.readline()\n"
                              " if not n: break\n"
                              " print(hashlib.sha256(b.read(int(n))).hexdigest())\n"},
                             input);
    // Hashes come back in map order, and the loop below skips storages by the same test, so the
    // nth hash belongs to the nth stream.
    std::istringstream hashes(res.out);
    std::set<std::string> dirs;
    std::vector<std::string> lines;
    for (const auto& [path, data] : tree) {
        // Each slash ends a storage path: "sub/deeper/x" adds "sub" and "sub/deeper", and the set
        // drops repeats.
        for (size_t i = 0; i < path.size(); ++i)
            if (path[i] == '/')
                dirs.insert(path.substr(0, i));
        if (path.back() != '/') {
            std::string h;
            std::getline(hashes, h);
            lines.push_back("f " + path + " " + std::to_string(data.size()) + " " + h);
        }
    }
    for (const auto& d : dirs)
        lines.push_back("d " + d);
    // olefile lists by path components; sort the same way.
    auto key = [](const std::string& line) { return line.substr(2, line.find(' ', 2) - 2); };
    // The key is the path after the two-character tag: "f sub/x 10 ..." gives "sub/x". A "d" line
    // has no second space, so the rest of it is taken.
    std::sort(lines.begin(), lines.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    lines.push_back("RB-OK");
    return lines;
}

// Little-endian: bytes 01 02 00 00 give 513. The uint8_t casts stop a signed char from spreading
// its sign into higher bits. The caller ensures that off + 3 is inside the string.
uint32_t get32(const std::string& b, size_t off) {
    return uint32_t(uint8_t(b[off])) | (uint32_t(uint8_t(b[off + 1])) << 8) |
           (uint32_t(uint8_t(b[off + 2])) << 16) | (uint32_t(uint8_t(b[off + 3])) << 24);
}

// Stores the low byte first, the inverse of get32. The string is not grown, so it must already
// hold off + 4 bytes.
void put32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = char(v >> (8 * i));
}

} // namespace cfbtest
