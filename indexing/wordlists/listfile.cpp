// Writing the word-list file field by field.
#include "wordlists/listfile.h"

#include "corekit/byteorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace orvl::wordlists {

namespace {
// Appends one little-endian field.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.resize(b.size() + 2);
    corekit::store_le16(b, b.size() - 2, v);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    corekit::store_le32(b, b.size() - 4, v);
}
} // namespace

std::vector<uint8_t> encode_list(uint32_t words, uint32_t text_bytes, uint32_t positions,
                                 const std::vector<DctSearchList::Entry>& index,
                                 const std::vector<char>& text,
                                 const std::vector<DctSearchList::Position>& pos) {
    std::vector<uint8_t> b;
    b.reserve(kHeaderSize + kEntrySize * (uint64_t(words) + 1) + text_bytes + 2 +
              kPositionSize * positions);
    put32(b, words);
    put32(b, text_bytes);
    put32(b, positions);
    for (uint32_t i = 0; i < words; ++i) {
        put32(b, index[i].text); // plain offset: base 0
        b.push_back(index[i].length);
        b.push_back(0);
        put16(b, index[i].occurrences);
    }
    for (int i = 0; i < 8; ++i) // closing entry
        b.push_back(0);
    b.insert(b.end(), text.begin(), text.begin() + text_bytes);
    b.push_back(0);
    b.push_back(0);
    for (uint32_t i = 0; i < positions; ++i) {
        put16(b, pos[i].x);
        put16(b, pos[i].y);
        put16(b, pos[i].width_page);
        put16(b, pos[i].height_page);
        put32(b, pos[i].case_mask);
    }
    return b;
}

// No fsync: a word list is derived data; a file cut short by a crash is
// refused by the reader (and skipped by the search) until it is rebuilt.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string tmp = path + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = (close(fd) == 0) && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

} // namespace orvl::wordlists
