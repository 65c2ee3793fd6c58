// The sample arrow: a layer of one arrow whose page is made larger and shown
// smaller when the window is too small for the arrow's head.
#include "markup/annot_demo_arrow.h"

#include "markup/annot_mark_layer.h"

#include "osglue/boundary.h"

#include <QWidget>
#include <cmath>

namespace ak = orvl::annotkit;

AnnotSampleLayer::AnnotSampleLayer(const AnnotGeometry& g, uint16_t thickness, int32_t color)
    : AnnotMarkLayer(g), thickness_(std::min<int32_t>(thickness, ak::kMaxThickness)),
      color_(color) {}

void AnnotSampleLayer::AttachView(QWidget* window, const QImage* data) {
    attach(window, data);
    if (!HasView())
        return;
    ApplyDefaults();
    style();
}

void AnnotSampleLayer::style() {
    if (styled_ || arrow_ <= 0 || !HasView())
        return;
    page_.SetLineColor(arrow_, orvl::markup::ColorValue(color_));
    page_.SetThickness(arrow_, std::max(thickness_, 0));
    styled_ = true;
}

namespace {

// The arrow's ends on a w x h area: the middle part `a` of the diagonal.
void ends(double a, double w, double h, int32_t out[4]) {
    const double c = (1 - a) / 2;
    out[0] = int32_t(std::trunc(c * w));
    out[1] = int32_t(std::trunc(c * h));
    out[2] = int32_t(std::trunc((1 - c) * w));
    out[3] = int32_t(std::trunc((1 - c) * h));
}

} // namespace

AnnotDemoArrowApi::AnnotDemoArrowApi(const QWidget* window, const QImage* data, long width,
                                     long height, uint16_t head_size, uint16_t thickness,
                                     int32_t color, double fraction) {
    if (!(fraction > 0 && fraction <= 1))
        fraction = 1.0;
    if (width <= 0 || height <= 0 || width > ak::kMaxCoordinate || height > ak::kMaxCoordinate)
        return;
    int32_t e[4];
    ends(fraction, double(width), double(height), e);
    const double length = std::floor(std::hypot(e[2] - e[0], e[3] - e[1]) + 0.5);
    if (length <= 0)
        return; // nothing to show an arrow on
    const double least = std::trunc(head_size * 1.3);
    AnnotGeometry g{width, height, 1.0, 200, 1.0, 1.0};
    if (length < least) {
        // A larger page shown smaller: the arrow is long enough for its
        // head and still fits the window.
        const double grow = least / length;
        const double pw = std::floor(width * grow + 0.5), ph = std::floor(height * grow + 0.5);
        if (pw > ak::kMaxCoordinate || ph > ak::kMaxCoordinate)
            return;
        g.width = long(pw);
        g.height = long(ph);
        g.zoom = length / least;
    }
    // A constructor cannot answer a code: without memory there is no arrow
    // and Refresh answers 5.
    const bool made = orvl::osglue::guarded(
        [&] {
            layer_ = std::make_unique<AnnotSampleLayer>(g, thickness, color);
            layer_->AttachView(const_cast<QWidget*>(window), data);
            ends(fraction, double(g.width), double(g.height), e);
            ak::Object arrow = layer_->ToolkitPage().Defaults();
            arrow.type = ak::kArrow;
            arrow.text.clear();
            arrow.bitmap = ak::Bitmap();
            arrow.left = e[0];
            arrow.top = e[1];
            arrow.right = e[2];
            arrow.bottom = e[3];
            arrow.arrow_size = head_size;
            ak::ObjectId id = -1;
            if (layer_->ToolkitPage().Create(arrow, &id) == ak::kOk)
                layer_->SetArrow(id);
            layer_->style();
            return true;
        },
        [] { return false; });
    if (!made)
        layer_.reset();
}

AnnotDemoArrowApi::~AnnotDemoArrowApi() = default;

void AnnotDemoArrowApi::SetHeadParams(int32_t style, uint16_t size) {
    if (!layer_ || !layer_->HasView() || layer_->Arrow() <= 0)
        return;
    layer_->ToolkitPage().SetArrowHead(layer_->Arrow(), size,
                                       orvl::markup::ToolkitArrowStyle(style, size));
    layer_->Refresh(nullptr);
}

void AnnotDemoArrowApi::AttachView(const QWidget* window, const QImage* data) {
    if (layer_)
        layer_->AttachView(const_cast<QWidget*>(window), data);
}

IsrDefs::ISTAT AnnotDemoArrowApi::Refresh(QPainter* painter) {
    return layer_ ? layer_->Refresh(painter) : IsrDefs::CALL_ERROR;
}
