// The scan session over SANE's `test` device: the source the model name
// picks, the area, the rows against scanimage's, short reads, the feeder
// and the flatbed, and the sources' failures.
#include "tboxscan/twain_session.h"

#include "sane_fixture.h"

#include "osglue/sysclock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace orvl::tboxscan;
using sanetest::Pnm;
using sanetest::SaneConfig;

// The scan parameters a recording job asks for.
struct Request {
    // Pixel types go with bits per pixel as the mode test pairs them: 0 gives 1 bit, 1 gives 8 and
    // 2 gives 24.
    int pixel_type = 1;
    int dpi = 75;
    // Code 0 is not in PaperCodes(), so the size in millimetres below stands; a listed code
    // overrides it.
    int paper = 0;
    double width_mm = 90, height_mm = 55;
    int feeder = -1; // -1 as the session chose, 0 flatbed, 1 feeder
    int depth = 0;   // 0: as the pixel type gives
};

// One page as the session delivered it. bytes_per_row stays 0 until the first band arrives, and
// bands counts the WriteLines calls, so a test can tell how the reads were joined.
struct Image {
    int width = 0, height = 0, bits = 0, x_dpi = 0;
    int bytes_per_row = 0;
    std::string rows;
    int bands = 0;
    bool cancelled = false;
    bool ended = false;
};

// A job that keeps what the session hands it.
class RecordingSession : public TwainSession {
public:
    // With a null host, Start skips the options dialog whatever show_ui says.
    explicit RecordingSession(Request r) : TwainSession(MakeSaneManager(), nullptr), req_(r) {}

    std::vector<Image> images;
    bool too_small = false;
    ScanArea area;
    int finished = 0;
    // A negative count turns this off. The check follows the append, so the band that reaches the
    // count is still recorded whole.
    int cancel_after_rows = -1; // a status of 8022 once this many rows came
    std::function<void()> on_first_band;

protected:
    // Start calls this once the source is open; a status other than 0 makes Start close the source
    // again.
    std::uint32_t Configure() override {
        // Pixels are cut to whole numbers, so the session gets back slightly less than was asked:
        // 90 mm at 75 dpi is 265.7, cut to 265, which is 89.75 mm again. The area checks allow 1
        // mm for such losses.
        const int w = int(req_.dpi * req_.width_mm * 0.03937008);
        const int h = int(req_.dpi * req_.height_mm * 0.03937008);
        if (SetScanParameters(req_.pixel_type, req_.dpi, req_.dpi, req_.paper, w, h, &too_small))
            return status_;
        // This has to follow SetScanParameters, which itself turns the feeder on. Run asks the
        // source again whether the feeder is selected, so choosing the flatbed here is enough to
        // get a single page.
        if (req_.feeder >= 0)
            source()->EnableFeeder(req_.feeder == 1);
        if (req_.depth)
            source()->SetDepth(req_.depth);
        // Read back from the source after it was set, so that tests compare, and hand to
        // scanimage, the area in force and not the one requested.
        source()->GetArea(&area);
        return status_;
    }
    // The image is recorded before the base class judges the depth, so a refused page still leaves
    // an entry that EndImage can mark.
    std::uint32_t BeginImage(int width, int height, int bits, int x_dpi, int y_dpi) override {
        images.push_back({width, height, bits, x_dpi, 0, {}, 0, false, false});
        return TwainSession::BeginImage(width, height, bits, x_dpi, y_dpi);
    }
    std::uint32_t WriteLines(int first, int count, const std::uint8_t* rows, int bpr) override {
        Image& im = images.back();
        // The rows so far must end exactly where this band starts; a gap, an overlap or a changed
        // stride shows here.
        EXPECT_EQ(first * bpr, int(im.rows.size())) << "rows arrive in order";
        im.bytes_per_row = bpr;
        // The hook is emptied before it runs, so it fires once per session although every new
        // image starts with no bands.
        if (on_first_band && im.bands == 0)
            std::exchange(on_first_band, nullptr)();
        // The rows are copied because TransferImage reuses its buffer as soon as this returns.
        im.rows.append(reinterpret_cast<const char*>(rows), std::size_t(count) * std::size_t(bpr));
        ++im.bands;
        // TransferImage takes a status other than 0 as a failed write. It fills in 8051 only when
        // the status is still 0, so 8022 survives to the end of the job.
        if (cancel_after_rows >= 0 && first + count >= cancel_after_rows)
            status_ = 8022;
        return status_;
    }
    std::uint32_t EndImage(bool cancelled) override {
        images.back().cancelled = cancelled;
        images.back().ended = true;
        return status_;
    }
    // Run calls this on every path, with pages or without, so tests expect exactly 1 after it.
    std::uint32_t Finish() override {
        ++finished;
        return status_;
    }

private:
    Request req_;
};

