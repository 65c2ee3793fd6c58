// Burning a page's objects into a page image with QPainter. Colour and grey
// images are painted directly; on a bilevel image the objects are painted
// black into an overlay whose covered pixels then turn black.
#include "annotkit/annotkit.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <cstring>
#include <mutex>

#include "boundary/boundary.h"

namespace orvl::annotkit {

using boundary::guarded;

namespace {
// Draws a page's objects with Qt for a live view with selection handles, for a print area, and for
// good into the pixels of a Raster or a QImage. Each path first works out a Scale from page units
// to target units, then calls draw_all, which sets up the painter and passes the visited objects
// to draw_object. The black flag is set for bilevel targets alone and replaces the objects'
// colours by black. BurnImage paints RGB images in place and takes one-bit and grey images through
// a Raster and BurnPage. The public functions run their bodies through guarded, with no_memory as
// the fallback that yields kNoMemory.
constexpr auto no_memory = [] { return kNoMemory; };
} // namespace

// Rows are packed to whole bytes with no further alignment, so a bilevel row of 10 pixels takes
// (10 + 7) / 8 = 2 bytes. BurnPage checks the buffer size against this value and indexes rows with
// it, so the layout of the data depends on the result.
size_t Raster::Stride() const {
    switch (kind) {
    case kBilevel:
        return (size_t(width) + 7) / 8;
    case kGrey:
        return width;
    case kRgb:
        return size_t(width) * 3;
    }
    return 0;
}

// The pixels are made before the raster changes: out of memory leaves it as
// it was.
int32_t Raster::Allocate(Kind k, uint32_t w, uint32_t h) {
    return guarded(
        [&]() -> int32_t {
            // Stride needs only the kind and the width, so a temporary carries the new ones while
            // this raster still holds its old shape.
            Raster shape;
            shape.kind = k;
            shape.width = w;
            // Both fills mean a white page: a set bit is black in a bilevel raster, while 0xFF is
            // full brightness in grey and RGB.
            std::vector<uint8_t> pixels(shape.Stride() * h, k == kBilevel ? 0x00 : 0xFF);
            kind = k;
            width = w;
            height = h;
            data = std::move(pixels);
            return kOk;
        },
        no_memory);
}

namespace {

// Text needs Qt's font database, which lives in a QGuiApplication. A process
// without one (a server, a command-line program) gets an offscreen one the
// first time a text is drawn; it is kept for the life of the process.
void ensure_gui() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance())
            return;
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these must outlast the call; locals on the stack would dangle.
        static int argc = 3;
        static char a0[] = "annotkit", a1[] = "-platform", a2[] = "offscreen";
        static char* argv[] = {a0, a1, a2, nullptr};
        static QGuiApplication* app = new QGuiApplication(argc, argv);
        (void)app;
    });
}

// Red sits in the lowest byte and blue in the third, so 0x0000FF is pure red and 0xFF0000 pure
// blue.
QColor colour(ColorRef c, bool black) {
    if (black)
        return QColor(0, 0, 0);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

Qt::PenStyle pen_style(uint16_t style) {
    switch (style) {
    case 1:
        return Qt::DashLine;
    case 2:
        return Qt::DotLine;
    case 3:
        return Qt::DashDotLine;
    case 4:
        return Qt::DashDotDotLine;
    default:
        return Qt::SolidLine;
    }
}

// Factors from page units to target units, separate for each axis because the target need not have
// the page's proportions.
struct Scale {
    double x = 1.0, y = 1.0;
    // An object's corners may come in either order, so they are sorted here: left 50 and right 20
    // at x = 2 give a rectangle from 40 to 100. Shapes whose direction matters must use the raw
    // corners instead.
    QRectF rect(const Object& o) const {
        double l = o.left * x, t = o.top * y, r = o.right * x, b = o.bottom * y;
        return QRectF(QPointF(std::min(l, r), std::min(t, b)),
                      QPointF(std::max(l, r), std::max(t, b)));
    }
};

void draw_text(QPainter& p, const Object& o, const QRectF& r, const Scale& s, bool black) {
    if (o.text.empty())
        return;
    // Must come before the first QFont is built, since fonts need the application object.
    ensure_gui();
    QFont f(QString::fromStdString(o.font.face));
    // The sign of the height is dropped and the vertical factor applied: -12 at y = 2 gives 24
    // pixels. QFont rejects a pixel size of zero or less, hence the floor of 1 on the next line.
    int px = int(std::lround(std::abs(o.font.height) * s.y));
    f.setPixelSize(std::max(px, 1));
    // The weight is cut down to a multiple of ten and kept within Qt's 100 to 900 range: 455
    // becomes 450 and 0 becomes 100.
    f.setWeight(QFont::Weight(std::clamp(o.font.weight / 10 * 10, 100, 900)));
    f.setItalic(o.font.italic != 0);
    f.setUnderline(o.font.underline != 0);
    f.setStrikeOut(o.font.strikeout != 0);
    p.setFont(f);
    p.setPen(colour(o.line_color, black));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(o.text));
}

