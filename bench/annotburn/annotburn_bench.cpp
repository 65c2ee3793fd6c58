// AnnotPageData::BurnInAnnotation of 100 objects (20 texts, 20 arrows, 20
// highlights, 20 rectangles, 20 ellipses) into a one-bit and a 24-bit
// 1728 x 2200 page, next to QPainter drawing the same shapes straight into
// QImages of those formats (the anchors). Each iteration burns into a fresh
// copy of the page; the pictures of ours and the anchor must agree (at most
// 0.5% of the pixels differ clearly) or no ratio is printed.
#include "../common/annotpage.h"
#include "../common/annotsample.h"
#include "../common/bench_main.h"
#include "../common/offscreen_gui.h"
#include "annotkit/annotkit.h"
#include "markup/markup.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <string>

namespace ak = orvl::annotkit;

namespace {

// Times two ways of drawing one shared list of objects onto a blank page, once per pixel format.
// render() copies the blank page from the fixture and draws on the copy, either through
// BurnInAnnotation or with QPainter, so both sides pay for the same copy. Before the burn
// benchmarks start timing, checked() compares one picture from each side and stops the run if they
// disagree. The fixture is built on first use and needs the GUI object that main creates first.
constexpr int kWidth = 1728, kHeight = 2200;

// Groups, columns, origin, steps, widths, then each shape's band.
constexpr orvlbench::AnnotGrid kGrid = {
    20, 5, 20, 40, 340, 520, 300, 300, {{0, 60}, {80, 180}, {200, 260}, {280, 360}, {380, 480}}};

const std::vector<ak::Object>& objects() {
    static const std::vector<ak::Object> o = orvlbench::sample_objects(kGrid);
    return o;
}

// Holds the loaded annotations and the two blank pages; render() draws on copies, so the pages
// stay white for later iterations and for the blank-page test in checked().
struct Fixture {
    std::unique_ptr<AnnotPageData> data;
    QImage mono, rgb;
    Fixture() {
        data = orvlbench::load_sample_page(objects(), kWidth, kHeight, "annotburn_bench");
        mono = QImage(kWidth, kHeight, QImage::Format_Mono);
        // Index 0 is white and index 1 black, so the fill with 0 below gives a white page.
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        mono.fill(0);
        rgb = QImage(kWidth, kHeight, QImage::Format_RGB888);
        rgb.fill(Qt::white);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Share of pixels whose channels differ by more than 64.
double differing(const QImage& a, const QImage& b) {
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // pixel() resolves the colour table, so the same test serves both formats. In one-bit
            // pictures a changed pixel differs by 255 and counts; in 24-bit ones small shade
            // differences at smoothed edges do not.
            QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
            if (std::abs(qRed(pa) - qRed(pb)) > 64 || std::abs(qGreen(pa) - qGreen(pb)) > 64 ||
                std::abs(qBlue(pa) - qBlue(pb)) > 64)
                ++n;
        }
    return double(n) / (double(a.width()) * a.height());
}

QImage render(bool ours, bool one_bit) {
    QImage canvas = (one_bit ? fixture().mono : fixture().rgb).copy();
    if (ours) {
        fixture().data->BurnInAnnotation(&canvas, 0, 1.0f, AnnotDefs::REF_PRIMARY);
    } else {
        // The painter lives only in this branch, so it has finished with the canvas before the
        // canvas is returned.
        QPainter p(&canvas);
        orvlbench::draw_direct(p, objects(), one_bit);
    }
    return canvas;
}

bool checked(benchmark::State& state, bool one_bit) {
    const QImage& blank = one_bit ? fixture().mono : fixture().rgb;
    // A page that loaded only some objects would make burning look faster than it is.
    if (fixture().data->GetObjectCount(AnnotDefs::REF_PRIMARY) != 100) {
        state.SkipWithError("the page did not load its 100 objects");
        return false;
    }
    const QImage anchor = render(false, one_bit);
    // Two blank pictures would agree perfectly, so the anchor must first change at least 1% of the
    // page, about 38,016 of its 3,801,600 pixels.
    if (differing(anchor, blank) < 0.01) {
        state.SkipWithError("the anchor drew next to nothing");
        return false;
    }
    const double d = differing(render(true, one_bit), anchor);
    // The limit of 0.5% is 19,008 pixels; exactly that many still pass.
    if (d > 0.005) {
        state.SkipWithError(
            ("pictures differ in " + std::to_string(d * 100) + "% of pixels").c_str());
        return false;
    }
    state.SetLabel("differing pixels " + std::to_string(d * 100) + "%");
    return true;
}

void BurnOneBit(benchmark::State& state) {
    // Besides comparing, this call builds the fixture, which keeps loading the page out of the
    // timed loop.
    if (!checked(state, true))
        return;
    // constBits() hands out the pixels without detaching the image, so no further copy is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(render(true, true).constBits());
}

void QPainterOneBit(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(render(false, true).constBits());
}

void Burn24Bit(benchmark::State& state) {
    if (!checked(state, false))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(render(true, false).constBits());
}

void QPainter24Bit(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(render(false, false).constBits());
}

BENCHMARK(BurnOneBit)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(QPainterOneBit)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Burn24Bit)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(QPainter24Bit)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    // Must exist before the first fixture() call, because drawing text with QPainter needs a
    // running GUI application.
    benchsupport::OffscreenGui gui("annotburn_bench");
    benchsupport::BenchMain bench(argc, argv);
    if (!bench.ok())
        return 1;
    const bool failed =
        bench.run({{"BurnOneBit", "QPainterOneBit"}, {"Burn24Bit", "QPainter24Bit"}}, false);
    // The fixture is static and would outlive gui, so its page data is released here while the GUI
    // application still exists.
    fixture().data.reset();
    return failed ? 1 : 0;
}
