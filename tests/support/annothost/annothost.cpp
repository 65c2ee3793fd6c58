// The annotation test host: a widget painting its page image and annotations
// through AnnotPageData::Refresh.
#include "annothost/annothost.h"

#include "annotkit/annotkit.h"
#include "annotkit/view.h"
#include "markup/annot_defs.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvl::annothost {

// Shows a white page image with its annotations in a widget, and writes a field file without any
// widget. Open builds the page data over the widget and image_; from then on paintEvent lets it
// draw, and event records the notices it receives and hands them back to the static handlers of
// AnnotPageData. Zoom and EnginePage work on the same page data, and EnginePage needs a page to be
// open.
AnnotHost::AnnotHost(int width, int height, uint16_t resolution)
    : image_(width, height, QImage::Format_RGB32), resolution_(resolution) {
    image_.fill(Qt::white);
    resize(width, height);
    setFocusPolicy(Qt::StrongFocus);
    // As a page view that shapes its cursor, it follows the mouse.
    setMouseTracking(true);
}

AnnotHost::~AnnotHost() {
    // The page data was given this widget and image_, so it is dropped while both are still whole.
    data_.reset();
}

void AnnotHost::Open(const char* path, long page, double zoom) {
    // Without this the old page data would live until the new one is built, and both would be open
    // on the widget at once.
    data_.reset();
    data_ = std::make_unique<HostPageData>(this, &image_, image_.width(), image_.height(), path,
                                           page, zoom, resolution_, 1.0, 1.0);
    data_->SetActiveMode(1);
}

void AnnotHost::Open(FolioAccess& document, long page, double zoom) {
    data_.reset();
    data_ = std::make_unique<HostPageData>(this, &image_, image_.width(), image_.height(), document,
                                           page, zoom, resolution_, 1.0, 1.0);
    data_->SetActiveMode(1);
}

std::unique_ptr<HostPageData> AnnotHost::OpenSecond(const char* path, long page) {
    // The caller owns the result, which was given this widget and image_, so drop it before the
    // host. It is not stored in data_, so paintEvent does not draw it.
    return std::make_unique<HostPageData>(this, &image_, image_.width(), image_.height(), path,
                                          page, 1.0, resolution_, 1.0, 1.0);
}

orvl::annotkit::Page& AnnotHost::EnginePage() const {
    return data_->PrimaryLayer()->ToolkitPage();
}

void AnnotHost::Zoom(double zoom) {
    // With no page open, or a zoom that is refused, the widget keeps its size.
    if (!data_ || data_->SetZoom(zoom) != IsrDefs::OK_STATUS)
        return;
    // Rounds down but never below one pixel: a width of 850 at zoom 0.33 is 280.5 and gives 280.
    resize(std::max(1, int(std::trunc(image_.width() * zoom))),
           std::max(1, int(std::trunc(image_.height() * zoom))));
}

void AnnotHost::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    // The ground stays visible wherever Refresh paints nothing, and covers the whole widget while
    // no page is open.
    p.fillRect(rect(), Qt::gray);
    if (data_)
        data_->Refresh(&p);
}

bool AnnotHost::event(QEvent* e) {
    const int type = int(e->type());
    if (e->type() == QEvent::MouseMove)
        ++mouse_moves;
    if (type == AnnotPageData::GetAnnotationCommandEvent() ||
        type == AnnotPageData::GetAnnotationInternalEvent()) {
        const auto& record = static_cast<orvl::annotkit::NoticeEvent*>(e)->Record();
        const int32_t kind = AnnotPageData::IsAnnotationObjTermEvent(type, record.data());
        // Recorded before the calls below, so notices raised by them come later in the list.
        notices.emplace_back(type, kind);
        // As the editor, an object made with a tool ends its creation.
        if (kind != 0 && end_creations)
            AnnotPageData::EndObjectCreation();
        if (type == AnnotPageData::GetAnnotationInternalEvent())
            AnnotPageData::OnAntInternalEvent(type, record.data());
        // Notices end here; other events, mouse moves too, still reach QWidget.
        return true;
    }
    return QWidget::event(e);
}

bool WriteCoverFields(const char* path, int width, int height, uint16_t dpi, int left, int top,
                      int line) {
    namespace ak = orvl::annotkit;
    // The order matters: the index plus one goes into the colour as the label's number, from 1 for
    // "Recipient Name" to 11 for "Memo".
    static const char* const labels[11] = {"Recipient Name",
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
    HostPageData data(nullptr, nullptr, width, height, path, 0, 1.0, dpi, 1, 1);
    ak::Page& page = data.PrimaryLayer()->ToolkitPage();
    ak::Font font;
    // Lines of 50 pixels give -25, lines of 20 give -16 through the lower limit.
    font.height = -std::max(16, line / 2);
    for (int i = 0; i < 11; ++i) {
        ak::Descriptor d;
        d.type = ak::kText;
        const int y = top + i * line;
        d.left = int(page.ToViewX(left)), d.top = int(page.ToViewY(y));
        d.right = int(page.ToViewX(width - left)), d.bottom = int(page.ToViewY(y + line * 3 / 4));
        ak::ObjectId id = 0;
        // Create fills in the id the other calls need, so it must come first. The first failure
        // returns before SavePage is reached.
        if (page.Create(ak::SerializeDescriptor(d), &id) != ak::kOk ||
            page.SetText(id, std::string(labels[i]) + "...") != ak::kOk ||
            page.SetFont(id, font) != ak::kOk ||
            page.SetLineColor(id, orvl::markup::ColorValue(IsrDefs::COLOR_RED, uint8_t(i + 1))) !=
                ak::kOk)
            return false;
    }
    return ak::SavePage(page, path) == ak::kOk;
}

} // namespace orvl::annothost
