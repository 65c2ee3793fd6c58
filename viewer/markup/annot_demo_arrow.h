// AnnotDemoArrowApi: one sample arrow drawn in a small window, so that a
// settings page can show the arrow head, line thickness and colour chosen.
#pragma once

#include "isrdefs/isrdefs.h"

#include <cstdint>
#include <memory>

class AnnotSampleLayer;
class QImage;
class QPainter;
class QWidget;

class AnnotDemoArrowApi {
public:
    // The arrow runs along the window's diagonal over the middle part given
    // by the length fraction (outside (0, 1]: 1.0). An arrow too short for
    // its head is drawn on a larger page shown smaller; one of no length
    // makes no layer.
    AnnotDemoArrowApi(const QWidget* window, const QImage* data, long width, long height,
                      uint16_t head_size, uint16_t thickness, int32_t color, double fraction);
    virtual ~AnnotDemoArrowApi();
    AnnotDemoArrowApi(const AnnotDemoArrowApi&) = delete;
    AnnotDemoArrowApi& operator=(const AnnotDemoArrowApi&) = delete;

    // Gives the arrow a head (when the layer has a view).
    void SetHeadParams(int32_t style, uint16_t size);
    void AttachView(const QWidget* window, const QImage* data);
    // Draws the arrow; 5 without layer.
    IsrDefs::ISTAT Refresh(QPainter* painter);

    // The sample layer, for tests: none when it could not be made.
    AnnotSampleLayer* Layer() const { return layer_.get(); }

private:
    std::unique_ptr<AnnotSampleLayer> layer_;
};
