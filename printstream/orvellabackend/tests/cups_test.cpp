// The whole CUPS path on a private scheduler: cupsd started in a folder of
// the test with the queue's PPD, the rastertoorvl filter and the orvella
// backend; `lp` of a two-page PDF (Letter, then Legal) reaches the device's
// stream job through directprint as two pages whose pixels are those of
// `pdftoppm -mono` of the same PDF.
#include "serverkit.h"
#include "spoolkit.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A PBM (P4) file: width, height and rows (1 = black).
struct Pbm {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rows;
};

// A file that can't be opened leaves width and height at 0 and the rows empty, so the caller's
// check of the width fails before a pixel is read.
Pbm ReadPbm(const std::string& path) {
    Pbm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height;
    // Exactly one whitespace byte ends the header; skipping more would eat raster bytes that
    // happen to be 0x20 or 0x0A.
    in.get();
    // Rows are padded to whole bytes: 5100 pixels take (5100 + 7) / 8 = 638 bytes, the last 4 bits
    // unused.
    p.rows.resize(size_t((p.width + 7) / 8) * p.height);
    in.read(reinterpret_cast<char*>(p.rows.data()), std::streamsize(p.rows.size()));
    return p;
}

bool Bit(const uint8_t* row, unsigned x) {
    return row[x / 8] & (0x80 >> (x % 8));
}

// The private scheduler: its configuration, its programs and the queue.
struct Scheduler {
    std::string dir;
    std::unique_ptr<orvltest::Child> cupsd;

    void Write(const std::string& name, const std::string& text) {
        orvltest::write_file(dir + "/" + name, text);
    }

