// Showing a page with its annotations.
#include "pageview.h"

#include "folio/folio_access.h"
#include "kitbridge/csimage.h"
#include "launcher/pageimage.h"
#include "markup/annot_page_data.h"

#include <QPainter>

namespace orvl::pixeditor {

// Shows one page of a compound document with its annotations drawn over it. ShowPage reads the
// page into image_ and builds data_ over that same image; painting, merging and activating then
// work on what it left there. Until a first page has loaded, data_ is null and the other methods
// pass over it.
PageView::PageView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
}

PageView::~PageView() = default;

bool PageView::ShowPage(const std::string& path, long page) {
    FolioAccess doc;
    if (doc.Open(path.c_str(), FolioDefs::ACCESS_READ, 1) != IsrDefs::OK_STATUS)
        return false;
    FolioDefs::QCD_PAGE_STATUS state = FolioDefs::PAGE_FAILED;
    if (doc.PageIsReady(&state, page) != IsrDefs::OK_STATUS || state != FolioDefs::PAGE_READY)
        return false;
    CSImage kit;
    QImage pixels;
    if (launcher::LoadPageImage(doc, page, &kit, &pixels) != IsrDefs::OK_STATUS)
        return false;
    // The annotation data was given the address of image_, so it is dropped before the image
    // changes. The returns above come earlier and leave the previous page showing.
    data_.reset();
    image_ = pixels.convertToFormat(QImage::Format_RGB32);
    page_ = page;
    // A page with a vertical resolution of 0 is taken as 200 dpi.
    const uint16_t dpi = uint16_t(kit.GetYResolution() ? kit.GetYResolution() : 200);
    // Made over the open document, so a form page gets its labels and
    // filled texts.
    data_ = std::make_unique<AnnotPageData>(this, &image_, image_.width(), image_.height(), doc,
                                            page, 1.0, dpi, 1.0, 1.0);
    doc.Close();
    data_->SetZoom(1.0);
    data_->SetActiveMode(active_ ? 1 : 0);
    resize(image_.size());
    updateGeometry();
    update();
    return true;
}

void PageView::SetShowAnnotations(bool show) {
    show_annotations_ = show;
    update();
}

void PageView::SetActive(bool active) {
    active_ = active;
    if (data_)
        data_->SetActiveMode(active ? 1 : 0);
}

void PageView::SetBackground(QColor colour) {
    if (colour == background_)
        return;
    background_ = colour;
    update();
}

bool PageView::MergeShown() {
    if (!data_)
        return false;
    // The burn-in writes into image_ itself, so the loaded pixels are changed until ShowPage reads
    // a page again.
    const bool ok = data_->BurnInAnnotation(&image_, 0, 1.0f, 1) == IsrDefs::OK_STATUS;
    update();
    return ok;
}

QSize PageView::sizeHint() const {
    return image_.isNull() ? QSize(400, 300) : image_.size();
}

void PageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (image_.isNull())
        return;
    painter.drawImage(0, 0, image_);
    if (data_ && show_annotations_)
        data_->Refresh(&painter);
}

} // namespace orvl::pixeditor
