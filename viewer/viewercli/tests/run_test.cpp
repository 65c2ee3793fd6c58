// viewercli as a program against the real server and editor: cover pages
// burnt without the editor into a page image or by the editor into a
// compound document, document burns, and a preview that ends 5 s after it
// was closed, with its editor.
#include "../../viewgate/tests/vg_fixture.h"

#include "annothost/annothost.h"
#include "instance/instance.h"
#include "launcher/automation_names.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace vgtest {
namespace {

namespace am = orvl::automation;
namespace fs = std::filesystem;

// The cover page's field rows: eleven lines from y 200, 60 pixels apart.
constexpr int kFieldLeft = 100, kFieldTop = 200, kFieldLine = 60;
constexpr int kFieldBox[4] = {kFieldLeft, kFieldTop, 1728 - kFieldLeft,
                              kFieldTop + 11 * kFieldLine};

// Dark pixels of a box of the first page of an image file (PIL).
long dark_pixels(const std::string& image, const int box[4]) {
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('L')\n"
         "l, t, r, b = map(int, sys.argv[2:6])\nr, b = min(r, im.size[0]), min(b, im.size[1])\n"
         "print(sum(1 for p in im.crop((l, t, r, b)).getdata() if p < 128))",
         image, std::to_string(box[0]), std::to_string(box[1]), std::to_string(box[2]),
         std::to_string(box[3])});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? std::stol(r.out) : -1;
}

// olefile's view of a compound document: the dark pixels of a box of its
// first page (the page file it links, after tiffcp -c none), or -1.
long qcd_dark_pixels(const std::string& qcd, const int box[4]) {
    const char* judge =
        "import sys, subprocess, os, olefile\nfrom PIL import Image\n"
        "ole = olefile.OleFileIO(sys.argv[1])\n"
        "link = ole.openstream('Page0/PageData').read().split(b'\\0')[0].decode()\n"
        "if not os.path.isabs(link): link = os.path.join(os.path.dirname(sys.argv[1]), link)\n"
        "plain = sys.argv[1] + '.plain.tif'\n"
        "subprocess.run(['tiffcp', '-c', 'none', link, plain], check=True)\n"
        "im = Image.open(plain).convert('L')\n"
        "os.remove(plain)\n"
        "l, t, r, b = map(int, sys.argv[2:6])\n"
        "print(sum(1 for p in im.crop((l, t, r, b)).getdata() if p < 128))\n";
    const auto r =
        orvltest::run({orvltest::kPython, "-c", judge, qcd, std::to_string(box[0]),
                       std::to_string(box[1]), std::to_string(box[2]), std::to_string(box[3])});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? std::stol(r.out) : -1;
}

