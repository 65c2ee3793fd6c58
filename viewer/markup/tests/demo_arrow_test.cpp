// The sample arrow: the page made larger and shown smaller for a short
// arrow, the head given only with a view, a grab of the arrow (PIL), and
// bad lengths, fractions and head sizes.
#include "markup_fixture.h"

#include "markup/annot_mark_layer.h"

#include <QPainter>
#include <cmath>
#include <sstream>

using namespace markuptest;

namespace {

// A widget painting the sample arrow.
class ArrowHost : public QWidget {
public:
    // The api is made after the host, since it takes pointers to the widget and its image.
    ArrowHost(int w, int h) : image(w, h, QImage::Format_RGB32) {
        image.fill(Qt::white);
        resize(w, h);
    }
    std::unique_ptr<AnnotDemoArrowApi> api;
    QImage image;

protected:
    // The image goes down first and the arrow over it with the same painter; until a test sets
    // api, only the image is painted.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, image);
        if (api)
            api->Refresh(&p);
    }
};

} // namespace

TEST_F(MarkupTest, AShortArrowGetsALargerPageShownSmaller) {
    // A 12 x 16 window: the whole diagonal is 20 pixels, head 20 needs 26.
    ArrowHost host(12, 16);
    // The needed 26 is 1.3 times the head size of 20. The page grows by 26 / 20 on both sides, so
    // the arrow keeps its direction.
    host.api = std::make_unique<AnnotDemoArrowApi>(&host, &host.image, 12, 16, 20, 2,
                                                   IsrDefs::COLOR_BLUE, 1.0);
    AnnotSampleLayer* layer = host.api->Layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->ImageWidth(), 16);  // 12 * 26 / 20 = 15.6
    EXPECT_EQ(layer->ImageHeight(), 21); // 16 * 26 / 20 = 20.8
    // At this zoom the 16 by 21 page covers about 12.3 by 16.2 pixels, the window's size again but
    // for the rounding.
    EXPECT_DOUBLE_EQ(layer->Zoom(), 20.0 / 26.0);
    const ak::Object* arrow = layer->ToolkitPage().Find(layer->Arrow());
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ((std::array<int, 4>{arrow->left, arrow->top, arrow->right, arrow->bottom}),
              (std::array<int, 4>{0, 0, 16, 21}));
    // Colour values hold red in the low byte, so blue is 0xFF0000.
    EXPECT_EQ(arrow->line_color, 0xFF0000u);
    EXPECT_EQ(arrow->thickness, 2);
    EXPECT_TRUE(layer->Styled());

    // Long enough: the window's own size at zoom 1, over the middle half.
    ArrowHost big(200, 100);
    // The diagonal is about 224 and half of it about 112, well over the 26 a head of 20 needs, so
    // nothing is enlarged. Half of 200 by 100, centred, runs from 50 to 150 and from 25 to 75.
    big.api = std::make_unique<AnnotDemoArrowApi>(&big, &big.image, 200, 100, 20, 3,
                                                  IsrDefs::COLOR_RED, 0.5);
    layer = big.api->Layer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->ImageWidth(), 200);
    EXPECT_DOUBLE_EQ(layer->Zoom(), 1.0);
    arrow = layer->ToolkitPage().Find(layer->Arrow());
    EXPECT_EQ((std::array<int, 4>{arrow->left, arrow->top, arrow->right, arrow->bottom}),
              (std::array<int, 4>{50, 25, 150, 75}));
    // The arguments are style, then size. The pointer found above is read again, so the change
    // must reach the same object.
    big.api->SetHeadParams(2, 30);
    EXPECT_EQ(arrow->arrow_size, 30);
    EXPECT_EQ(arrow->arrow_style, 2);

    ASSERT_TRUE(orvltest::have_program(orvltest::kPython));
    const std::string png = dir.file("arrow.png");
    ASSERT_TRUE(orvl::guitest::save_png(&big, png));
    // Prints the bounding box of the reddish pixels as left, top, right, bottom. On a white ground
    // the low green value is what separates the arrow. With no such pixel, min fails on an empty
    // sequence and the exit code shows it.
    const char* script = R"(
