// The three scan jobs over SANE's `test` device with a recording host: the
// program started with the page files, the mail client given them, the fax
// printed into a PDF; the files judged by PIL, djpeg, tiffinfo and pdfinfo;
// and the job's failures.
#include "tboxscan/scan_job.h"

#include "job_doubles.h"
#include "sane_fixture.h"

#include "guitest/guitest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace {

using namespace orvl::tboxscan;
using jobtest::PagedManager;
using jobtest::RecordingHost;
using sanetest::Options;
using sanetest::SaneConfig;
namespace qb = orvl::quickbar;

// The defaults describe a small grey BMP page that fits the test device, so a job runs without the
// smaller-area question. An empty program stands for the fixture's recorder script.
struct Tool {
    std::uint32_t command = 32784;
    std::uint32_t file_type = 0;
    std::uint32_t image_type = 1;
    std::uint32_t resolution = 0; // 75 dpi
    std::uint32_t paper = 5;      // a card, 90 x 55 mm
    float width = 90, height = 55;
    std::string program;
    std::string arguments;
};

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the parent is made here; the job has to create quickbar itself. The space in the
        // name shows whether a page's path stays one argument when it reaches the program.
        mkdir(home.file("tmp dir").c_str(), 0700);
        folder = home.file("tmp dir/quickbar");
        record = home.file("record.txt");
        recorder = home.file("recorder");
        // Each run appends a block: --run--, one line per argument, --end--. Appending keeps the
        // earlier runs, so a test can count them, and the end marker tells wait_runs that a block
        // is complete.
        orvltest::write_file(recorder, "#!/bin/sh\n{ echo '--run--'; for a in \"$@\"; do printf "
                                       "'%s\\n' \"$a\"; done; echo '--end--'; } >> '" +
                                           record + "'\n");
        chmod(recorder.c_str(), 0755);
    }

    JobContext context(const Tool& t) const {
        JobContext c;
        c.tool = t.command;
        // Kinds 1 and 2 are the fax and mail commands; the application tools follow from 3, so
        // 32784 gives 3 and 32785 would give 4.
        c.settings.kind = t.command == 32771 ? 1 : t.command == 32772 ? 2 : t.command - 32784 + 3;
        c.settings.enabled = 1;
        c.settings.file_type = t.file_type;
        c.settings.image_type = t.image_type;
        c.settings.resolution = t.resolution;
        c.settings.paper = t.paper;
        c.settings.width = t.width;
        c.settings.height = t.height;
        c.settings.program = t.program.empty() ? recorder : t.program;
        c.settings.arguments = t.arguments;
        c.temp_folder = folder;
        c.fax_printer = "pdf:" + home.file("fax.pdf");
        return c;
    }

    // Runs the job to its end; the status.
    std::uint32_t run(const Tool& t, std::unique_ptr<SourceManager> m, bool show_twain = false,
                      bool preview = false) {
        JobContext c = context(t);
        c.show_twain = show_twain;
        c.preview = preview;
        // The previous job is replaced here, so job->files() and job->status() speak of the latest
        // run only. Copy what is needed from an earlier one before running again.
        job = MakeScanJob(std::move(c), std::move(m), &host);
        if (!job)
            return 8001;
        // Run is entered only after Start returns 0; otherwise the status Start left behind is the
        // result.
        if (job->Start(show_twain, true, "frontend-tester") == 0)
            job->Run();
        return job->status();
    }

    // The program's runs, each its argument list, once `runs` are whole.
    std::vector<std::vector<std::string>> wait_runs(std::size_t runs) {
        std::vector<std::vector<std::string>> out;
        // The program may still be running when the job has ended, so the record is polled: 600
        // tries 100 ms apart, about a minute. On timeout the last, perhaps incomplete, parse is
        // returned and the caller's size check fails.
        for (int i = 0; i < 600; ++i) {
            out.clear();
            std::string text = orvltest::read_file(record);
            std::vector<std::string> lines;
            std::size_t at = 0;
            while (at < text.size()) {
                const std::size_t nl = text.find('\n', at);
                // A last line without its newline is still being written; it is left for the next
                // try, which parses the record from the start again.
                if (nl == std::string::npos)
                    break;
                lines.push_back(text.substr(at, nl - at));
                at = nl + 1;
            }
            bool whole = true;
            for (const std::string& l : lines) {
                if (l == "--run--") {
                    out.emplace_back();
                    whole = false;
                } else if (l == "--end--") {
                    whole = true;
                } else if (!out.empty()) {
                    out.back().push_back(l);
                }
            }
            // More runs than asked for are returned too, which is why callers compare the size
            // exactly.
            if (whole && out.size() >= runs)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    }

    // A folder that was never created gives an empty list, just like an empty one. The order is
    // readdir's, so callers look at the count and not at positions.
    std::vector<std::string> folder_files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    // A failing script is recorded as a test failure, but its output is still returned and the
    // caller goes on.
    static std::string python(const std::string& code, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {orvltest::kPython, "-c", code};
        argv.insert(argv.end(), args.begin(), args.end());
        const orvltest::RunResult r = orvltest::run(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    // Members are destroyed from the last to the first: the job goes before the host it points to,
    // and the temporary folder goes after both.
    orvltest::TempDir home;
    std::string folder, record, recorder;
    RecordingHost host;
    std::unique_ptr<ScanJob> job;
};

TEST_F(JobTest, TwoPagesStartTheProgramOnceWithBothFilesOneArgumentEach) {
    SaneConfig sane;
    Tool t;
    // Covers each way of quoting: double quotes, a backslash before a space, two single-quoted
    // parts that join into its, and an escaped quote inside double quotes.
    t.arguments = R"(-a "two words" back\ slash 'it''s' "q\"uote")";
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(2, nullptr)), 0u);
    ASSERT_EQ(job->files().size(), 2u);
    const auto runs = wait_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> want = {"-a",      "two words",     "back slash",   "its",
                                           "q\"uote", job->files()[0], job->files()[1]};
    // The page files follow the tool's own arguments, in page order.
    EXPECT_EQ(runs[0], want);
    for (const std::string& f : job->files()) {
        EXPECT_NE(f.find("tmp dir/quickbar/OVT"), std::string::npos) << f;
        EXPECT_EQ(f.substr(f.size() - 4), ".BMP");
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        // Scanned pages are private to the user: files 0600, and the folder the job made 0700.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(JobTest, CancelledLastPageStartsNothingAndLeavesNoFile) {
    SaneConfig sane;
    Tool t;
    EXPECT_EQ(
        run(t, std::make_unique<PagedManager>(2, [this](int page) { host.cancel = page == 2; })),
        8022u);
    EXPECT_EQ(folder_files().size(), 1u) << "the first page's file stays until the tool box ends";
    // A job after it starts the program; that run is the only one.
    host.cancel = false;
    // The recorder appends, so a program started by the cancelled job would show up as a second
    // run below.
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u);
    const auto runs = wait_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::vector<std::string>{job->files()[0]});
}