// When Start fails, Run is skipped, and with it Finish: finished then stays 0.
std::uint32_t scan(RecordingSession& s, const std::string& model = "frontend-tester") {
    const std::uint32_t st = s.Start(false, true, model);
    if (st == 0)
        s.Run();
    return s.status();
}

// The SANE host processes this program started that are still there.
std::vector<pid_t> host_processes() {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        // Names in /proc that are not numbers come out of atoi as 0 and are skipped.
        if (pid <= 0)
            continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ..."
        const std::size_t close = line.rfind(')');
        // A process that went away since the folder was read leaves an empty line and is passed
        // over here. The last ')' is the one looked for, since a process name may hold parentheses
        // itself.
        if (close == std::string::npos || line.find("(orvl-sanehost)") == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // The parent must be this program, so hosts of other test programs running at the same
        // time are not counted. The state is read but not judged: an ended host counts until it
        // has been waited for.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            out.push_back(pid);
    }
    if (d)
        closedir(d);
    return out;
}

// Rows of a packed image without the padding a stride adds.
std::string packed(const std::string& rows, int bpr, int used) {
    // used must not exceed bpr, or bytes of the next row would be taken along. With bpr 4 and used
    // 3, 8 bytes of rows become 6; an incomplete row at the end is dropped.
    std::string out;
    for (std::size_t at = 0; at + std::size_t(bpr) <= rows.size(); at += std::size_t(bpr))
        out += rows.substr(at, std::size_t(used));
    return out;
}

TEST(SessionTest, ModelNamePicksTheLastMatchingSourceElseTheFirst) {
    SaneConfig sane;
    struct Case {
        const char* model;
        const char* device;
    } cases[] = {{"frontend-tester", "test:1"},
                 {"Noname", "test:1"},
                 {"none", "test:0"},
                 {"FRONTEND", "test:0"}};
    // Start is enough to see the choice; without Run, the session's destructor closes the source.
    for (const Case& c : cases) {
        RecordingSession s({});
        ASSERT_EQ(s.Start(false, true, c.model), 0u) << c.model;
        EXPECT_EQ(s.source_info().name, c.device) << c.model;
    }
}

TEST(SessionTest, CardIsCentredAndA4IsCutToTheDevice) {
    SaneConfig sane;
    {
        Request r;
        r.dpi = 300;
        RecordingSession s(r);
        ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
        EXPECT_FALSE(s.too_small);
        // The device is 200 mm wide, so a 90 mm card starts at (200 - 90) / 2 = 55 mm.
        EXPECT_NEAR(s.area.tl_x, 55.0, 0.01);
        EXPECT_NEAR(s.area.tl_y, 0.0, 0.01);
        EXPECT_NEAR(s.area.br_x - s.area.tl_x, 90.0, 1.0);
        EXPECT_NEAR(s.area.br_y, 55.0, 1.0);
    }
    {
        Request r;
        r.width_mm = 210;
        r.height_mm = 297;
        RecordingSession s(r);
        ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
        // 210 and 297 mm both exceed the device's 200 by more than the 0.05 mm allowed for
        // rounding. Both sides are cut to 200, which leaves no margin to centre in.
        EXPECT_TRUE(s.too_small);
        EXPECT_NEAR(s.area.tl_x, 0.0, 0.01);
        EXPECT_NEAR(s.area.br_x, 200.0, 0.01);
        EXPECT_NEAR(s.area.br_y, 200.0, 0.01);
    }
    {
        // A paper code names the size; the device's 200 mm cut it too.
        Request r;
        r.paper = 1;
        RecordingSession s(r);
        ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
        EXPECT_TRUE(s.too_small);
        int code = 0;
        // The cut area is 200 by 200 mm, and no paper in the table is within 1 mm of that on both
        // sides.
        EXPECT_FALSE(s.ReadPaperCode(&code));
    }
    {
        // On a larger device A4 fits and is read back as A4.
        SaneConfig large(sanetest::Options{{"geometry_max", "400.0"}});
        Request r;
        r.paper = 1;
        RecordingSession s(r);
        ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
        EXPECT_FALSE(s.too_small);
        int code = 0;
        ASSERT_TRUE(s.ReadPaperCode(&code));
        EXPECT_EQ(code, 1);
    }
}