    // Configures and starts cupsd; empty on success, else why not.
    std::string Start(const std::string& instance) {
        for (const char* d : {"root", "root/ppd", "bin", "bin/filter", "bin/backend", "spool",
                              "tmp", "cache", "state", "log"})
            fs::create_directories(dir + "/" + d);
        // Filters run as the scheduler's user: the folders must be open to it.
        chmod(fs::path(dir).parent_path().c_str(), 0755);
        chmod(dir.c_str(), 0755);
        chmod((dir + "/tmp").c_str(), 01777);
        // cupsd looks for its helpers below ServerBin, here the private bin folder, so the
        // installed ones are linked in. Those this system lacks are skipped.
        for (const char* d : {"daemon", "monitor", "notifier", "cgi-bin", "driver"})
            if (fs::exists(std::string("/usr/lib/cups/") + d))
                fs::create_symlink(std::string("/usr/lib/cups/") + d, dir + "/bin/" + d);
        for (const auto& f : fs::directory_iterator("/usr/lib/cups/filter"))
            fs::create_symlink(f.path(), dir + "/bin/filter/" + f.path().filename().string());
        fs::create_symlink(dptest::Bin("rastertoorvl"), dir + "/bin/filter/rastertoorvl");
        // A backend of mode 0700 runs as root, as installed.
        fs::copy_file(dptest::Bin("orvella"), dir + "/bin/backend/orvella");
        chmod((dir + "/bin/backend/orvella").c_str(), 0700);
        // Programs started by the scheduler do not simply inherit the test's environment, so
        // SetEnv carries ORVL_HOME to the filter and the backend.
        Write("root/cups-files.conf",
              "ServerRoot " + dir + "/root\nServerBin " + dir +
                  "/bin\nDataDir /usr/share/cups\nRequestRoot " + dir + "/spool\nTempDir " + dir +
                  "/tmp\nCacheDir " + dir + "/cache\nStateDir " + dir + "/state\nErrorLog " + dir +
                  "/log/error_log\nAccessLog " + dir + "/log/access_log\nPageLog " + dir +
                  "/log/page_log\nPrintcap " + dir + "/printcap\nFileDevice No\nSetEnv ORVL_HOME " +
                  instance + "\n");
        // The one listener is a socket in the test's folder, so no port is shared with a system
        // scheduler. The policy requires no authentication, which lets lpadmin add the queue
        // without a password.
        Write("root/cupsd.conf", "Listen " + dir +
                                     "/cups.sock\nLogLevel debug\nBrowsing No\n"
                                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                     "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                     "  </Limit>\n</Policy>\n");
        // cups-filters 1.28's pdftopdf puts every page on the job's one media
        // size; gstoraster keeps each page's own size, so PDF goes to it.
        Write("root/orvella.convs", "application/pdf application/vnd.cups-raster 10 gstoraster\n");
        // -f keeps cupsd in the foreground, so the child held here is the scheduler itself.
        cupsd = std::make_unique<orvltest::Child>(
            std::vector<std::string>{"/usr/sbin/cupsd", "-f", "-c", dir + "/root/cupsd.conf", "-s",
                                     dir + "/root/cups-files.conf"});
        // Set before the polling, since lpstat here and lpadmin and lp in the test find the
        // private scheduler through it.
        setenv("CUPS_SERVER", (dir + "/cups.sock").c_str(), 1);
        // Up to 200 tries 50 ms apart: about 10 s plus the time lpstat takes. "is not running"
        // does not match the search text.
        for (int i = 0; i < 200; ++i) {
            if (orvltest::run({"lpstat", "-r"}).out.find("is running") != std::string::npos)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "cupsd did not start: " + orvltest::read_file(dir + "/log/error_log");
    }
    // Also runs when an ASSERT leaves the test early; cupsd is null if Start never got as far as
    // launching it.
    ~Scheduler() {
        if (cupsd)
            cupsd->stop(0);
        unsetenv("CUPS_SERVER");
    }
};

} // namespace

TEST(OrvellaCups, LpOfLetterAndLegalReachesTheDeviceAsTwoPages) {
    for (const char* tool : {"/usr/sbin/cupsd", "lp", "lpadmin", "lpstat", "pdftoppm"})
        ASSERT_TRUE(orvltest::have_program(tool)) << tool << " missing (cups, poppler-utils)";
    ASSERT_TRUE(fs::exists("/usr/lib/cups/filter/gstoraster")) << "cups-filters missing";
    orvltest::ScopedInstance instance;
    dptest::ServerKit kit;
    kit.Start();
    // A fatal assertion inside Start returns from that function alone, so the test has to check
    // and stop here.
    ASSERT_FALSE(HasFatalFailure());
    kit.Setup(14, 2); // an XD-RM with its toner cartridge
    orvltest::TempDir dir;
    const std::string pdf = dir.file("two.pdf");
    ASSERT_EQ(
        orvltest::run({orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/makepdf.py", pdf})
            .exit_code,
        0);
    kit.device->send("take " + dir.file("received.psf"));

    // Declared after dir and so destroyed before it: cupsd stops while its folder still exists.
    Scheduler cups;
    cups.dir = dir.file("cups");
    const std::string why = cups.Start(std::getenv("ORVL_HOME"));
    ASSERT_TRUE(why.empty()) << why;
    const std::string ppd = std::string(ORVL_BINARY_DIR) + "/share/cups/orvella-mono.ppd";
    // The scheme of the URI names the program in bin/backend. -E after -p enables the queue and
    // makes it accept jobs.
    const orvltest::RunResult admin =
        orvltest::run({"lpadmin", "-p", "orvl", "-E", "-v", "orvella:/", "-P", ppd});
    ASSERT_EQ(admin.exit_code, 0) << admin.err;
    const orvltest::RunResult lp = orvltest::run({"lp", "-d", "orvl", "-t", "Two sizes", pdf});
    ASSERT_EQ(lp.exit_code, 0) << lp.err;

    // lp returns once the job is queued, so its exit code says nothing of the printing; the
    // device's two replies do, and the stored stream is read only after the second.
    EXPECT_EQ(kit.device->line(120000), "TAKEN")
        << orvltest::read_file(cups.dir + "/log/error_log");
    const std::string done = kit.device->line(120000);
    ASSERT_EQ(done.rfind("DONE ", 0), 0u)
        << done << orvltest::read_file(cups.dir + "/log/error_log");

    const std::string stream = orvltest::read_file(dir.file("received.psf"));
    const spooltest::Parsed parsed =
        spooltest::ParseStream(std::vector<uint8_t>(stream.begin(), stream.end()));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.pages.size(), 2u);
    ASSERT_EQ(orvltest::run({"pdftoppm", "-mono", "-r", "600", pdf, dir.file("ref")}).exit_code, 0);
    // At 600 dpi Letter is 8.5 x 600 = 5100 pixels wide and 11 x 600 = 6600 high; Legal is 14 x
    // 600 = 8400 high.
    const unsigned heights[2] = {6600, 8400};
    for (int i = 0; i < 2; ++i) {
        const Pbm ref = ReadPbm(dir.file("ref-" + std::to_string(i + 1) + ".pbm"));
        ASSERT_EQ(ref.width, 5100u);
        ASSERT_EQ(ref.height, heights[i]);
        // A device row of 5104 pixels is 638 bytes, and the 5100-pixel reference row rounds up to
        // 638 too, so one stride serves both. The 4 extra device columns are not compared.
        const std::vector<uint8_t> got = spooltest::Decode(parsed.pages[i], 0x4104, 5104);
        ASSERT_EQ(got.size(), size_t(638) * heights[i]) << "page " << i + 1;
        size_t differ = 0, black = 0;
        for (unsigned y = 0; y < ref.height; ++y)
            for (unsigned x = 0; x < ref.width; ++x) {
                const bool want = Bit(&ref.rows[size_t(y) * 638], x);
                const bool have = !Bit(&got[size_t(y) * 638], x); // decoded: 1 = white
                black += want;
                differ += want != have;
            }
        // Two blank pages would also differ in 0 pixels; the count of black ones rules that out.
        EXPECT_GT(black, 100000u) << "page " << i + 1;
        EXPECT_EQ(differ, 0u) << "page " << i + 1;
        // ORVL_KEEP_PAGES must name an existing folder. Decoded bytes are flipped on the way out
        // because PBM has 1 = black: 0xFF, eight white pixels, is written as 0x00.
        if (const char* keep = std::getenv("ORVL_KEEP_PAGES")) {
            std::ofstream out(std::string(keep) + "/page" + std::to_string(i + 1) + ".pbm",
                              std::ios::binary);
            out << "P4\n5104 " << heights[i] << "\n";
            for (uint8_t b : got)
                out.put(char(~b));
            fs::copy_file(dir.file("ref-" + std::to_string(i + 1) + ".pbm"),
                          std::string(keep) + "/ref" + std::to_string(i + 1) + ".pbm",
                          fs::copy_options::overwrite_existing);
        }
    }
    kit.Stop();
}