TEST_F(JobTest, FeederGivesTenFilesFlatbedOne) {
    SaneConfig sane;
    Tool t;
    // The SANE manager is used without the paging double here, so the ten pages come from the test
    // device's own feeder.
    ASSERT_EQ(run(t, MakeSaneManager()), 0u);
    EXPECT_EQ(job->files().size(), 10u);
    // In the source's dialog the user picks the flatbed.
    host.source_dialog = 1;
    ASSERT_EQ(run(t, MakeSaneManager(), true), 0u);
    EXPECT_EQ(job->files().size(), 1u);
    EXPECT_EQ(host.source_dialogs, 1);
    // The host counts over both runs so far: the job without the dialog reported no changed
    // settings, the one with it reported them once.
    EXPECT_EQ(host.settings_changed, 1);
    // Closed without a scan: nothing happens, status 0.
    host.source_dialog = 0;
    ASSERT_EQ(run(t, MakeSaneManager(), true), 0u);
    EXPECT_TRUE(job->files().empty());
    // Three jobs but two runs: the one whose dialog was closed must not start the program.
    const auto runs = wait_runs(2);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 10u);
    EXPECT_EQ(runs[1].size(), 1u);
}

// The BMP's pixels equal scanimage's for the same options, judged by PIL.
TEST_F(JobTest, BmpPixelsEqualScanimages) {
    SaneConfig sane(Options{{"test-picture", "\"Grid\""}});
    struct Case {
        std::uint32_t image_type;
        const char* mode;
        const char* depth;
        const char* pil_mode;
    } cases[] = {{0, "Gray", "1", "1"}, {1, "Gray", "8", "L"}, {2, "Color", "8", "RGB"}};
    for (const Case& c : cases) {
        Tool t;
        t.program = "/bin/true";
        t.image_type = c.image_type;
        t.resolution = 2; // 150 dpi
        ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u);
        ASSERT_EQ(job->files().size(), 1u);
        const std::string pnm = home.file(std::string("scan-") + c.pil_mode + ".pnm");
        // A scanimage run that hangs (the test backend's cancel) is run again.
        orvltest::RunResult r;
        // timeout kills with signal 9, which shows as 128 + 9 = 137. Only that code leads to
        // another try, three in all; any other failure goes straight to the assertion.
        for (int attempt = 0; attempt < 3 && (attempt == 0 || r.exit_code == 137); ++attempt)
            r = orvltest::run({"timeout", "-s",     "KILL",         "60",     "scanimage",
                               "-d",      "test:1", "--format=pnm", "--mode", c.mode,
                               "--depth", c.depth,  "--resolution", "150",    "--source",
                               "Flatbed", "-l",     "55",           "-t",     "0",
                               "-x",      "90",     "-y",           "55",     "-o",
                               pnm});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Bytes 10 to 13 of a BMP hold the offset of the pixels. Less the 54 bytes of headers and
        // divided by 4, that is the number of palette entries: 62 gives 2, 1078 gives 256 and 54
        // gives 0. The last check makes sure the picture is not one flat tone, where equal pixels
        // would prove little.
        const std::string out = python(R"(
import sys
from PIL import Image
b = Image.open(sys.argv[1]); p = Image.open(sys.argv[2])
import struct
raw = open(sys.argv[1], 'rb').read()
print(b.format, b.mode, b.size == p.size, (struct.unpack('<I', raw[10:14])[0] - 54) // 4,
      b.convert('RGB').tobytes() == p.convert('RGB').tobytes(),
      len(set(b.convert('L').getdata())) > 1)
)",
                                       {job->files()[0], pnm});
        const std::string colours = c.image_type == 0 ? "2" : c.image_type == 1 ? "256" : "0";
        EXPECT_EQ(out, std::string("BMP ") + c.pil_mode + " True " + colours + " True True\n")
            << c.mode << c.depth;
    }
}

