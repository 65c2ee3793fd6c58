// The fast burn of viewercli's cover-page runs: a cover page of the list
// (1728 x 2200 G4 at 200 dpi, eleven label fields) filled with eleven texts
// and written as a G4 page, next to the least that takes: libtiff reading
// the same G4 page, QPainter drawing the eleven texts where the fields are
// and libtiff writing the G4 page, in the same run. Both results are
// compared (size, and ink in every field) before the ratio is printed.
#include "../common/bench_instance.h"
#include "../common/document_server.h"
#include "../common/inbox_seed.h"
#include "annotkit/annotkit.h"
#include "childproc.h"
#include "dochandles/coverhandles.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "launcher/isrformdoclaunch.h"
#include "markup/annot_defs.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "ratio_reporter.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The width is a multiple of 8, so a one-bit row is exactly 216 bytes. write_template() relies on
// that for its row buffer.
constexpr int kWidth = 1728, kHeight = 2200, kDpi = 200;
// Field i has its top at 300 + 120 * i and is 90 pixels high, three quarters of a line. The last
// one, i = 10, covers rows 1500 to 1589. The label objects, the anchor's drawing and the ink count
// share this geometry and must change together.
constexpr int kLeft = 100, kTop = 300, kLine = 120, kFont = 40;

// prepare() fills these once, before the benchmarks run. The two output paths are overwritten on
// each iteration, and main() inspects what the last one left behind.
std::string g_dir, g_template, g_fast_out, g_anchor_out;
uint16_t g_cover = 0;
std::vector<std::string> g_texts;

const char* const kLabels[11] = {"Recipient Name",
                                 "Recipient Company",
                                 "Recipient Voice Number",
                                 "Recipient Fax Number",
                                 "Sender Name",
                                 "Sender Company",
                                 "Sender Voice Number",
                                 "Sender Fax Number",
                                 "Page Number",
                                 "Date",
                                 "Memo"};

