// AnnotPageData::BurnInAnnotation of 100 objects (20 texts, 20 arrows, 20
// highlights, 20 rectangles, 20 ellipses) into a one-bit and a 24-bit
// 1728 x 2200 page, next to QPainter drawing the same shapes straight into
// QImages of those formats (the anchors). Each iteration burns into a fresh
// copy of the page; the pictures of ours and the anchor must agree (at most
// 0.5% of the pixels differ clearly) or no ratio is printed.
#include "../common/ratio_reporter.h"
#include "annotkit/annotkit.h"
#include "markup/markup.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>

namespace ak = orvl::annotkit;

namespace {

constexpr int kWidth = 1728, kHeight = 2200;

std::vector<ak::Object> make_objects() {
    std::vector<ak::Object> out;
    for (int i = 0; i < 20; ++i) {
        int x = 20 + (i % 5) * 340, y = 40 + (i / 5) * 520;
        ak::Object text;
        text.type = ak::kText;
        text.left = x, text.top = y, text.right = x + 300, text.bottom = y + 60;
        text.line_color = 0x000000;
        text.text = "Note " + std::to_string(i) + " on this page";
        ak::Object arrow;
        arrow.type = ak::kArrow;
        arrow.left = x, arrow.top = y + 80, arrow.right = x + 300, arrow.bottom = y + 180;
        arrow.thickness = 3;
        ak::Object high;
        high.type = ak::kFilledRect;
        high.left = x, high.top = y + 200, high.right = x + 300, high.bottom = y + 260;
        ak::Object rect;
        rect.type = ak::kShape1;
        rect.left = x, rect.top = y + 280, rect.right = x + 300, rect.bottom = y + 360;
        rect.thickness = 2;
        ak::Object ellipse = rect;
        ellipse.type = ak::kShape4;
        ellipse.top = y + 380, ellipse.bottom = y + 480;
        for (const ak::Object* o : {&text, &arrow, &high, &rect, &ellipse})
            out.push_back(*o);
    }
    return out;
}

const std::vector<ak::Object>& objects() {
    static const std::vector<ak::Object> o = make_objects();
    return o;
}

QColor colour(ak::ColorRef c, bool black) {
    return black ? QColor(Qt::black)
                 : QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The anchor: the shapes drawn with QPainter calls of our own; on a one-bit
// page everything black and without smoothing.
void draw_direct(QPainter& p, bool black) {
    p.setRenderHint(QPainter::Antialiasing, !black);
    QFont font("Arial");
    font.setPixelSize(16);
    for (const ak::Object& o : objects()) {
        QRectF r(QPointF(o.left, o.top), QPointF(o.right, o.bottom));
        QPen pen(colour(o.line_color, black));
        pen.setWidthF(std::max(1, o.thickness));
        p.setBrush(Qt::NoBrush);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        switch (o.type) {
        case ak::kText:
            p.setFont(font);
            p.setPen(colour(o.line_color, black));
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       QString::fromStdString(o.text));
            break;
        case ak::kArrow: {
            QPointF tail(o.left, o.top), head(o.right, o.bottom);
            p.setPen(pen);
            p.drawLine(tail, head);
            double len = std::hypot(head.x() - tail.x(), head.y() - tail.y());
            double ux = (head.x() - tail.x()) / len, uy = (head.y() - tail.y()) / len;
            QPointF base(head.x() - ux * o.arrow_size, head.y() - uy * o.arrow_size);
            QPointF side(-uy * o.arrow_size / 2, ux * o.arrow_size / 2);
            p.setBrush(colour(o.line_color, black));
            p.drawPolygon(QPolygonF() << head << base + side << base - side);
            break;
        }
        case ak::kFilledRect:
            if (!black)
                p.setCompositionMode(QPainter::CompositionMode_Multiply);
            p.fillRect(r, colour(o.fill_color, black));
            break;
        case ak::kShape4:
            p.setPen(pen);
            p.drawEllipse(r);
            break;
        default:
            p.setPen(pen);
            p.drawRect(r);
            break;
        }
    }
}

struct Fixture {
    std::unique_ptr<AnnotPageData> data;
    QImage mono, rgb;
    Fixture() {
        char tmpl[] = "/tmp/annotburn_bench_XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::string art = dir + "/page.art";
        ak::Page stored;
        stored.width = kWidth;
        stored.height = kHeight;
        ak::ObjectId id = 0;
        for (const ak::Object& o : objects())
            stored.Create(o, &id);
        ak::SavePage(stored, art.c_str());
        data = std::make_unique<AnnotPageData>(nullptr, nullptr, kWidth, kHeight, art.c_str(), 0,
                                               1.0, 200, 1.0, 1.0);
        ::unlink(art.c_str());
        ::rmdir(dir.c_str());
        mono = QImage(kWidth, kHeight, QImage::Format_Mono);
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
        QPainter p(&canvas);
        draw_direct(p, one_bit);
    }
    return canvas;
}

bool checked(benchmark::State& state, bool one_bit) {
    const QImage& blank = one_bit ? fixture().mono : fixture().rgb;
    if (fixture().data->GetObjectCount(AnnotDefs::REF_PRIMARY) != 100) {
        state.SkipWithError("the page did not load its 100 objects");
        return false;
    }
    const QImage anchor = render(false, one_bit);
    if (differing(anchor, blank) < 0.01) {
        state.SkipWithError("the anchor drew next to nothing");
        return false;
    }
    const double d = differing(render(true, one_bit), anchor);
    if (d > 0.005) {
        state.SkipWithError(
            ("pictures differ in " + std::to_string(d * 100) + "% of pixels").c_str());
        return false;
    }
    state.SetLabel("differing pixels " + std::to_string(d * 100) + "%");
    return true;
}

void BurnOneBit(benchmark::State& state) {
    if (!checked(state, true))
        return;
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
    static int qt_argc = 3;
    static char a0[] = "annotburn_bench", a1[] = "-platform", a2[] = "offscreen";
    static char* qt_argv[] = {a0, a1, a2, nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    std::vector<char*> args = with_interleaving(argc, argv);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BurnOneBit", "QPainterOneBit");
    reporter.print_ratio("Burn24Bit", "QPainter24Bit");
    benchmark::Shutdown();
    fixture().data.reset();
    return reporter.any_error() ? 1 : 0;
}