// The arrow runs from left/top (tail) to right/bottom (head), taken unsorted so that its direction
// survives. The head is built from the unit vector along the shaft and its perpendicular.
void draw_arrow(QPainter& p, const Object& o, const Scale& s, const QPen& pen, bool black) {
    QPointF tail(o.left * s.x, o.top * s.y), head(o.right * s.x, o.bottom * s.y);
    p.setPen(pen);
    p.drawLine(tail, head);
    double len = std::hypot(head.x() - tail.x(), head.y() - tail.y());
    // A shaft shorter than one target pixel has no usable direction, and dividing by its length
    // could divide by zero, so such an arrow keeps just its line.
    if (len < 1.0 || o.arrow_size == 0)
        return;
    double ux = (head.x() - tail.x()) / len, uy = (head.y() - tail.y()) / len;
    double size = o.arrow_size * s.x;
    // The head's base lies one head size back from the point, and side reaches half a size to each
    // side of it. For an arrow from (0,0) to (100,0) with size 10, base is (90,0), side is (0,5)
    // and the corners are (90,5) and (90,-5).
    QPointF base(head.x() - ux * size, head.y() - uy * size);
    QPointF side(-uy * size / 2, ux * size / 2);
    QPolygonF tip;
    tip << head << base + side << base - side;
    // Style 0 is an open head of two strokes; other styles fill the triangle in the line colour.
    // The brush is reset afterwards so that it does not fill what is drawn next.
    if (o.arrow_style == 0) {
        p.drawLine(head, base + side);
        p.drawLine(head, base - side);
    } else {
        p.setBrush(colour(o.line_color, black));
        p.drawPolygon(tip);
        p.setBrush(Qt::NoBrush);
    }
}

