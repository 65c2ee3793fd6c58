// Fuzz target of the two address book file readers: the first byte picks
// the reader (even: delimited lines, odd: vCards) and, for delimited lines,
// the separator and a field map; the rest is the file.
#include "rolodeck/fileformat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);
    if (mode & 1) {
        int refused = 0;
        for (const DsaContactRecord& r : orvl::rolodeck::ImportVCards(file, &refused)) {
            // Every text field stays terminated inside its width.
            if (!std::memchr(r.first_name, 0, sizeof r.first_name) ||
                !std::memchr(r.address, 0, sizeof r.address))
                __builtin_trap();
        }
        return 0;
    }
    // Up to nine codes taken from the second byte's bits, in order.
    std::vector<int> map;
    for (int code = 1; code <= 9; ++code)
        if (data[1] & (1u << ((code - 1) % 8)))
            map.push_back(code);
    const char sep = (mode & 2) ? '\t' : ',';
    for (std::string_view line : orvl::rolodeck::SplitLines(file)) {
        DsaContactRecord r;
        orvl::rolodeck::ImportLine(line, map, sep, &r);
        if (!std::memchr(r.comment, 0, sizeof r.comment) ||
            !std::memchr(r.last_name, 0, sizeof r.last_name))
            __builtin_trap();
        (void)orvl::rolodeck::ExportLine(r, map, sep);
        (void)orvl::rolodeck::ExportVCard(r);
    }
    return 0;
}
