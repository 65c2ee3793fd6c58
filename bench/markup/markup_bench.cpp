// AnnotPageData::Refresh of 500 objects (100 texts, 100 arrows, 100
// highlights, 100 rectangles, 100 ellipses) over a 1728 x 2200 page image,
// next to QPainter drawing the same shapes straight into the image (the
// anchor). Both draw into a fresh copy of the page each iteration; the two
// pictures must agree (at most 0.5% of the pixels differ clearly) or the
// benchmark reports an error and no ratio is printed.
#include "../common/annotpage.h"
#include "../common/annotsample.h"
#include "../common/bench_main.h"
#include "../common/offscreen_gui.h"
#include "annotkit/annotkit.h"
#include "markup/markup.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace ak = orvl::annotkit;

namespace {

constexpr int kWidth = 1728, kHeight = 2200;

// Groups, columns, origin, steps, widths, then each shape's band.
constexpr orvlbench::AnnotGrid kGrid = {
    100, 10, 20, 20, 170, 215, 160, 150, {{0, 40}, {50, 90}, {100, 130}, {140, 170}, {175, 205}}};

const std::vector<ak::Object>& objects() {
    static const std::vector<ak::Object> o = orvlbench::sample_objects(kGrid);
    return o;
}

struct Fixture {
    std::unique_ptr<AnnotPageData> data;
    QImage page;
    Fixture() {
        data = orvlbench::load_sample_page(objects(), kWidth, kHeight, "markup_bench");
        page = QImage(kWidth, kHeight, QImage::Format_RGB32);
        page.fill(Qt::white);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Share of pixels whose channels differ by more than 64.
double differing(const QImage& a, const QImage& b) {
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qRed(la[x]) - qRed(lb[x])) > 64 ||
                std::abs(qGreen(la[x]) - qGreen(lb[x])) > 64 ||
                std::abs(qBlue(la[x]) - qBlue(lb[x])) > 64)
                ++n;
    }
    return double(n) / (double(a.width()) * a.height());
}

QImage render(bool ours) {
    QImage canvas = fixture().page.copy();
    QPainter p(&canvas);
    if (ours)
        fixture().data->Refresh(&p);
    else
        orvlbench::draw_direct(p, objects(), false);
    p.end();
    return canvas;
}

void Refresh500(benchmark::State& state) {
    if (fixture().data->GetObjectCount(AnnotDefs::REF_PRIMARY) != 500) {
        state.SkipWithError("the page did not load its 500 objects");
        return;
    }
    if (differing(render(false), fixture().page) < 0.01) {
        state.SkipWithError("the anchor drew next to nothing");
        return;
    }
    double d = differing(render(true), render(false));
    if (d > 0.005) {
        state.SkipWithError(
            ("pictures differ in " + std::to_string(d * 100) + "% of pixels").c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(render(true).constBits());
    state.SetLabel("differing pixels " + std::to_string(d * 100) + "%");
}

void QPainterDirect(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(render(false).constBits());
}

BENCHMARK(Refresh500)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(QPainterDirect)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchsupport::OffscreenGui gui("markup_bench");
    benchsupport::BenchMain bench(argc, argv);
    if (!bench.ok())
        return 1;
    const bool failed = bench.run({{"Refresh500", "QPainterDirect"}}, false);
    fixture().data.reset();
    return failed ? 1 : 0;
}