from PIL import Image
import sys
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
px = im.load()
pts = [(x, y) for x in range(w) for y in range(h) if px[x, y][0] > 200 and px[x, y][1] < 80]
print(min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))
)";
    auto r = orvltest::run({orvltest::kPython, "-c", script, png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    int l, t, rr, b;
    in >> l >> t >> rr >> b;
    // Fails when fewer than four numbers were read, before unset values could be compared.
    ASSERT_TRUE(in) << r.out;
    EXPECT_NEAR(l, 50, 4);
    EXPECT_NEAR(t, 25, 12);
    EXPECT_NEAR(rr, 150, 4);
    EXPECT_NEAR(b, 75, 4);
}

TEST_F(MarkupTest, WithoutAViewTheHeadIsNotGivenAndBadArgumentsAreTamed) {
    AnnotDemoArrowApi viewless(nullptr, nullptr, 200, 100, 20, 3, IsrDefs::COLOR_RED, 1.0);
    ASSERT_NE(viewless.Layer(), nullptr);
    const ak::Object* arrow = viewless.Layer()->ToolkitPage().Find(viewless.Layer()->Arrow());
    ASSERT_NE(arrow, nullptr);
    // The same call changed the arrow of the host with a view; here the size must stay as it was.
    viewless.SetHeadParams(3, 44);
    EXPECT_NE(arrow->arrow_size, 44);
    EXPECT_FALSE(viewless.Layer()->Styled());

    // Fractions outside (0, 1] count as 1.0.
    for (double f : {0.0, -0.5, 1.5, std::nan("")}) {
        // NaN fails every ordinary comparison, so a range check has to be written to catch it;
        // like the others it must give the full 200 by 100 arrow.
        AnnotDemoArrowApi api(nullptr, nullptr, 200, 100, 20, 3, IsrDefs::COLOR_RED, f);
        ASSERT_NE(api.Layer(), nullptr) << f;
        const ak::Object* a = api.Layer()->ToolkitPage().Find(api.Layer()->Arrow());
        EXPECT_EQ((std::array<int, 4>{a->left, a->top, a->right, a->bottom}),
                  (std::array<int, 4>{0, 0, 200, 100}))
            << f;
    }
    // No length: no layer, and Refresh says so.
    AnnotDemoArrowApi flat(nullptr, nullptr, 1, 1, 20, 3, IsrDefs::COLOR_RED, 0.1);
    // A tenth of the 1 by 1 diagonal is about 0.14 pixels, too short for an arrow.
    EXPECT_EQ(flat.Layer(), nullptr);
    EXPECT_EQ(flat.Refresh(nullptr), IsrDefs::CALL_ERROR);
    // The diagonal is 50 here, yet a side of zero is enough to get no layer.
    AnnotDemoArrowApi empty(nullptr, nullptr, 0, 50, 20, 3, IsrDefs::COLOR_RED, 1.0);
    EXPECT_EQ(empty.Layer(), nullptr);
    // Head sizes 0 and 65535.
    AnnotDemoArrowApi no_head(nullptr, nullptr, 30, 40, 0, 1, IsrDefs::COLOR_RED, 1.0);
    // A head of 0 asks for no extra length, so the page keeps the window's width.
    ASSERT_NE(no_head.Layer(), nullptr);
    EXPECT_EQ(no_head.Layer()->ImageWidth(), 30);
    AnnotDemoArrowApi huge(nullptr, nullptr, 30, 40, 65535, 65535, IsrDefs::COLOR_RED, 1.0);
    ASSERT_NE(huge.Layer(), nullptr);
    // The needed length is 1.3 * 65535 = 85195.5, cut to 85195. Against the diagonal of 50 the
    // width becomes 30 * 85195 / 50 = 51117, and the zoom shrinks by the same ratio.
    EXPECT_EQ(huge.Layer()->ImageWidth(), long(std::floor(30 * 85195.0 / 50 + 0.5)));
    EXPECT_NEAR(huge.Layer()->Zoom(), 50.0 / 85195.0, 1e-12);
}
