// The cover-page fill file: u16 count, then u16 length and bytes per text.
#include "viewercli.h"

#include <cstring>
#include <fstream>

namespace orvl::viewercli {

namespace {

// 1 read, 0 clean end of file, -1 short read.
int read16(std::ifstream& in, std::uint16_t& v) {
    unsigned char b[2];
    in.read(reinterpret_cast<char*>(b), 2);
    if (in.gcount() == 0)
        return 0;
    if (in.gcount() != 2)
        return -1;
    v = std::uint16_t(b[0] | (b[1] << 8));
    return 1;
}

} // namespace

bool ReadFillFile(const std::string& path, std::vector<std::string>& texts) {
    texts.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::uint16_t count = 0;
    if (read16(in, count) != 1)
        return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t length = 0;
        const int r = read16(in, length);
        if (r == 0)
            break; // the list ends early: the rest are empty
        if (r < 0)
            return false;
        // A record holds its text and a NUL: a length 0 or bytes without
        // one count as a short read.
        if (length == 0)
            return false;
        std::string bytes(length, '\0');
        in.read(bytes.data(), length);
        if (in.gcount() != length || bytes.find('\0') == std::string::npos)
            return false;
        texts.emplace_back(bytes.c_str());
    }
    texts.resize(count);
    return true;
}

} // namespace orvl::viewercli