TEST_F(JobTest, OneByteReadsGiveTheSameOneBitBmp) {
    std::string whole;
    // The unlimited pass has to come first, since it writes the reference file that the one-byte
    // pass is compared with.
    for (const char* limit : {"", "1"}) {
        Options o{{"test-picture", "\"Grid\""}};
        if (*limit) {
            o["read-limit"] = "true";
            o["read-limit-size"] = limit;
        }
        SaneConfig sane(o);
        Tool t;
        t.program = "/bin/true";
        t.image_type = 0;
        ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u);
        ASSERT_EQ(job->files().size(), 1u);
        const std::string bytes = orvltest::read_file(job->files()[0]);
        if (!*limit) {
            whole = bytes;
            orvltest::write_file(home.file("whole.bmp"), bytes);
        } else {
            const orvltest::RunResult r =
                orvltest::run({"cmp", home.file("whole.bmp"), job->files()[0]});
            EXPECT_EQ(r.exit_code, 0) << "one-byte reads: " << r.out;
        }
    }
    // Palette: black first, then white.
    ASSERT_GT(whole.size(), 62u);
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(whole.substr(54, 8), std::string("\0\0\0\0\xff\xff\xff\0", 8));
}

TEST_F(JobTest, OtherFileTypesPassTheirJudges) {
    SaneConfig sane(Options{{"test-picture", "\"Grid\""}});
    if (!orvltest::have_program("djpeg") || !orvltest::have_program("tiffinfo"))
        GTEST_SKIP() << "djpeg or tiffinfo missing";
    Tool t;
    t.program = "/bin/true";
    t.resolution = 2;
    // A one-bit JPEG is 8-bit grey.
    t.image_type = 0;
    t.file_type = 2;
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u);
    ASSERT_EQ(job->files().size(), 1u);
    EXPECT_EQ(job->files()[0].substr(job->files()[0].size() - 4), ".JPG");
    orvltest::RunResult r = orvltest::run({"djpeg", "-pnm", job->files()[0]});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // P5 marks a grey PNM; a colour JPEG would come out of djpeg as P6.
    EXPECT_EQ(r.out.substr(0, 2), "P5");
    // TIFF with its resolution.
    t.image_type = 1;
    t.file_type = 4;
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u);
    r = orvltest::run({"tiffinfo", job->files()[0]});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Resolution: 150, 150"), std::string::npos) << r.out;
    // PCX and FlashPix open in PIL with the page's size.
    for (std::uint32_t type : {3u, 1u}) {
        t.file_type = type;
        t.image_type = 2;
        ASSERT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 0u) << type;
        ASSERT_EQ(job->files().size(), 1u);
        const std::string out = python(R"(
import sys
from PIL import Image
b = Image.open(sys.argv[1]); b.load()
print(b.format, b.size[0] > 500, b.size[1] > 300)
)",
                                       {job->files()[0]});
        EXPECT_EQ(out, type == 3 ? "PCX True True\n" : "FPX True True\n") << type;
    }
}

