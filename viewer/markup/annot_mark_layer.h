// The marking layer of a page (search-hit highlights drawn over the image,
// never saved) and the sample layer that shows one arrow.
#pragma once

#include "markup/annot_layer.h"

#include <vector>

class AnnotMarkLayer : public AnnotLayer {
public:
    // A marking layer over the primary layer: its geometry and view, no objects.
    explicit AnnotMarkLayer(AnnotLayer& primary);
    void AttachView(QWidget* window, const QImage* data) override;

    // Adds a highlight of the image rectangle in the colour index; 6 when the
    // engine fails.
    IsrDefs::ISTAT AddMark(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t color);
    // Removes the first mark of exactly that rectangle; 4 when there is none.
    IsrDefs::ISTAT RemoveMark(int32_t left, int32_t top, int32_t right, int32_t bottom);
    size_t MarkCount() const { return marks_.size(); }

protected:
    AnnotMarkLayer(const AnnotGeometry& geometry);

private:
    struct Record {
        int32_t left, top, right, bottom;
        orvl::annotkit::ObjectId object;
    };
    std::vector<Record> marks_;
};

// The layer of the sample arrow: one arrow, given its colour and thickness
// once the layer has a view.
class AnnotSampleLayer : public AnnotMarkLayer {
public:
    AnnotSampleLayer(const AnnotGeometry& geometry, uint16_t thickness, int32_t color);
    void AttachView(QWidget* window, const QImage* data) override;
    void style();
    orvl::annotkit::ObjectId Arrow() const { return arrow_; }
    void SetArrow(orvl::annotkit::ObjectId id) { arrow_ = id; }
    bool Styled() const { return styled_; }

private:
    int32_t thickness_;
    int32_t color_;
    orvl::annotkit::ObjectId arrow_ = -1;
    bool styled_ = false;
};

// The rectangle (image pixels) of word `word` of text object `object` of a
// layer, with the colour index a highlight there should take instead of
// `color` so that it shows (when `color` is given). 4 when there is no such
// text object, 6 when its text or colours cannot be read.
IsrDefs::ISTAT FindWordRect(AnnotLayer& layer, int32_t object, int32_t word, int32_t* color,
                            int32_t rect[4]);
