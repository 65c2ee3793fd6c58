// Sample annotation pages for the annotation benchmarks: a grid of texts,
// arrows, highlights, rectangles and ellipses, and the anchor that draws the
// same shapes with plain QPainter calls.
#pragma once

#include "annotkit/annotkit.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orvlbench {

// One group of five objects per grid cell; each shape takes a vertical band
// (top, bottom) below the cell's origin.
struct AnnotGrid {
    // columns is a divisor in sample_objects and must not be 0; with groups at 0 the page is
    // simply empty.
    int groups, columns, x0, y0, step_x, step_y;
    int text_width, shape_width;
    int bands[5][2]; // text, arrow, highlight, rectangle, ellipse
};

inline std::vector<orvl::annotkit::Object> sample_objects(const AnnotGrid& g) {
    namespace ak = orvl::annotkit;
    std::vector<ak::Object> out;
    for (int i = 0; i < g.groups; ++i) {
        // Cells fill row by row: with 4 columns, group 6 lands in column 2 of row 1, at x0 + 2 *
        // step_x and y0 + step_y.
        const int x = g.x0 + (i % g.columns) * g.step_x, y = g.y0 + (i / g.columns) * g.step_y;
        const auto place = [&](ak::Object& o, int band, int width) {
            o.left = x, o.top = y + g.bands[band][0];
            o.right = x + width, o.bottom = y + g.bands[band][1];
        };
        ak::Object text;
        text.type = ak::kText;
        place(text, 0, g.text_width);
        text.line_color = 0x000000;
        text.text = "Note " + std::to_string(i) + " on this page";
        ak::Object arrow;
        arrow.type = ak::kArrow;
        place(arrow, 1, g.shape_width);
        arrow.thickness = 3;
        ak::Object high;
        high.type = ak::kFilledRect;
        place(high, 2, g.shape_width);
        ak::Object rect;
        rect.type = ak::kShape1;
        place(rect, 3, g.shape_width);
        rect.thickness = 2;
        // Copied from rect for its thickness of 2; type and box are then replaced.
        ak::Object ellipse = rect;
        ellipse.type = ak::kShape4;
        place(ellipse, 4, g.shape_width);
        // This order is also the drawing order in draw_direct, so later shapes lie over earlier
        // ones where they overlap.
        for (const ak::Object* o : {&text, &arrow, &high, &rect, &ellipse})
            out.push_back(*o);
    }
    return out;
}

inline QColor anchor_colour(orvl::annotkit::ColorRef c, bool black) {
    // Red sits in the lowest byte: 0x0000FF gives QColor(255, 0, 0).
    return black ? QColor(Qt::black)
                 : QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The anchor: the shapes drawn with QPainter calls of our own; on a one-bit
// page everything black and without smoothing.
inline void draw_direct(QPainter& p, const std::vector<orvl::annotkit::Object>& objects,
                        bool black) {
    namespace ak = orvl::annotkit;
    p.setRenderHint(QPainter::Antialiasing, !black);
    QFont font("Arial");
    font.setPixelSize(16);
    for (const ak::Object& o : objects) {
        QRectF r(QPointF(o.left, o.top), QPointF(o.right, o.bottom));
        QPen pen(anchor_colour(o.line_color, black));
        // A thickness below 1 is raised to 1, since Qt treats width 0 as a cosmetic pen.
        pen.setWidthF(std::max(1, o.thickness));
        // Brush and composition mode are reset for each object: an arrow leaves a filled brush
        // that would fill the next rectangle, and a highlight leaves Multiply on.
        p.setBrush(Qt::NoBrush);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        switch (o.type) {
        case ak::kText:
            p.setFont(font);
            p.setPen(anchor_colour(o.line_color, black));
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       QString::fromStdString(o.text));
            break;
        case ak::kArrow: {
            QPointF tail(o.left, o.top), head(o.right, o.bottom);
            p.setPen(pen);
            p.drawLine(tail, head);
            // The length is a divisor below, so tail and head must be different points.
            double len = std::hypot(head.x() - tail.x(), head.y() - tail.y());
            double ux = (head.x() - tail.x()) / len, uy = (head.y() - tail.y()) / len;
            // The head is a triangle as wide as it is long. From (0, 0) to (30, 40) with
            // arrow_size 10, the length is 50 and the direction (0.6, 0.8); base is (24, 32), side
            // is (-4, 3), and the rear corners are (20, 35) and (28, 29).
            QPointF base(head.x() - ux * o.arrow_size, head.y() - uy * o.arrow_size);
            QPointF side(-uy * o.arrow_size / 2, ux * o.arrow_size / 2);
            p.setBrush(anchor_colour(o.line_color, black));
            p.drawPolygon(QPolygonF() << head << base + side << base - side);
            break;
        }
        case ak::kFilledRect:
            // Multiply lets darker content under the highlight show through; on a one-bit page the
            // area is painted solid black instead.
            if (!black)
                p.setCompositionMode(QPainter::CompositionMode_Multiply);
            p.fillRect(r, anchor_colour(o.fill_color, black));
            break;
        case ak::kShape4:
            p.setPen(pen);
            p.drawEllipse(r);
            break;
        // Takes kShape1 and any type without a case of its own, drawn as an outlined rectangle.
        default:
            p.setPen(pen);
            p.drawRect(r);
            break;
        }
    }
}

} // namespace orvlbench
