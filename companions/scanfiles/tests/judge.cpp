// Test helper: PIL's reading of an image file.
#include "judge.h"

#include <sstream>

#include "testsupport.h"

namespace scanfiles_test {

// Gives judge.py the image path and a second path beside it, from which the pixel bytes are read
// back afterwards. The exit code chooses between the error text and the printed fields.
Judged Judge(const std::string& path) {
    Judged j;
    const std::string raw = path + ".raw";
    const orvltest::RunResult r = orvltest::run(
        {orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/judge.py", path, raw});
    if (r.exit_code != 0) {
        j.error = r.err;
        return j;
    }
    std::istringstream in(r.out);
    in >> j.format >> j.mode >> j.width >> j.height >> j.palette >> j.x_dpi >> j.y_dpi;
    // A short or malformed line puts the stream in a failed state, so ok needs all seven fields
    // parsed.
    j.ok = bool(in);
    j.pixels = ReadBytes(raw);
    return j;
}

std::vector<uint8_t> GreyToRgb(const std::vector<uint8_t>& grey) {
    std::vector<uint8_t> out;
    out.reserve(grey.size() * 3);
    for (uint8_t v : grey)
        out.insert(out.end(), {v, v, v});
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string s = orvltest::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace scanfiles_test