// A G4 page of the template: a letterhead band and rules, so the coder has
// runs to code.
bool write_template(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(kDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(kDpi));
    // The page is a single strip. G4 codes a row relative to the one above it, so rows have to be
    // written in order from the top.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    std::vector<uint8_t> row(kWidth / 8);
    bool ok = true;
    for (int y = 0; y < kHeight && ok; ++y) {
        // The row buffer is reused and the band below sets bits with OR, so old bits must be
        // cleared first.
        std::fill(row.begin(), row.end(), 0);
        // The band is made of black blocks 8 pixels wide and 10 rows high, one in three. At y = 60
        // the column x = 120 is black (15 + 6 = 21); at y = 70 it is x = 112 (14 + 7 = 21), so the
        // pattern moves left as it goes down.
        if (y >= 60 && y < 200)
            for (int x = 100; x < 900; ++x)
                if ((x / 8 + y / 10) % 3 == 0)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
        // Rules fall on rows 410, 530, 650 and so on, which is 110 rows into a line. The field
        // boxes end after 90 rows, so field_ink() does not count a rule as text. The ends are cut
        // by 12 whole bytes, giving x = 96 to 1631.
        if ((y - kTop) % kLine == kLine - 10 && y > kTop)
            std::fill(row.begin() + kLeft / 8, row.end() - kLeft / 8, 0xFF);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    // Closing also writes the TIFF directory, and it happens whether or not a row failed; ok still
    // carries the result.
    TIFFClose(t);
    return ok;
}

// The designer's field file: eleven label objects, one per line.
bool write_fields(const std::string& path) {
    namespace ak = orvl::annotkit;
    ak::Page page;
    page.width = kWidth;
    page.height = kHeight;
    page.dpi = kDpi;
    for (int i = 0; i < 11; ++i) {
        ak::Object o;
        o.type = ak::kText;
        o.left = kLeft;
        o.top = kTop + i * kLine;
        o.right = kWidth - kLeft;
        o.bottom = o.top + kLine * 3 / 4;
        o.line_color = orvl::markup::ColorValue(IsrDefs::COLOR_RED, uint8_t(i + 1));
        o.font.height = -kFont;
        o.text = std::string(kLabels[i]) + "...";
        ak::ObjectId id = 0;
        if (page.Create(o, &id) != ak::kOk)
            return false;
    }
    return ak::SavePage(page, path.c_str()) == ak::kOk;
}

// The order matters: login comes first, then the cover page directory is created and named in the
// profile, and the template and field file must exist before DocCvPageAdd() is given their paths.
// That call supplies g_cover, which the fast burn opens.
bool prepare() {
    if (!benchsupport::login_new_desk_user())
        return false;
    const std::string covers = g_dir + "/covers";
    std::filesystem::create_directory(covers);
    WrtProfileString("Common", "PN Cover Page Directory", covers.c_str());
    g_template = g_dir + "/cover.tif";
    const std::string fields = g_dir + "/cover.cvr";
    if (!write_template(g_template) || !write_fields(fields))
        return false;
    if (DocCvPageAdd(g_template.c_str(), fields.c_str(), "Bench", &g_cover) != 0)
        return false;
    for (int i = 0; i < 11; ++i)
        g_texts.push_back("Field " + std::to_string(i + 1) + " text of a recipient");
    g_fast_out = g_dir + "/fast.tif";
    g_anchor_out = g_dir + "/anchor.tif";
    return true;
}

void BM_FastBurn(benchmark::State& state) {
    // These pointers refer to the strings in g_texts, which must not change while the benchmark
    // runs. Building the list before the loop keeps it out of the timing.
    std::vector<const char*> texts;
    for (const auto& t : g_texts)
        texts.push_back(t.c_str());
    for (auto _ : state) {
        // The handle is made anew on each iteration, so its cost is part of the measured time,
        // just as opening the template is part of the anchor's.
        KELExistingCoverPageHandle handle(g_cover);
        if (IsrCVPDocLaunch::FastBurnInAnnotations(&handle, 11, texts.data(), g_fast_out.c_str()) !=
            IsrDefs::OK_STATUS) {
            state.SkipWithError("the fast burn failed");
            break;
        }
    }
}

// libtiff in, QPainter on a one-bit image, libtiff out.
bool anchor_burn(const std::string& in, const std::string& out) {
    TIFF* t = TIFFOpen(in.c_str(), "r");
    if (!t)
        return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // Format_Mono keeps the leftmost pixel in the highest bit, the same layout libtiff delivers by
    // default. Scanlines can therefore be read straight into the image and written back without
    // conversion.
    QImage image(int(w), int(h), QImage::Format_Mono);
    // The colour table must be in place before painting, since QPainter uses it to turn the black
    // pen into bit 1.
    image.setColor(0, qRgb(255, 255, 255)); // min-is-white: bit 0 is white
    image.setColor(1, qRgb(0, 0, 0));
    bool ok = !image.isNull();
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = TIFFReadScanline(t, image.scanLine(int(y)), y, 0) >= 0;
    TIFFClose(t);
    if (!ok)
        return false;
    {
        // The inner block ends the painter before the image's rows are handed to libtiff.
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(kFont);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < 11; ++i)
            p.drawText(QRect(kLeft, kTop + i * kLine, kWidth - 2 * kLeft, kLine * 3 / 4),
                       Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(g_texts[size_t(i)]));
    }
    TIFF* o = TIFFOpen(out.c_str(), "w");
    if (!o)
        return false;
    // Size, coding, resolution and strip layout repeat those of the template, so the anchor writes
    // the same kind of page that it read.
    TIFFSetField(o, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(o, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(o, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(o, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(o, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(o, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(o, TIFFTAG_XRESOLUTION, float(kDpi));
    TIFFSetField(o, TIFFTAG_YRESOLUTION, float(kDpi));
    TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, h);
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = TIFFWriteScanline(o, image.scanLine(int(y)), y, 0) >= 0;
    TIFFClose(o);
    return ok;
}

void BM_LibtiffQPainterLibtiff(benchmark::State& state) {
    for (auto _ : state) {
        if (!anchor_burn(g_template, g_anchor_out)) {
            state.SkipWithError("the anchor failed");
            break;
        }
    }
}

// Black pixels of one field's line of a one-bit page, or -1.
std::vector<long> field_ink(const std::string& path, uint32_t* w, uint32_t* h) {
    // The value -1 remains when the file cannot be opened, and w and h then keep the caller's
    // values. A row that fails to read ends the count early with what was found so far.
    std::vector<long> ink(11, -1);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return ink;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    std::fill(ink.begin(), ink.end(), 0);
    for (uint32_t y = 0; y < *h; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0)
            break;
        const int line = (int(y) - kTop) / kLine;
        if (int(y) < kTop || line >= 11 || (int(y) - kTop) % kLine >= kLine * 3 / 4)
            continue;
        for (uint32_t x = kLeft; x < *w - kLeft; ++x) {
            const bool bit = row[x / 8] & (0x80 >> (x % 8));
            // A set bit is black under min-is-white and white otherwise, so the comparison counts
            // black pixels for either photometric value.
            if (bit == (photometric == PHOTOMETRIC_MINISWHITE))
                ++ink[size_t(line)];
        }
    }
    TIFFClose(t);
    return ink;
}

} // namespace

int main(int argc, char** argv) {
    // The platform must be chosen before QGuiApplication is constructed; offscreen lets the text
    // be drawn on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchsupport::Instance instance("viewercli-bench");
    if (instance.path.empty())
        return 1;
    g_dir = instance.path;
    // Qt is shown the program name alone, which leaves the other arguments to the benchmark
    // library. QGuiApplication keeps a reference to this count, so it must outlive qapp.
    int qargc = 1;
    QGuiApplication qapp(qargc, argv);
    std::unique_ptr<orvltest::Child> server;
    // A result of 0 means the server did not start. It has to be running before prepare() logs in.
    if (benchsupport::start_document_server(server, ORVL_SERVER_HOST) == 0)
        return 1;
    if (!prepare()) {
        std::fprintf(stderr, "the cover page could not be prepared\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_FastBurn", BM_FastBurn)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LibtiffQPainterLibtiff", BM_LibtiffQPainterLibtiff)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args = with_interleaving(argc, argv);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The same work: pages of one size, with ink in every field.
    uint32_t fw = 0, fh = 0, aw = 0, ah = 0;
    // The files are read after the runs, so checking costs no measured time. If a filter left out
    // one benchmark, its file is missing, the size stays 0 x 0 and the program ends with 1 without
    // printing a ratio.
    const auto fast = field_ink(g_fast_out, &fw, &fh);
    const auto anchor = field_ink(g_anchor_out, &aw, &ah);
    bool same = fw == aw && fh == ah && fw == kWidth && fh == kHeight;
    // The two text renderers need not agree pixel for pixel, so more than 100 black pixels in a
    // field is taken as proof that its text was drawn. A field count of -1 fails as well.
    for (int i = 0; i < 11; ++i)
        same = same && fast[size_t(i)] > 100 && anchor[size_t(i)] > 100;
    if (!same) {
        std::fprintf(stderr, "the results differ: %ux%u and %ux%u\n", fw, fh, aw, ah);
        for (int i = 0; i < 11; ++i)
            std::fprintf(stderr, "field %d: %ld and %ld\n", i + 1, fast[size_t(i)],
                         anchor[size_t(i)]);
        return 1;
    }
    // The names carry the /real_time suffix that UseRealTime() adds to the registered ones.
    reporter.print_ratio("BM_FastBurn/real_time", "BM_LibtiffQPainterLibtiff/real_time");
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
