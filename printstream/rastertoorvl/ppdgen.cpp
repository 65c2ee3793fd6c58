// ppdgen: writes the queue's PPD from its template, with the left edge of
// the imageable area taken from the spooling library's left margin, so that
// the PPD and the library can not disagree.
//
//   orvlppdgen template.ppd.in out.ppd
#include "inkspool/jobheader.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s template out\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: can not read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    const uint32_t cp = orvl::inkspool::ImageableLeftCentipoints();
    char left[32];
    std::snprintf(left, sizeof left, "%u.%02u", cp / 100, cp % 100);
    for (size_t at; (at = text.find("@LEFT@")) != std::string::npos;)
        text.replace(at, 6, left);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    return out.good() ? 0 : 1;
}
