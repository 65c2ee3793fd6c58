// Shared by the cover-page and file handle tests: a private instance with
// its own cover-page folder, images written by PIL, and a look into the
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dochandles/isrhandlecommon.h"
#include "osglue/profile.h"
#include "testsupport.h"

namespace covertest {

// Writes an image with PIL: mode ("1", "L", "RGB"), size, PIL format name
// and resolution, plus any further save() keyword given as Python text.
inline void make_image(const std::string& path, const std::string& mode, int width, int height,
                       const std::string& format, int xdpi, int ydpi,
                       const std::string& extra = "") {
    const std::string script = "import sys\n"
                               "from PIL import Image, ImageDraw\n"
                               "p, mode, w, h, fmt, xd, yd = sys.argv[1:8]\n"
                               "w, h, xd, yd = int(w), int(h), int(xd), int(yd)\n"
                               "im = Image.new(mode, (w, h), 'white' if mode != '1' else 1)\n"
                               "ImageDraw.Draw(im).rectangle([2, 2, w // 2, h // 2], fill=0)\n"
                               "im.save(p, fmt, dpi=(xd, yd)" +
                               (extra.empty() ? std::string() : ", " + extra) + ")\n";
    const orvltest::RunResult r =
        orvltest::run({orvltest::kPython, "-c", script, path, mode, std::to_string(width),
                       std::to_string(height), format, std::to_string(xdpi), std::to_string(ydpi)});
    ASSERT_EQ(r.exit_code, 0) << "PIL could not write " << path << ": " << r.err;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Names in a folder that start with prefix, sorted.
inline std::vector<std::string> names_with(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.compare(0, prefix.size(), prefix) == 0)
                out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A private instance whose cover-page folder is "covers" in the instance.
class CoverInstance : public ::testing::Test {
protected:
    void SetUp() override {
        covers = instance.home() + "/covers";
        ASSERT_EQ(::mkdir(covers.c_str(), 0700), 0);
        ASSERT_EQ(WrtProfileString("Common", "PN Cover Page Directory", covers.c_str()), 0);
        char buf[4096] = {};
        ASSERT_EQ(IsrHandleCommon::GetExistingTmpPath(buf, sizeof buf), IsrDefs::OK_STATUS);
        tmp = buf;
        ASSERT_EQ(tmp.compare(0, instance.home().size(), instance.home()), 0)
            << "the temporary folder lies outside the test's instance: " << tmp;
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir src;
    std::string covers, tmp;
};

} // namespace covertest