TEST_F(JobTest, MailGetsOneAttachPerPageAndACancelledPageSendsNothing) {
    SaneConfig sane;
    orvltest::TempDir bin;
    const std::string mail = bin.file("xdg-email");
    const std::string mailrec = home.file("mail.txt");
    orvltest::write_file(mail, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                   mailrec + "'\necho sent >> '" + mailrec +
                                   "'\nexit ${MAIL_EXIT:-0}\n");
    chmod(mail.c_str(), 0755);
    const std::string old_path = std::getenv("PATH");
    // Put in front of PATH, the script is found before any installed xdg-email.
    setenv("PATH", (bin.path() + ":" + old_path).c_str(), 1);
    Tool t;
    t.command = 32772;
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(2, nullptr)), 0u);
    ASSERT_EQ(job->files().size(), 2u);
    // Read without polling: the mail job waits for its client, whose exit code it needs for the
    // status.
    EXPECT_EQ(orvltest::read_file(mailrec),
              "--attach\n" + job->files()[0] + "\n--attach\n" + job->files()[1] + "\nsent\n");
    // A cancelled page sends nothing.
    unlink(mailrec.c_str());
    EXPECT_EQ(
        run(t, std::make_unique<PagedManager>(2, [this](int page) { host.cancel = page == 2; })),
        8022u);
    EXPECT_EQ(orvltest::read_file(mailrec), "");
    host.cancel = false;
    // 101 pages: all attached.
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(101, nullptr)), 0u);
    std::string text = orvltest::read_file(mailrec);
    std::size_t attaches = 0;
    for (std::size_t at = text.find("--attach"); at != std::string::npos;
         at = text.find("--attach", at + 1))
        ++attaches;
    EXPECT_EQ(attaches, 101u);
    // The mail client failing: 8093.
    setenv("MAIL_EXIT", "3", 1);
    EXPECT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 8093u);
    unsetenv("MAIL_EXIT");
    setenv("PATH", old_path.c_str(), 1);
}