// Each mode's rows equal scanimage's for the same area and resolution.
TEST(SessionTest, RowsEqualScanimagesForEachMode) {
    struct Case {
        int pixel_type;
        const char* mode;
        const char* depth;
        int bits;
    } cases[] = {{0, "Gray", "1", 1}, {1, "Gray", "8", 8}, {2, "Color", "8", 24}};
    for (const Case& c : cases) {
        SaneConfig sane(sanetest::Options{{"test-picture", "\"Grid\""}});
        Request r;
        r.pixel_type = c.pixel_type;
        r.dpi = 100;
        r.feeder = 0;
        RecordingSession s(r);
        ASSERT_EQ(scan(s), 0u) << c.mode;
        ASSERT_EQ(s.images.size(), 1u);
        const Image& im = s.images[0];
        EXPECT_EQ(im.bits, c.bits);
        EXPECT_TRUE(im.ended);
        EXPECT_FALSE(im.cancelled);
        Pnm pnm;
        // The device named here must be the one the default model name picks. The area starts at
        // the top, so br_y is also its height.
        ASSERT_TRUE(sane.scanimage(
            {"-d", "test:1", "--mode", c.mode, "--depth", c.depth, "--resolution", "100",
             "--source", "Flatbed", "-l", std::to_string(s.area.tl_x), "-t", "0", "-x",
             std::to_string(s.area.br_x - s.area.tl_x), "-y", std::to_string(s.area.br_y)},
            &pnm));
        EXPECT_EQ(im.width, pnm.width);
        EXPECT_EQ(im.height, pnm.height);
        std::string mine = packed(im.rows, im.bytes_per_row, pnm.bytes_per_row);
        if (c.bits == 1) {
            // Portable bit maps have 1 for black; the session's rows 0.
            for (char& b : mine)
                b = char(~b);
            // Bits past the width are padding in both.
            const int spare = pnm.bytes_per_row * 8 - pnm.width;
            // A width of 354 takes 45 bytes a row, which leaves 6 spare bits and the mask 0xC0.
            // The session clears its spare bits to 0 and the flip above made them 1, so they must
            // be masked before comparing.
            const char mask = char(0xFF << spare);
            for (std::size_t i = std::size_t(pnm.bytes_per_row) - 1; i < mine.size();
                 i += std::size_t(pnm.bytes_per_row)) {
                mine[i] = char(mine[i] & mask);
                pnm.pixels[i] = char(pnm.pixels[i] & mask);
            }
        }
        EXPECT_TRUE(mine == pnm.pixels) << c.mode << c.depth;
        // The grid has both black and white.
        EXPECT_NE(mine.find_first_not_of(mine[0]), std::string::npos);
    }
}

// Reads of one byte, or of a length that ends inside rows, give the same
// rows as whole reads.
TEST(SessionTest, ShortReadsAreJoinedIntoWholeRows) {
    std::string whole;
    int whole_bands = 0;
    // The unlimited run must come first: it sets the rows and the band count that the others are
    // held against.
    for (const char* limit : {"", "1", "7"}) {
        std::map<std::string, std::string> opts = {{"test-picture", "\"Grid\""}};
        if (*limit) {
            opts["read-limit"] = "true";
            opts["read-limit-size"] = limit;
        }
        SaneConfig sane(opts);
        Request r;
        r.dpi = 75;
        r.feeder = 0;
        RecordingSession s(r);
        ASSERT_EQ(scan(s), 0u) << limit;
        ASSERT_EQ(s.images.size(), 1u);
        const Image& im = s.images[0];
        ASSERT_EQ(im.rows.size(), std::size_t(im.bytes_per_row) * std::size_t(im.height));
        if (!*limit) {
            whole = im.rows;
            whole_bands = im.bands;
        } else {
            EXPECT_TRUE(im.rows == whole) << limit;
            // TransferImage passes rows on as soon as one is complete, so reads shorter than a row
            // give about one band per row.
            EXPECT_GT(im.bands, whole_bands) << "short reads give more bands";
        }
    }
}

