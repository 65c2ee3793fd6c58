// The annotation test host: a widget painting its page image and annotations
// through AnnotPageData::Refresh.
#include "annothost/annothost.h"

#include "annotkit/view.h"

#include <QPainter>
#include <cmath>

namespace orvl::annothost {

AnnotHost::AnnotHost(int width, int height, uint16_t resolution)
    : image_(width, height, QImage::Format_RGB32), resolution_(resolution) {
    image_.fill(Qt::white);
    resize(width, height);
    setFocusPolicy(Qt::StrongFocus);
    // As a page view that shapes its cursor, it follows the mouse.
    setMouseTracking(true);
}

AnnotHost::~AnnotHost() {
    data_.reset();
}

void AnnotHost::Open(const char* path, long page, double zoom) {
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
    return std::make_unique<HostPageData>(this, &image_, image_.width(), image_.height(), path,
                                          page, 1.0, resolution_, 1.0, 1.0);
}

orvl::annotkit::Page& AnnotHost::EnginePage() const {
    return data_->PrimaryLayer()->ToolkitPage();
}

void AnnotHost::Zoom(double zoom) {
    if (!data_ || data_->SetZoom(zoom) != IsrDefs::OK_STATUS)
        return;
    resize(std::max(1, int(std::trunc(image_.width() * zoom))),
           std::max(1, int(std::trunc(image_.height() * zoom))));
}

void AnnotHost::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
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
        notices.emplace_back(type, kind);
        // As the editor, an object made with a tool ends its creation.
        if (kind != 0 && end_creations)
            AnnotPageData::EndObjectCreation();
        if (type == AnnotPageData::GetAnnotationInternalEvent())
            AnnotPageData::OnAntInternalEvent(type, record.data());
        return true;
    }
    return QWidget::event(e);
}

} // namespace orvl::annothost