// Draws one object according to its type. With black set the drawing goes to a bilevel overlay,
// where covered pixels count and colours do not; outline matters only together with black, and
// only for kFilledRect.
void draw_object(QPainter& p, const Object& o, const Scale& s, bool black, bool outline) {
    QRectF r = s.rect(o);
    QPen pen(colour(o.line_color, black));
    // Only solid lines have a thickness; the other styles are one pixel.
    double width = o.line_style == 0 ? std::max(1.0, o.thickness * s.x) : 1.0;
    pen.setWidthF(width);
    pen.setStyle(pen_style(o.line_style));
    p.setBrush(Qt::NoBrush);
    // Brush and mode are reset for each object because the painter carries them over: without
    // this, the Multiply mode set for one highlighter would also apply to the objects after it.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    switch (o.type) {
    case kText:
        draw_text(p, o, r, s, black);
        break;
    case kBoxedText:
        if (!black) // a bilevel page keeps what lies inside the box
            p.fillRect(r, colour(o.fill_color, false));
        p.setPen(pen);
        p.drawRect(r);
        // The text area is drawn in by one pen width on each side so that the letters do not run
        // into the frame.
        draw_text(p, o, r.adjusted(width, width, -width, -width), s, black);
        break;
    case kArrow:
        draw_arrow(p, o, s, pen, black);
        break;
    case kFilledRect:
        // A highlighter: on colour pages it darkens what lies below instead
        // of hiding it.
        if (black && outline) {
            // On a bilevel page an outline leaves the covered text readable.
            p.setPen(QPen(Qt::black, std::max(1.0, std::max(1, o.thickness) * s.x)));
            p.drawRect(r);
            break;
        }
        if (!black)
            p.setCompositionMode(QPainter::CompositionMode_Multiply);
        // Multiply scales each channel by the fill, so yellow (255, 255, 0) turns white paper
        // yellow and leaves black letters black. On a bilevel page without outline the rectangle
        // becomes solid black.
        p.fillRect(r, colour(o.fill_color, black));
        break;
    case kBitmap: {
        const Bitmap& b = o.bitmap;
        if (b.width == 0 || b.height == 0)
            break;
        // On a bilevel page the dark pixels of the stamp are drawn black and
        // the light ones leave the page as it is.
        QImage img(int(b.width), int(b.height),
                   black ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (img.isNull())
            break;
        for (uint32_t y = 0; y < b.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
            for (uint32_t x = 0; x < b.width; ++x) {
                ColorRef c = b.pixels[size_t(y) * b.width + x];
                // The sum of the three channels is compared with 384, which is three times 128: a
                // grey of 127 sums to 381 and is drawn black, a grey of 128 reaches 384 and stays
                // transparent.
                line[x] = black ? (((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) < 384
                                       ? qRgba(0, 0, 0, 255)
                                       : qRgba(0, 0, 0, 0))
                                : qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
            }
        }
        // The stamp is stretched to the object's rectangle, whatever its own size in pixels.
        p.drawImage(r, img);
        break;
    }
    case kShape4: // ellipse
        p.setPen(pen);
        p.drawEllipse(r);
        break;
    case kShape5: // filled rectangle with its outline
        p.setPen(pen);
        p.setBrush(colour(o.fill_color, black));
        p.drawRect(r);
        break;
    case kShape7: // filled ellipse with its outline
        p.setPen(pen);
        // With black set the inside is filled black too, so whatever the ellipse covers on a
        // bilevel page is lost.
        p.setBrush(colour(o.fill_color, black));
        p.drawEllipse(r);
        break;
    case kShape9: // straight line
        p.setPen(pen);
        // The raw corners are used instead of r, because sorting them would turn a line that rises
        // to the right into one that falls.
        p.drawLine(QPointF(o.left * s.x, o.top * s.y), QPointF(o.right * s.x, o.bottom * s.y));
        break;
    default: // 1: rectangle outline
        p.setPen(pen);
        p.drawRect(r);
        break;
    }
}

void draw_all(QPainter& p, const Page& page, const Scale& s, bool black, bool outline = false) {
    // Smoothing is off for bilevel targets, where half-covered edge pixels would only be cut to
    // black or nothing afterwards.
    p.setRenderHint(QPainter::Antialiasing, !black);
    page.VisitShown([&](ObjectId, const Object& o, bool) {
        draw_object(p, o, s, black, outline);
        return true;
    });
}

} // namespace

// Paints the page in view coordinates: the offset moves the origin, the zoom scales the objects
// and, if given, the target image behind them. An inactive painter is refused before its state is
// touched, and save and restore bracket the changes made here.
int32_t DrawPage(const Page& page, QPainter& p, const QImage* target, bool handles) {
    return guarded(
        [&]() -> int32_t {
            if (!p.isActive())
                return kBadArgument;
            const double zx = page.ZoomX(), zy = page.ZoomY();
            // A page without a width or height has no area to stretch the image over, so the size
            // becomes 0 and the image is left out; the objects are still drawn.
            const double sw = page.width ? page.width * zx : 0,
                         sh = page.height ? page.height * zy : 0;
            p.save();
            p.translate(page.offset_x, page.offset_y);
            if (target && !target->isNull() && sw > 0 && sh > 0)
                p.drawImage(QRectF(0, 0, sw, sh), *target);
            Scale s{zx, zy};
            draw_all(p, page, s, false);
            if (handles) {
                p.setRenderHint(QPainter::Antialiasing, false);
                // The last object may have been a highlighter, which leaves the painter in
                // Multiply mode; the handles have to be painted normally.
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                page.VisitShown([&](ObjectId, const Object& o, bool selected) {
                    if (!selected)
                        return true;
                    QRectF r = s.rect(o);
                    // Each handle is a 6 by 6 square centred on a corner and is not scaled by the
                    // zoom: a corner at (10, 20) gives a square from (7, 17) to (13, 23).
                    for (QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                        p.fillRect(QRectF(c.x() - 3, c.y() - 3, 6, 6), Qt::black);
                    return true;
                });
            }
            p.restore();
            return kOk;
        },
        no_memory);
}

int32_t PrintPage(const Page& page, QPainter& p, double x, double y, double width, double height) {
    return guarded(
        [&]() -> int32_t {
            if (!p.isActive() || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) ||
                !std::isfinite(height) || width < 0 || height < 0)
                return kBadArgument;
            Scale s;
            // With both sizes positive the page is fitted to the area, so a page 1728 wide printed
            // 864 wide gets a factor of 0.5. If either size is 0 the factors stay 1 and no clip is
            // set. Fitting needs page dimensions, as they are the divisors.
            if (width > 0 && height > 0) {
                if (page.width == 0 || page.height == 0)
                    return kBadArgument;
                s.x = width / page.width;
                s.y = height / page.height;
            }
            p.save();
            p.translate(x, y);
            if (width > 0 && height > 0)
                p.setClipRect(QRectF(0, 0, width, height));
            draw_all(p, page, s, false);
            p.restore();
            return kOk;
        },
        no_memory);
}

