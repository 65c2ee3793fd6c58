// A test host for the annotation classes: an offscreen widget that shows a
// page image with its AnnotPageData the way the editor does (its paint
// handler calls Refresh), counts its paint events and keeps the engine's
// notices.
#pragma once

#include "markup/annot_layer.h"
#include "markup/annot_page_data.h"

#include <QImage>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

class FolioAccess;

namespace orvl::annothost {

// AnnotPageData with its layers open to the host (the engine page behind
// the primary layer stands for the engine's own menus).
class HostPageData : public AnnotPageData {
public:
    using AnnotPageData::AnnotPageData;
    using AnnotPageData::MarkingLayer;
    using AnnotPageData::PrimaryLayer;
};

class AnnotHost : public QWidget {
public:
    // A white page image of the given size at `resolution`.
    AnnotHost(int width, int height, uint16_t resolution = 200);
    ~AnnotHost() override;

    // Builds the page's annotation data over this view.
    void Open(const char* path, long page, double zoom = 1.0);
    void Open(FolioAccess& document, long page, double zoom = 1.0);
    // Another page data on the same widget and image (a second view).
    std::unique_ptr<HostPageData> OpenSecond(const char* path, long page);
    // Drops the page data (as when the view closes).
    void Close() { data_.reset(); }

    HostPageData* Data() const { return data_.get(); }
    orvl::annotkit::Page& EnginePage() const;
    QImage& Image() { return image_; }
    // Sets the zoom of the page data and sizes the widget to the shown page.
    void Zoom(double zoom);

    int PaintCount() const { return paints_; }
    // Notices seen: event type and, for command notices, the object kind.
    std::vector<std::pair<int, int32_t>> notices;
    // Whether a command notice of an object kind ends its creation.
    bool end_creations = true;
    // Mouse moves that reached the widget.
    int mouse_moves = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QImage image_;
    uint16_t resolution_;
    std::unique_ptr<HostPageData> data_;
    int paints_ = 0;
};

// A cover page's field file as the designer saves it: its eleven label
// objects, text objects showing the label and "..." whose red colour
// carries the label's number, one line of `line` pixels each down a page
// of width x height pixels at dpi, the first at `top`, from `left` to
// width - left, in characters half a line high (16 pixels at least).
// False when it can not be written.
bool WriteCoverFields(const char* path, int width, int height, uint16_t dpi, int left, int top,
                      int line);

} // namespace orvl::annothost
