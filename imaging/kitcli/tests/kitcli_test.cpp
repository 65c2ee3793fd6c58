// kitcli as a program: a multi-page TIFF made by PIL, ppm2tiff and tiffcp
// converted page by page (judged by PIL and tiffinfo), recognition, and the
// status file and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Runs the built kitcli program on files made by PIL, ppm2tiff and tiffcp, and judges it from
// outside: by its exit code, its status file and the files it writes. PIL reads the converted
// pages back as a summary line and a line of hex pixels, which are compared with the same page of
// the source. The failure test then goes through bad input, bad arguments and a status file that
// cannot be made, and checks that no output appears.
std::string kitcli() {
    return orvltest::binary_dir() + "/bin/kitcli";
}

// If stat fails for any reason, the file counts as absent.
bool exists(const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0;
}

// The 4 bytes of a status file as a number, or -1 when it is not 4 bytes.
long status_of(const std::string& f) {
    const std::string b = orvltest::read_file(f);
    // Files of another length give -1, which no 4-byte status turns into where long has 64 bits.
    if (b.size() != 4)
        return -1;
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return long(uint8_t(b[0]) | uint8_t(b[1]) << 8 | uint8_t(b[2]) << 16 |
                uint32_t(uint8_t(b[3])) << 24);
}

// With -c, sys.argv[0] is "-c" itself, so the first of args is sys.argv[1] in the script.
orvltest::RunResult python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {orvltest::kPython, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvltest::run(argv);
}

// PIL's "size mode dpi" and pixel bytes (as `as`) of a frame.
std::string pil(const std::string& f, const std::string& as, int frame = 0) {
    // The frame is selected before the pixels are loaded. The resolution is rounded because some
    // formats keep it in other units: 200 dpi in a BMP is 7874 pixels per metre, which reads back
    // as 199.9996.
    const auto r = python("import sys\nfrom PIL import Image\n"
                          "im = Image.open(sys.argv[1]); im.seek(int(sys.argv[3])); im.load()\n"
                          "d = im.info.get('dpi')\n"
                          "print(im.size[0], im.size[1], im.mode, "
                          "*(round(v) for v in d) if d else '-')\n"
                          "print(im.convert(sys.argv[2]).tobytes().hex())\n",
                          {f, as, std::to_string(frame)});
    // A failure becomes text starting with "error: ", so a comparison with the expected summary
    // fails and shows the reason.
    return r.exit_code == 0 ? r.out : "error: " + r.err;
}

std::string first_line(const std::string& s) {
    // Without a newline find gives npos, and substr then returns the whole text.
    return s.substr(0, s.find('\n'));
}

std::string pixels(const std::string& s) {
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? "" : s.substr(nl + 1);
}