int32_t BurnPage(const Page& page, Raster& image) {
    return BurnPage(page, image, false);
}

// Painting happens on a separate QImage and the raster is written only afterwards, so a failure to
// allocate or draw leaves its pixels as they were.
int32_t BurnPage(const Page& page, Raster& image, bool outline_highlights) {
    return guarded(
        [&]() -> int32_t {
            // The buffer must match the shape exactly, since the loops below index rows without
            // further checks. The limit on the sides also keeps the casts to int in range.
            if (image.width == 0 || image.height == 0 || image.width > 65535 ||
                image.height > 65535 || image.data.size() != image.Stride() * image.height)
                return kBadArgument;
            if (page.Count() == 0)
                return kOk;
            Scale s;
            // A page without dimensions is taken to use the image's own pixels, so the factors
            // stay 1.
            if (page.width > 0 && page.height > 0) {
                s.x = double(image.width) / page.width;
                s.y = double(image.height) / page.height;
            }
            const int w = int(image.width), h = int(image.height);
            const size_t stride = image.Stride();
            if (image.kind == Raster::kBilevel) {
                QImage overlay(w, h, QImage::Format_ARGB32_Premultiplied);
                if (overlay.isNull())
                    return kNoMemory;
                overlay.fill(Qt::transparent);
                {
                    // The inner scope ends the painter before the overlay's pixels are read.
                    QPainter p(&overlay);
                    draw_all(p, page, s, true, outline_highlights);
                }
                for (int y = 0; y < h; ++y) {
                    const auto* line = reinterpret_cast<const QRgb*>(overlay.constScanLine(y));
                    uint8_t* row = image.data.data() + size_t(y) * stride;
                    // A pixel counts as covered from an alpha of 128. Bits run from the most
                    // significant down: x = 10 falls in byte 1 with mask 0x80 >> 2 = 0x20. Since
                    // bits are only set, black pixels of the page stay black.
                    for (int x = 0; x < w; ++x)
                        if (qAlpha(line[x]) >= 128)
                            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
                return kOk;
            }
            QImage canvas(w, h, QImage::Format_RGB32);
            if (canvas.isNull())
                return kNoMemory;
            const bool grey = image.kind == Raster::kGrey;
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
                const uint8_t* row = image.data.data() + size_t(y) * stride;
                for (int x = 0; x < w; ++x)
                    line[x] = grey ? qRgb(row[x], row[x], row[x])
                                   : qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
            {
                QPainter p(&canvas);
                draw_all(p, page, s, false);
            }
            for (int y = 0; y < h; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
                uint8_t* row = image.data.data() + size_t(y) * stride;
                for (int x = 0; x < w; ++x) {
                    if (grey) {
                        // qGray weighs the channels 11, 16 and 5 out of 32, so a pixel nothing was
                        // drawn on, with three equal channels, returns to its old value, while
                        // pure red becomes 255 * 11 / 32 = 87.
                        row[x] = uint8_t(qGray(line[x]));
                    } else {
                        row[3 * x] = uint8_t(qRed(line[x]));
                        row[3 * x + 1] = uint8_t(qGreen(line[x]));
                        row[3 * x + 2] = uint8_t(qBlue(line[x]));
                    }
                }
            }
            return kOk;
        },
        no_memory);
}

// Burns into the caller's image in its own format. Formats outside the five accepted here are
// refused, not converted.
int32_t BurnImage(const Page& page, QImage& image, bool outline_highlights) {
    return guarded(
        [&]() -> int32_t {
            const QImage::Format f = image.format();
            const bool mono = f == QImage::Format_Mono || f == QImage::Format_MonoLSB;
            if (image.isNull() || !(mono || f == QImage::Format_Grayscale8 ||
                                    f == QImage::Format_RGB888 || f == QImage::Format_RGB32))
                return kBadArgument;
            const int w = image.width(), h = image.height();
            if (w > 65535 || h > 65535)
                return kBadArgument;
            if (f == QImage::Format_RGB888 || f == QImage::Format_RGB32) {
                // Colour images take the drawing directly.
                if (page.Count() == 0)
                    return kOk;
                Scale s;
                if (page.width > 0 && page.height > 0) {
                    s.x = double(w) / page.width;
                    s.y = double(h) / page.height;
                }
                QPainter p(&image);
                if (!p.isActive())
                    return kNoMemory;
                draw_all(p, page, s, false);
                return kOk;
            }
            Raster r;
            r.kind = mono                             ? Raster::kBilevel
                     : f == QImage::Format_Grayscale8 ? Raster::kGrey
                                                      : Raster::kRgb;
            if (int32_t rc = r.Allocate(r.kind, uint32_t(w), uint32_t(h)))
                return rc;
            // The colour table of a one-bit image says which index is black.
            uint8_t black_index = 1;
            // Without a two-entry colour table, index 1 counts as black. With one, the darker
            // entry does, and index 1 again if both are equally dark.
            if (mono && image.colorCount() == 2)
                black_index = qGray(image.color(0)) < qGray(image.color(1)) ? 0 : 1;
            // Rows are copied whole where the layouts agree: one-bit rows most
            // significant bit first (inverted when index 0 is black, bits
            // reversed for MonoLSB), grey and RGB888 rows byte for byte.
            const size_t stride = r.Stride();
            const bool lsb = f == QImage::Format_MonoLSB;
            // XOR with this mask turns the image's bits into the raster's, where 1 is black, and
            // the same XOR turns them back when the rows are written.
            const uint8_t flip = black_index == 1 ? 0x00 : 0xFF;
            // Swaps the halves of the byte, then pairs, then single bits: 0x01 becomes 0x10, then
            // 0x40, then 0x80. Applying it twice gives the byte back, so it serves both
            // directions.
            auto reverse = [](uint8_t b) {
                b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
                b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
                return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
            };
            // The mask selects the bits of the last byte that are real pixels: a width of 10
            // leaves 2 tail bits and gives 0xC0. With a width divisible by 8 the whole byte
            // counts.
            const size_t tail_bits = size_t(w) % 8;
            const uint8_t tail_mask = tail_bits ? uint8_t(0xFF << (8 - tail_bits)) : 0xFF;
            for (int y = 0; y < h; ++y) {
                uint8_t* row = r.data.data() + size_t(y) * stride;
                const uint8_t* src = image.constScanLine(y);
                if (mono) {
                    for (size_t i = 0; i < stride; ++i)
                        row[i] = uint8_t((lsb ? reverse(src[i]) : src[i]) ^ flip);
                    row[stride - 1] &= tail_mask; // padding bits stay white
                } else if (r.kind == Raster::kGrey || f == QImage::Format_RGB888) {
                    std::memcpy(row, src, stride);
                } else {
                    const auto* px = reinterpret_cast<const QRgb*>(src);
                    for (int x = 0; x < w; ++x) {
                        row[3 * x] = uint8_t(qRed(px[x]));
                        row[3 * x + 1] = uint8_t(qGreen(px[x]));
                        row[3 * x + 2] = uint8_t(qBlue(px[x]));
                    }
                }
            }
            // A failure here returns before the first row is written back, so the image keeps its
            // pixels.
            if (int32_t rc = BurnPage(page, r, outline_highlights))
                return rc;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = r.data.data() + size_t(y) * stride;
                uint8_t* dst = image.scanLine(y);
                if (mono) {
                    for (size_t i = 0; i < stride; ++i) {
                        uint8_t b = uint8_t(row[i] ^ flip);
                        if (i + 1 == stride && tail_bits) // keep the image's own padding bits
                            b = uint8_t((b & tail_mask) |
                                        ((lsb ? reverse(dst[i]) : dst[i]) & uint8_t(~tail_mask)));
                        dst[i] = lsb ? reverse(b) : b;
                    }
                } else if (r.kind == Raster::kGrey || f == QImage::Format_RGB888) {
                    std::memcpy(dst, row, stride);
                } else {
                    auto* px = reinterpret_cast<QRgb*>(dst);
                    for (int x = 0; x < w; ++x)
                        px[x] = qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                }
            }
            return kOk;
        },
        no_memory);
}

} // namespace orvl::annotkit