TEST(SessionTest, PixelsLostAtTheEndOfLinesNarrowTheImage) {
    int full = 0;
    // The run without loss must come first, since it sets the full width for the other two.
    for (const char* loss : {"0", "7", "128"}) {
        SaneConfig sane(sanetest::Options{{"ppl-loss", loss}, {"test-picture", "\"Grid\""}});
        Request r;
        r.dpi = 300;
        r.feeder = 0;
        RecordingSession s(r);
        ASSERT_EQ(scan(s), 0u) << loss;
        ASSERT_EQ(s.images.size(), 1u);
        const Image& im = s.images[0];
        if (std::string(loss) == "0")
            full = im.width;
        else
            EXPECT_EQ(im.width, full - std::stoi(loss));
        // The stride is the source's and holds the width.
        EXPECT_GE(im.bytes_per_row, im.width);
        EXPECT_EQ(im.rows.size(), std::size_t(im.bytes_per_row) * std::size_t(im.height));
        Pnm pnm;
        ASSERT_TRUE(sane.scanimage(
            {"-d", "test:1", "--mode", "Gray", "--depth", "8", "--resolution", "300", "--source",
             "Flatbed", "-l", std::to_string(s.area.tl_x), "-t", "0", "-x",
             std::to_string(s.area.br_x - s.area.tl_x), "-y", std::to_string(s.area.br_y)},
            &pnm));
        EXPECT_EQ(im.width, pnm.width) << loss;
        // parse_pnm widens its stride when the data is longer than the width accounts for, so this
        // compares the strides as delivered.
        EXPECT_EQ(im.bytes_per_row, pnm.bytes_per_row) << loss;
        // Bytes between the width and the stride are not pixels and are left out on both sides.
        EXPECT_TRUE(packed(im.rows, im.bytes_per_row, im.width) ==
                    packed(pnm.pixels, pnm.bytes_per_row, pnm.width))
            << loss;
    }
}

TEST(SessionTest, FeederRunsOutFlatbedTakesOnePage) {
    SaneConfig sane;
    struct Case {
        int feeder;
        bool single;
        std::size_t pages;
    } cases[] = {{-1, false, 10}, {0, false, 1}, {-1, true, 1}};
    // The three cases leave Run's loop in different ways: the feeder reports no more documents
    // after 10 pages, the flatbed stops after one, and single_image ends a feeder run early. An
    // empty feeder after at least one page is a normal end, so the status stays 0.
    for (const Case& c : cases) {
        Request r;
        r.feeder = c.feeder;
        RecordingSession s(r);
        s.set_single_image(c.single);
        ASSERT_EQ(scan(s), 0u);
        EXPECT_EQ(s.images.size(), c.pages) << c.feeder << c.single;
        for (const Image& im : s.images) {
            EXPECT_TRUE(im.ended);
            EXPECT_FALSE(im.cancelled);
        }
        EXPECT_EQ(s.finished, 1);
    }
}

TEST(SessionTest, FailuresOfTheSourceEndTheJob) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> options;
        Request request;
        std::uint32_t status;
        // Whether the job got as far as BeginImage, and so has an image to cancel.
        bool began;
    };
    Request colour;
    colour.pixel_type = 2;
    Request deep;
    deep.depth = 16;
    Request bw_colour;
    bw_colour.pixel_type = 2;
    bw_colour.depth = 1;
    // Status 8102 comes from BeginImage, which refuses bits per pixel other than 1, 8 and 24. The
    // hand scanner does not know its page height, so Run ends with 8051 before an image begins;
    // the two read errors strike after it has begun.
    const Case cases[] = {
        {"jammed", {{"read-status-code", "\"SANE_STATUS_JAMMED\""}}, {}, 8051, true},
        {"i/o error", {{"read-status-code", "\"SANE_STATUS_IO_ERROR\""}}, {}, 8051, true},
        {"hand scanner", {{"hand-scanner", "true"}}, {}, 8051, false},
        {"depth 16", {}, deep, 8102, true},
        {"three-pass", {{"three-pass", "true"}}, colour, 8102, true},
        {"one-bit colour", {}, bw_colour, 8102, true},
    };
    for (const Case& c : cases) {
        SaneConfig sane(c.options);
        RecordingSession s(c.request);
        EXPECT_EQ(scan(s), c.status) << c.what;
        EXPECT_EQ(s.finished, 1) << c.what;
        ASSERT_EQ(s.images.size(), c.began ? 1u : 0u) << c.what;
        if (c.began) {
            EXPECT_TRUE(s.images[0].ended) << c.what;
            EXPECT_TRUE(s.images[0].cancelled) << c.what;
        }
    }
}