TEST_F(JobTest, FaxPrintsOneDocumentIntoThePdfAndACancelledPageLeavesNoFile) {
    SaneConfig sane;
    orvl::guitest::app();
    if (!orvltest::have_program("pdfinfo"))
        GTEST_SKIP() << "pdfinfo missing";
    Tool t;
    t.command = 32771;
    // A4 is larger than the test device's area, so the job has to ask before it scans less.
    t.paper = 0;
    t.width = 210;
    t.height = 297;
    t.resolution = 0;
    host.answer_yes = true; // scan the smaller area
    ASSERT_EQ(run(t, std::make_unique<PagedManager>(3, nullptr)), 0u);
    // One question for three pages: it is asked per job and not per page.
    EXPECT_EQ(host.questions, std::vector<std::uint32_t>{8095});
    const orvltest::RunResult r = orvltest::run({"pdfinfo", home.file("fax.pdf")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pages:           3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Title:           Orvella Toolbar\n"), std::string::npos) << r.out;
    // The finished PDF of the first job must be gone, or the checks below would find it and not
    // one left by the cancelled job.
    unlink(home.file("fax.pdf").c_str());
    EXPECT_EQ(
        run(t, std::make_unique<PagedManager>(3, [this](int page) { host.cancel = page == 2; })),
        8022u);
    struct stat st {};
    EXPECT_NE(stat(home.file("fax.pdf").c_str(), &st), 0);
    // The name with .part is checked as well, so that an unfinished print is not left under it
    // either.
    EXPECT_NE(stat(home.file("fax.pdf.part").c_str(), &st), 0);
    host.cancel = false;
    // A queue that does not exist refuses the print.
    JobContext c = context(t);
    c.fax_printer = "No Such Queue";
    job = MakeScanJob(std::move(c), std::make_unique<PagedManager>(1, nullptr), &host);
    // Start does not notice the unknown queue; the failure shows in the status after Run.
    ASSERT_EQ(job->Start(false, true, "frontend-tester"), 0u);
    job->Run();
    EXPECT_EQ(job->status(), 8090u);
}

TEST_F(JobTest, SmallerAreaIsAskedAndDeclinedSilently) {
    SaneConfig sane;
    Tool t;
    t.paper = 0;
    t.width = 210;
    t.height = 297;
    host.answer_yes = false; // No, or the window hidden
    EXPECT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 8075u);
    EXPECT_EQ(host.questions, std::vector<std::uint32_t>{8095});
    EXPECT_TRUE(folder_files().empty());
    // The host keeps its questions between runs; without this the 8095 from the first job would
    // fail the last check.
    host.questions.clear();
    Tool card;
    card.program = "/bin/true";
    EXPECT_EQ(run(card, std::make_unique<PagedManager>(1, nullptr)), 0u);
    EXPECT_TRUE(host.questions.empty());
}

TEST_F(JobTest, PreviewAsksEachPageAndARejectedPageIs8022) {
    SaneConfig sane;
    Tool t;
    t.program = "/bin/true";
    // The same device gives ten pages from its feeder without Preview, so the single file below
    // comes from the preview setting.
    ASSERT_EQ(run(t, MakeSaneManager(), false, true), 0u);
    EXPECT_EQ(job->files().size(), 1u) << "one page per session with Preview";
    // Four or more leaves at least one call between the opening info and the closing ask and end.
    ASSERT_GE(host.previews.size(), 4u);
    EXPECT_EQ(host.previews.front(), kPreviewInfo);
    EXPECT_EQ(host.previews[host.previews.size() - 2], kPreviewAsk);
    EXPECT_EQ(host.previews.back(), kPreviewEnd);
    host.preview_answer = kRejected;
    EXPECT_EQ(run(t, MakeSaneManager(), false, true), 8022u);
    // The one file left belongs to the accepted run before.
    EXPECT_EQ(folder_files().size(), 1u) << "the rejected page's file is deleted";
}

TEST_F(JobTest, FailuresBecomeTheStatusAndLeaveNoFile) {
    struct Case {
        const char* what;
        Options options;
        std::uint32_t status;
    } cases[] = {
        {"jammed", {{"read-status-code", "\"SANE_STATUS_JAMMED\""}}, 8051},
        {"three-pass", {{"three-pass", "true"}}, 8102},
        {"hand scanner", {{"hand-scanner", "true"}}, 8051},
    };
    for (const Case& c : cases) {
        // Each case gets its own device options, which end with the iteration, so one failure
        // cannot carry over into the next.
        SaneConfig sane(c.options);
        Tool t;
        // The three-pass case scans in colour, as separate passes exist only for colour; the
        // others stay grey.
        t.image_type = std::string(c.what) == "three-pass" ? 2 : 1;
        EXPECT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), c.status) << c.what;
        EXPECT_TRUE(folder_files().empty()) << c.what;
    }
    SaneConfig sane;
    // No folder for the files.
    Tool t;
    {
        JobContext c = context(t);
        // The parent folder gone is missing too, unlike in the fixture, where only the last part
        // has to be made. Start still succeeds and the job fails in Run.
        c.temp_folder = home.file("gone/quickbar");
        job = MakeScanJob(std::move(c), std::make_unique<PagedManager>(1, nullptr), &host);
        ASSERT_EQ(job->Start(false, true, "frontend-tester"), 0u);
        job->Run();
        EXPECT_EQ(job->status(), 8101u);
    }
    // A program that is gone.
    t.program = home.file("no-such-program");
    // The page itself scans well here; the status comes from starting the program, and arguments
    // that cannot be split give the same 8092.
    EXPECT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 8092u);
    // Unclosed quotes in the arguments start nothing.
    t.program = recorder;
    t.arguments = "\"open";
    EXPECT_EQ(run(t, std::make_unique<PagedManager>(1, nullptr)), 8092u);
}

TEST_F(JobTest, DiskFullIs8003) {
    SaneConfig sane;
    Tool t;
    t.resolution = 6; // 600 dpi grey: about 1.8 MB
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the file size limit raises SIGXFSZ, which would end the test program. Ignored,
    // it lets the write fail with an error that the job can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint32_t st = run(t, std::make_unique<PagedManager>(1, nullptr));
    // The limit holds for the whole process, so it is lifted before the checks and before any
    // later test writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(st, 8003u);
    EXPECT_TRUE(folder_files().empty());
}

} // namespace