// A fill file: u16 count, then u16 length and the text with its NUL.
std::string fill_bytes(const std::vector<std::string>& texts) {
    std::string out;
    auto u16 = [&](size_t v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    u16(texts.size());
    for (const auto& t : texts) {
        u16(t.size() + 1);
        out += t;
        out += '\0';
    }
    return out;
}

// The names in a folder.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// viewercli started in the background.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), orvltest::bin_path("viewercli"));
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !ended()) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool ended() {
        if (done_)
            return true;
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            done_ = true;
        return done_;
    }
    int exit_code() const { return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// The editor main windows of other programs of the instance.
std::vector<orvl::msgbus::WindowInfo> editors() {
    std::vector<orvl::msgbus::WindowInfo> out;
    for (const auto& w : orvl::msgbus::list_windows())
        if (w.window_class == "CMainFrame" && pid_t(w.handle >> 32) != ::getpid())
            out.push_back(w);
    return out;
}

class ViewerProgramTest : public ViewApiTest {
protected:
    // A blank white cover page (a mark in its corner) with the eleven
    // label fields in the list.
    uint16_t cover(const char* name, int left = kFieldLeft, int top = kFieldTop,
                   int line = kFieldLine) {
        const std::string covers = instance.home() + "/covers";
        ::mkdir(covers.c_str(), 0700);
        WrtProfileString("Common", "PN Cover Page Directory", covers.c_str());
        const std::string image = files.file(std::string(name) + ".tif");
        const auto made =
            orvltest::run({orvltest::kPython, "-c",
                           "import sys\nfrom PIL import Image, ImageDraw\n"
                           "im = Image.new('1', (1728, 1100), 1)\n"
                           "ImageDraw.Draw(im).rectangle([20, 20, 60, 60], fill=0)\n"
                           "im.save(sys.argv[1], 'TIFF', compression='group4', dpi=(200, 200))\n",
                           image});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        const std::string field = files.file(std::string(name) + ".cvr");
        EXPECT_TRUE(
            orvl::annothost::WriteCoverFields(field.c_str(), 1728, 1100, 200, left, top, line));
        uint16_t id = 0;
        EXPECT_EQ(DocCvPageAdd(image.c_str(), field.c_str(), name, &id), 0);
        return id;
    }

    // Runs viewercli to its end (bounded); its exit status, or -1.
    static int run_to_end(std::vector<std::string> args) {
        Program p(std::move(args));
        if (!p.started())
            return -1;
        orvl::guitest::wait_until([&] { return p.ended(); }, 180000);
        return p.exit_code();
    }
};

TEST_F(ViewerProgramTest, CoverBurnsByTheSettingAndTheEditor) {
    const uint16_t id = cover("Burn");
    const std::string out_dir = files.file("out");
    fs::create_directory(out_dir);
    const std::vector<std::string> texts = {"WWWWWWWWWW", "WWWWWWWWWW", "WWWWWWWWWW", "WWWWWWWWWW",
                                            "WWWWWWWWWW", "WWWWWWWWWW", "WWWWWWWWWW", "WWWWWWWWWW",
                                            "WWWWWWWWWW", "WWWWWWWWWW", "WWWWWWWWWW"};
    const std::string template_image = files.file("Burn.tif");
    ASSERT_EQ(dark_pixels(template_image, kFieldBox), 0);
    const struct {
        const char* name;
        int fast;           // [Common] "Cover Page DLL Burn"
        bool editor;        // the editor program can be started
        const char* result; // "tif", "qcd" or "" (no result)
    } cases[] = {
        {"fast", 1, false, "tif"}, // no editor is needed, none is started
        {"editor", 0, true, "qcd"},
        {"editor missing", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WrtProfileInt("Common", "Cover Page DLL Burn", uint16_t(c.fast));
        WrtProfileString("Automation", am::kProgId, c.editor ? "pixeditor" : "no-such-editor");
        const std::string fill = files.file(std::string("fill ") + c.name);
        orvltest::write_file(fill, fill_bytes(texts));
        const std::string result = out_dir + "/" + c.name + ".res";
        EXPECT_EQ(1, run_to_end({"-s", "c", "-u", "m", "-i", std::to_string(id), "-r",
                                 "\"" + result + "\"", "-f", "\"" + fill + "\""}));
        EXPECT_FALSE(exists(fill)) << "the fill file was kept";
        const std::string kind = c.result;
        if (kind.empty()) {
            EXPECT_FALSE(exists(result));
            continue;
        }
        ASSERT_TRUE(exists(result));
        if (kind == "tif") {
            const std::string magic = head(result, 4);
            EXPECT_TRUE(magic == std::string("II*\0", 4) || magic == std::string("MM\0*", 4));
            const auto info = orvltest::run({"tiffinfo", result});
            EXPECT_EQ(info.exit_code, 0) << info.err;
            EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 1100"), std::string::npos)
                << info.out;
            EXPECT_GT(dark_pixels(result, kFieldBox), 500) << "no texts burnt into the fields";
        } else {
            EXPECT_EQ(head(result, 4), "\xD0\xCF\x11\xE0");
            EXPECT_GT(qcd_dark_pixels(result, kFieldBox), 500) << "no texts burnt into the fields";
        }
    }
    // Nothing but results (and the compound document's page files) is left.
    for (const std::string& name : names_in(out_dir))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    WrtProfileString("Automation", am::kProgId, "pixeditor");
}

TEST_F(ViewerProgramTest, FailedBurnsLeaveNothingAndDeleteTheFillFile) {
    const uint16_t id = cover("Fail");
    const std::string out_dir = files.file("out");
    fs::create_directory(out_dir);
    WrtProfileInt("Common", "Cover Page DLL Burn", 1);
    const std::vector<std::string> eleven(11, "x");
    const struct {
        const char* name;
        std::string fill;
        std::string cover;
        std::string result;
    } cases[] = {
        // 70000 is cover 4464 by its low 16 bits: not in the list.
        {"unknown cover", fill_bytes(eleven), "70000", out_dir + "/a.tif"},
        {"missing folder", fill_bytes(eleven), std::to_string(id), out_dir + "/none/a.tif"},
        {"length past the end", std::string("\x01\x00\x09\x00x\0", 6), std::to_string(id),
         out_dir + "/b.tif"},
        {"length 0", std::string("\x01\x00\x00\x00", 4), std::to_string(id), out_dir + "/c.tif"},
        {"no NUL", std::string("\x01\x00\x02\x00xy", 6), std::to_string(id), out_dir + "/d.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fill = files.file("fill");
        orvltest::write_file(fill, c.fill);
        EXPECT_EQ(1, run_to_end({"-s", "c", "-u", "m", "-i", c.cover, "-r", c.result, "-f", fill}));
        EXPECT_FALSE(exists(fill));
        EXPECT_FALSE(exists(c.result));
    }
    EXPECT_TRUE(names_in(out_dir).empty());
    // Counts of 0 and 65535 with no texts are read: the fields are burnt
    // empty, as with eleven empty texts (labels are never burnt).
    for (const std::string& bytes : {fill_bytes(std::vector<std::string>(11)),
                                     std::string("\x00\x00", 2), std::string("\xFF\xFF", 2)}) {
        const std::string fill = files.file("fill");
        orvltest::write_file(fill, bytes);
        const std::string result = out_dir + "/empty.tif";
        EXPECT_EQ(1, run_to_end({"-s", "c", "-u", "m", "-i", std::to_string(id), "-r", result, "-f",
                                 fill}));
        ASSERT_TRUE(exists(result));
        const long ink = dark_pixels(result, kFieldBox);
        EXPECT_EQ(ink, 0);
        fs::remove(result);
    }
}

TEST_F(ViewerProgramTest, ADocumentBurnMergesTheAnnotations) {
    const uint32_t plain = document("Plain", 2);
    const uint32_t marked = document("Marked", 1);
    annotate(marked);
    // The rectangle (400, 100)-(800, 300) on a bilevel page is burnt as
    // its outline, which leaves what it covers readable.
    const int box[4] = {395, 95, 806, 306};
    const std::string out_dir = files.file("out");
    fs::create_directory(out_dir);
    const std::string a = out_dir + "/plain.qcd", b = out_dir + "/marked.qcd";
    EXPECT_EQ(1, run_to_end({"-s", "d", "-u", "m", "-i", std::to_string(plain), "-r", a}));
    EXPECT_EQ(1, run_to_end({"-s d -u m -i " + std::to_string(marked) + " -r \"" + b + "\""}));
    ASSERT_TRUE(exists(a));
    ASSERT_TRUE(exists(b));
    EXPECT_EQ(qcd_dark_pixels(a, box), 0);
    EXPECT_GE(qcd_dark_pixels(b, box), 2 * (400 + 200));
    const auto pages =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys, olefile\nole = olefile.OleFileIO(sys.argv[1])\n"
                       "print(len({e[0] for e in ole.listdir() if e[0].startswith('Page')}))",
                       a});
    EXPECT_EQ(pages.out, "2\n") << pages.err;
    // A document the server does not have: no result.
    const std::string c = out_dir + "/none.qcd";
    EXPECT_EQ(1, run_to_end({"-s", "d", "-u", "m", "-i", "999999", "-r", c}));
    EXPECT_FALSE(exists(c));
}

TEST_F(ViewerProgramTest, APreviewShowsTheLabelsAndEndsFiveSecondsAfterItCloses) {
    // The fields in the part of the page the editor's view shows first.
    const uint16_t id = cover("Shown", 20, 80, 24);
    // The editor's picture of the preview: its red pixels.
    auto grab_ink = [&](uint64_t window) -> long {
        const std::string png =
            orvl::instance::path(orvl::instance::Folder::Log) + "/pixeditor-grab.png";
        ::unlink(png.c_str());
        int64_t ok = 0;
        if (orvl::msgbus::send(window, 0x0317, 0, 0, 60000, &ok) != orvl::msgbus::kOk || !ok)
            return -1;
        // The field texts are drawn in their red: nothing else in the
        // editor's window is.
        const auto r = orvltest::run(
            {orvltest::kPython, "-c",
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
             "print(sum(1 for r, g, b in im.getdata() if r > 150 and g < 110 and b < 110))",
             png});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0 ? std::stol(r.out) : -1;
    };
    // A run: the preview's ink, then its end after the close.
    auto preview = [&](const std::string& fill, long* ink) {
        Program p({"-s", "c", "-u", "d", "-i", std::to_string(id), "-f", fill});
        ASSERT_TRUE(p.started());
        std::vector<orvl::msgbus::WindowInfo> shown;
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] { return !(shown = editors()).empty() && shown[0].visible; }, 120000));
        // The window shows once the editor has the document; its picture
        // is taken when two in a row agree.
        long last = -2;
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                const long now = grab_ink(shown[0].handle);
                const bool same = now >= 0 && now == last;
                last = now;
                return same;
            },
            60000));
        *ink = last;
        EXPECT_FALSE(p.ended()) << "the run ended while its preview was shown";
        const uint64_t closed = orvl::osglue::clock::now_ms();
        ASSERT_EQ(orvl::msgbus::kOk,
                  orvl::msgbus::post(shown[0].handle, am::kWmCommand, am::CMD_FILE_CLOSE, 0));
        ASSERT_TRUE(orvl::guitest::wait_until([&] { return p.ended(); }, 120000));
        EXPECT_GE(orvl::osglue::clock::now_ms() - closed, 5000u) << "ended before its 5 s";
        EXPECT_EQ(p.exit_code(), 1);
        EXPECT_FALSE(exists(fill));
        // Its editor went with it.
        const pid_t editor = pid_t(shown[0].handle >> 32);
        EXPECT_TRUE(orvl::guitest::wait_until(
            [&] {
                const std::string stat =
                    orvltest::read_file("/proc/" + std::to_string(editor) + "/stat");
                const size_t paren = stat.rfind(')');
                return editors().empty() &&
                       (stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z'));
            },
            60000));
    };
    long labels = 0, filled = 0;
    // No fill file: the fields show their labels.
    ASSERT_NO_FATAL_FAILURE(preview(files.file("missing.fil"), &labels));
    EXPECT_GT(labels, 200);
    // Filled: the texts in their place.
    const std::string fill = files.file("filled.fil");
    orvltest::write_file(fill, fill_bytes(std::vector<std::string>(11, "WWWWWWWWWWWWWWWWWWWW")));
    ASSERT_NO_FATAL_FAILURE(preview(fill, &filled));
    EXPECT_GT(filled, labels + 500) << labels << " " << filled;
}

} // namespace
} // namespace vgtest