TEST(SessionTest, CancelledWriteEndsTheFeederRun) {
    SaneConfig sane;
    RecordingSession s({});
    // The first band already reaches one row, so the write fails on page one and the feeder's
    // other pages are not fetched.
    s.cancel_after_rows = 1;
    EXPECT_EQ(scan(s), 8022u);
    ASSERT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.images[0].cancelled);
}

// A backend that stops answering in the middle of a page (its process
// stopped) ends the page with 8051 once the read's bound has passed on the
// process clock; the stopped process is ended, not waited for.
TEST(SessionTest, StalledBackendEndsThePageWith8051) {
    SaneConfig sane;
    Request r;
    // At 300 dpi the page is about 690 KB, far more than the 64 KB transfer buffer, so the first
    // band cannot be the whole page.
    r.dpi = 300;
    r.feeder = 0;
    RecordingSession s(r);
    // Start and Run are called apart, not through scan(), because the host's process id is needed
    // between them.
    ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
    const std::vector<pid_t> hosts = host_processes();
    ASSERT_EQ(hosts.size(), 1u);
    std::uint64_t stopped_at = 0;
    std::unique_ptr<orvl::osglue::clock::ScopedScale> fast;
    // This runs inside WriteLines, in the middle of the transfer; it captures locals by reference,
    // so they must outlive Run.
    s.on_first_band = [&] {
        ASSERT_EQ(kill(hosts[0], SIGSTOP), 0);
        stopped_at = orvl::osglue::clock::now_ms();
        // Two minutes of the process clock pass in a fraction of a second.
        fast = std::make_unique<orvl::osglue::clock::ScopedScale>(2000);
    };
    s.Run();
    // Taken before the scale is removed, so both times come from the clock as the read saw it.
    const std::uint64_t ended_at = orvl::osglue::clock::now_ms();
    fast.reset();
    EXPECT_EQ(s.status(), 8051u);
    EXPECT_EQ(s.finished, 1);
    ASSERT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.images[0].ended);
    EXPECT_TRUE(s.images[0].cancelled);
    EXPECT_LT(s.images[0].rows.size(),
              std::size_t(s.images[0].bytes_per_row) * std::size_t(s.images[0].height));
    // A 0 means the hook never ran, and the difference below would then be large without proving a
    // wait.
    ASSERT_NE(stopped_at, 0u);
    EXPECT_GE(ended_at - stopped_at, 120000u) << "the read waited for its bound";
    EXPECT_TRUE(host_processes().empty());
}

// A backend that stalls before the first byte of a page ends it alike; the
// next session gets a host process of its own and scans.
TEST(SessionTest, StalledBackendBeforeThePageLeavesTheNextSessionWorking) {
    SaneConfig sane;
    {
        Request r;
        r.feeder = 0;
        RecordingSession s(r);
        ASSERT_EQ(s.Start(false, true, "frontend-tester"), 0u);
        const std::vector<pid_t> hosts = host_processes();
        ASSERT_EQ(hosts.size(), 1u);
        // The host is stopped before Run, so the first request Run makes of it already goes
        // unanswered.
        ASSERT_EQ(kill(hosts[0], SIGSTOP), 0);
        // Declared after the session, so the clock is back to normal before the session is
        // destroyed and before the next one starts.
        orvl::osglue::clock::ScopedScale fast(2000);
        s.Run();
        EXPECT_EQ(s.status(), 8051u);
        EXPECT_EQ(s.finished, 1);
        EXPECT_TRUE(host_processes().empty());
    }
    Request r;
    r.feeder = 0;
    RecordingSession s(r);
    EXPECT_EQ(scan(s), 0u);
    EXPECT_EQ(s.images.size(), 1u);
}

TEST(SessionTest, NoSaneDevicesGiveSourceNotOpened) {
    SaneConfig sane;
    // This must follow the SaneConfig constructor, which writes the `test` backend into the same
    // file. With no backend named there is no source to pick, and Start gives 8048 without
    // reaching Configure.
    orvltest::write_file(sane.dir() + "/dll.conf", "\n");
    RecordingSession s({});
    EXPECT_EQ(s.Start(false, true, "Orvella"), 8048u);
}

} // namespace