// Three pages: bilevel T.6 (min-is-white, by ppm2tiff), grey and RGB
// uncompressed, each in one strip, joined by tiffcp.
void make_multipage(const orvltest::TempDir& dir, const std::string& out) {
    // The colour page's channels are one gradient and its two mirror images, so swapped channels
    // or flipped lines change its pixels. The helper returns void because ASSERT macros need that;
    // a failure leaves the helper but not the calling test.
    auto r = python("import sys\nfrom PIL import Image, ImageDraw\n"
                    "d = sys.argv[1]\n"
                    "bw = Image.new('1', (240, 100), 1)\n"
                    "ImageDraw.Draw(bw).rectangle((20, 10, 120, 60), fill=0)\n"
                    "bw.save(d + '/p1.pbm')\n"
                    "g = Image.linear_gradient('L').resize((120, 90))\n"
                    "g.save(d + '/p2.tif', dpi=(100, 100))\n"
                    "c = Image.merge('RGB', (g, g.transpose(Image.FLIP_LEFT_RIGHT), "
                    "g.transpose(Image.FLIP_TOP_BOTTOM)))\n"
                    "c.save(d + '/p3.tif', dpi=(150, 150))\n",
                    {dir.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 100000 rows a strip is more than the 100 rows of the page, so it is written as a single
    // strip.
    r = orvltest::run({"ppm2tiff", "-c", "g4", "-r", "100000", "-R", "200", dir.file("p1.pbm"),
                       dir.file("p1.tif")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No -c is given, so each page keeps its own compression, and the joined file holds a Group 4
    // page beside uncompressed ones.
    r = orvltest::run({"tiffcp", "-r", "100000", dir.file("p1.tif"), dir.file("p2.tif"),
                       dir.file("p3.tif"), out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

} // namespace

TEST(Kitcli, ConvertsEveryPageOfAMultiPageTiff) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string multi = dir.file("multi.tif");
    make_multipage(dir, multi);
    const std::string status = dir.file("status.bin");
    // The old 11 bytes must be gone after the run; if they were merely overwritten at the start,
    // status_of would see a wrong length and give -1.
    orvltest::write_file(status, "old content");
    // summaries holds the line pil must print first for each of the three pages. exact is false
    // for JPEG, which is lossy and turns the bilevel page into grey, as its first summary shows.
    struct Case {
        const char* out;
        const char* type;
        const char* ext;
        const char* summaries[3];
        bool exact;
    } cases[] = {
        {"page.bmp",
         "1",
         ".bmp",
         {"240 100 1 200 200", "120 90 L 100 100", "120 90 RGB 150 150"},
         true},
        {"page.tif",
         "5",
         ".tif",
         {"240 100 1 200 200", "120 90 L 100 100", "120 90 RGB 150 150"},
         true},
        {"page.jpg",
         "3",
         ".jpg",
         {"240 100 L 200 200", "120 90 L 100 100", "120 90 RGB 150 150"},
         false},
        {"page.pcx",
         "0",
         ".pcx",
         {"240 100 1 200 200", "120 90 L 100 100", "120 90 RGB 150 150"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const auto r = orvltest::run({kitcli(), multi, dir.file(c.out), c.type, status});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(status_of(status), 0);
        // Output names count from 1 and PIL's frames from 0: frame 0 of the source is compared
        // with page_1.
        for (int n = 0; n < 3; ++n) {
            const std::string page = dir.file("page_" + std::to_string(n + 1) + c.ext);
            const std::string got = pil(page, "RGB");
            EXPECT_EQ(first_line(got), c.summaries[n]) << page;
            // Source and result are both converted to RGB, so pages compare pixel by pixel even if
            // their modes differ.
            const std::string want = pixels(pil(multi, "RGB", n));
            // For JPEG the lengths are compared, which shows that the page has the right number of
            // pixels.
            if (c.exact)
                EXPECT_EQ(pixels(got), want) << page;
            else
                EXPECT_EQ(pixels(got).size(), want.size()) << page;
        }
        if (std::string(c.ext) == ".tif") {
            const auto info = orvltest::run({"tiffinfo", dir.file("page_1.tif")});
            EXPECT_EQ(info.exit_code, 0) << info.err;
            EXPECT_NE(info.out.find("Image Width: 240 Image Length: 100"), std::string::npos);
        }
    }
}

TEST(Kitcli, RecognisesTextWithTypeEight) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string page = dir.file("page.tif"), txt = dir.file("page.txt");
    // Draws one dark line of text on a white grey-scale page marked as 300 dpi.
    auto r = python(
        "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
        "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 60)\n"
        "im = Image.new('L', (1800, 300), 255)\n"
        "ImageDraw.Draw(im).text((100, 100), 'Delivery schedule confirmed', font=f, fill=0)\n"
        "im.save(sys.argv[1], dpi=(300, 300))\n",
        {page});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string status = dir.file("st");
    r = orvltest::run({kitcli(), page, txt, "8", status});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(status_of(status), 0);
    const std::string text = orvltest::read_file(txt);
    int found = 0;
    // The comparison adds 1 for each word found. Case matters here, and two words of the three are
    // enough, which leaves room for one misread.
    for (const char* w : {"Delivery", "schedule", "confirmed"})
        found += text.find(w) != std::string::npos;
    EXPECT_GE(found, 2) << text;
}

// The status file holds the status of a failure; the exit code says it
// failed. Without four arguments, or without a status file, nothing is
// done.
TEST(Kitcli, StatusFileAndExitCodes) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const std::string status = dir.file("st");
    // args stops before the status file, which the loop appends. A missing input gives 4 when
    // converting but 13 when recognising. In the last row the type is refused before the input is
    // opened, so what that input holds plays no part.
    struct Case {
        std::vector<std::string> args;
        long status;
    } cases[] = {
        {{dir.file("missing.tif"), dir.file("o.bmp"), "1"}, 4},  // no such file
        {{dir.file("missing.jpg"), dir.file("o.txt"), "8"}, 13}, // nothing to recognise
        {{dir.file("st"), dir.file("o.bmp"), "one"}, 4},         // not a type number
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kitcli()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(status);
        const auto r = orvltest::run(argv);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        // The cases share one status file, so each run must replace the result of the one before.
        EXPECT_EQ(status_of(status), c.status) << c.args[0];
    }
    const std::string junk = dir.file("junk.tif");
    // The file exists and can be read but has no TIFF signature. It gives 9, where a missing file
    // gives 4.
    orvltest::write_file(junk, std::string(64, 'j'));
    auto r = orvltest::run({kitcli(), junk, dir.file("o.bmp"), "1", status});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(status_of(status), 9) << "not a page-image container";

    const std::string unused = dir.file("unused");
    // Three arguments are one too few. The run must stop at the usage text and not take the last
    // name for a status file and create it.
    r = orvltest::run({kitcli(), junk, dir.file("o.bmp"), unused});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(exists(unused));
    r = orvltest::run({kitcli()});
    EXPECT_EQ(r.exit_code, 2);
    // The folder does not exist, so the status file cannot be opened, and the run ends before it
    // looks at the input.
    r = orvltest::run({kitcli(), junk, dir.file("o.bmp"), "1", dir.file("no/such/st")});
    EXPECT_EQ(r.exit_code, 3);
    // The failing conversions above name this file as their output; none of them may have created
    // it.
    EXPECT_FALSE(exists(dir.file("o.bmp")));
}
