// The marking layer: highlights of search hits as filled rectangles over the
// page image, and the measuring of a word in an annotation text.
#include "markup/annot_mark_layer.h"

#include "markup/annot_page_data.h"

#include "osglue/boundary.h"

#include <QFont>
#include <QFontMetricsF>
#include <QWidget>
#include <climits>
#include <cmath>

namespace ak = orvl::annotkit;

namespace {

// Halves round up, towards plus infinity: 2.5 gives 3 and -2.5 gives -2, so a shift by whole
// pixels does not change how an edge rounds.
int32_t rnd(double v) {
    return int32_t(std::floor(v + 0.5));
}

// Codes 10 to 13, that is LF, VT, FF and CR. Bytes of multi-byte UTF-8 characters fall outside
// these ranges whether char is signed or not, so the byte-wise scan does not split such a
// character.
bool is_break(char c) {
    return c >= 10 && c <= 13;
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// The union of is_blank and is_break: 9 is the tab, 10 to 13 are the line breaks. The word loop in
// FindWordRect relies on the three tests agreeing, so change them together.
bool ends_word(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

} // namespace

AnnotMarkLayer::AnnotMarkLayer(AnnotLayer& primary)
    : AnnotLayer(AnnotSource{},
                 AnnotGeometry{primary.ImageWidth(), primary.ImageHeight(), primary.Zoom(),
                               primary.Resolution(), primary.ScaleX(), primary.ScaleY()},
                 0) {
    const ak::Page& p = primary.ToolkitPage();
    // The offset is kept twice, in the toolkit page and in the layer's own fields, and both must
    // start at the primary's values for the marks to lie over the same image point.
    page_.offset_x = offset_x_ = p.offset_x;
    page_.offset_y = offset_y_ = p.offset_y;
    // A virtual call in a constructor runs this class's own version, so a derived layer's
    // AttachView is not reached from here.
    AttachView(primary.ViewWindow(), primary.ViewData());
}

AnnotMarkLayer::AnnotMarkLayer(const AnnotGeometry& geometry)
    : AnnotLayer(AnnotSource{}, geometry, 0) {}

void AnnotMarkLayer::AttachView(QWidget* window, const QImage* data) {
    attach(window, data);
}

// Takes image pixels and creates the object in page coordinates, multiplying by the page scale:
// left 60 at scale 2 becomes 120. The record keeps the unscaled numbers, because RemoveMark
// compares with what the caller passed and rounding could not be undone reliably.
IsrDefs::ISTAT AnnotMarkLayer::AddMark(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       int32_t color) {
    return orvl::osglue::guarded(
        [&] {
            ak::Object o = page_.Defaults();
            o.type = ak::kFilledRect;
            o.text.clear();
            o.bitmap = ak::Bitmap();
            o.left = rnd(left * scale_x_);
            o.right = rnd(right * scale_x_);
            o.top = rnd(top * scale_y_);
            o.bottom = rnd(bottom * scale_y_);
            o.fill_color = orvl::markup::ColorValue(color);
            // Room for the mark first, so that a made object is always listed.
            marks_.reserve(marks_.size() + 1);
            ak::ObjectId id = 0;
            // The engine's code stays in last_ for later queries, while the caller gets the mapped
            // one. Lack of memory is tested first since the general test for negative codes below
            // would report it as an internal error.
            last_ = page_.Create(o, &id);
            if (last_ == ak::kNoMemory)
                return IsrDefs::MEMORY_ALLOCATION_ERROR;
            if (last_ < 0)
                return last_ == ak::kBadArgument ? IsrDefs::PARAMETER_ERROR
                                                 : IsrDefs::INTERNAL_ERROR;
            marks_.push_back({left, top, right, bottom, id});
            Refresh(nullptr);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT AnnotMarkLayer::RemoveMark(int32_t left, int32_t top, int32_t right,
                                          int32_t bottom) {
    // Marks with equal rectangles are separate records, so two identical highlights need two calls
    // to go away.
    for (auto it = marks_.begin(); it != marks_.end(); ++it) {
        if (it->left != left || it->top != top || it->right != right || it->bottom != bottom)
            continue;
        last_ = page_.Destroy(it->object);
        // The record goes even if the engine could not destroy the object. Erasing invalidates the
        // iterator, which is why the function returns from inside the loop.
        marks_.erase(it);
        Refresh(nullptr);
        return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
    }
    return IsrDefs::PARAMETER_ERROR;
}

// Finds the object by counting text objects, walks the text to the word, measures it with Qt font
// metrics and converts the result to image pixels. Mark and Clear both call it, so the same text,
// font and scale must give the same rectangle, or a mark made by word could not be found again.
IsrDefs::ISTAT FindWordRect(AnnotLayer& layer, int32_t object, int32_t word, int32_t* color,
                            int32_t rect[4]) {
    const ak::Page& page = layer.ToolkitPage();
    ak::ObjectId found = 0;
    int32_t n = 0;
    page.Enumerate([&](ak::ObjectId id, uint16_t type) {
        if (!ak::HasText(type))
            return true;
        // Numbers count from 0 and cover text objects alone: with a line, a note and a stamp text
        // in that order, object 1 is the stamp text. A negative number matches nothing and ends in
        // PARAMETER_ERROR.
        if (n++ == object) {
            found = id;
            return false;
        }
        return true;
    });
    const ak::Object* o = found ? page.Find(found) : nullptr;
    // A page scale that is not positive cannot give image pixels.
    if (!o || !(layer.ScaleX() > 0) || !(layer.ScaleY() > 0) || !std::isfinite(layer.ScaleX()) ||
        !std::isfinite(layer.ScaleY()))
        return IsrDefs::PARAMETER_ERROR;
    // Object rectangles are image pixels and font heights too, so the text
    // is measured at the layer's resolution without a zoom.
    QFont font(QString::fromStdString(o->font.face));
    // The stored height may be negative, and Qt does not accept a pixel size of 0, hence the
    // absolute value and the minimum of 1.
    font.setPixelSize(std::max(1, std::abs(o->font.height)));
    // Rounded down to tens and held within 100 to 900: 705 becomes 700, and an unset weight of 0
    // becomes 100.
    font.setWeight(QFont::Weight(std::clamp(o->font.weight / 10 * 10, 100, 900)));
    font.setItalic(o->font.italic != 0);
    const QFontMetricsF m(font);
    const std::string& text = o->text;
    size_t pos = 0, line_start = 0;
    double line_offset = 0;
    auto measure = [&](size_t from, size_t to) {
        return m.horizontalAdvance(QString::fromUtf8(text.data() + from, qsizetype(to - from)));
    };
    // Each pass moves pos over one word to the start of the next. In "find me\nnow" with word 2,
    // the first pass stops at byte 5 and the second at byte 8, where a new line starts. A number
    // beyond the last word leaves pos at the end of the text, so the measured width is 0.
    for (int32_t j = 0; j < word && pos < text.size(); ++j) {
        while (pos < text.size() && is_blank(text[pos]))
            ++pos;
        while (pos < text.size() && !ends_word(text[pos]))
            ++pos;
        while (pos < text.size() && is_blank(text[pos]))
            ++pos;
        bool broke = false;
        while (pos < text.size() && is_break(text[pos])) {
            ++pos;
            broke = true;
        }
        if (broke) {
            // One line down is the font height plus 2, rounded: a height of 14.4 gives 16. The
            // pair "\r\n" is consumed in one run and so counts as a single line step.
            line_offset += std::floor(m.height() + 2 + 0.5);
            line_start = pos;
        }
    }
    size_t end = pos;
    while (end < text.size() && !ends_word(text[end]))
        ++end;
    // The prefix is measured in one piece from the start of the word's line, blanks included, so
    // the word's left edge does not gather rounding errors from word to word.
    const double prefix = measure(line_start, pos), width = measure(pos, end);
    const double height = m.height();
    const int32_t w = rnd(m.maxWidth());
    // An object's corners may be stored in either order, so the smaller value is taken as the left
    // or top edge.
    const int32_t x = std::min(o->left, o->right), y = std::min(o->top, o->bottom);
    const double sx = layer.ScaleX(), sy = layer.ScaleY();
    // The font's widest character, w, is the margin on all four sides. Dividing by the scale is
    // the reverse of AddMark: with x 100, prefix 30, w 10 and scale 2 the left edge is 120 / 2 =
    // 60, which AddMark turns back into 120.
    rect[0] = rnd((x + rnd(prefix) - w) / sx);
    rect[1] = rnd((y + rnd(line_offset) - w) / sy);
    rect[2] = rnd((x + rnd(prefix) + rnd(width) + w) / sx);
    rect[3] = rnd((y + rnd(line_offset) + rnd(height) + w) / sy);
    if (color) {
        // A highlight in the text's own colour (or its box's) would not show.
        const int32_t f = orvl::markup::NearestColorIndex(o->line_color);
        // Yellow is the substitute, and cyan when yellow itself is the clash: yellow text with a
        // yellow highlight requested gets cyan.
        if (f == *color)
            *color = f == IsrDefs::COLOR_YELLOW ? IsrDefs::COLOR_CYAN : IsrDefs::COLOR_YELLOW;
        if (o->type == ak::kBoxedText) {
            const int32_t b = orvl::markup::NearestColorIndex(o->fill_color);
            if (b == *color) {
                const int32_t alt =
                    b == IsrDefs::COLOR_YELLOW ? IsrDefs::COLOR_CYAN : IsrDefs::COLOR_YELLOW;
                *color = alt == f ? IsrDefs::COLOR_MAGENTA : alt;
            }
        }
    }
    return IsrDefs::OK_STATUS;
}

// ---- AnnotPageData: marks ----------------------------------------------------------

namespace {

// With right and bottom both 0, left is a text object number and top a word number, not
// coordinates. So 0, 0, 0, 0 means the first word of the first text object, while a negative left
// or top makes it a rectangle again.
bool word_form(long left, long top, long right, long bottom) {
    return right == 0 && bottom == 0 && left >= 0 && top >= 0;
}

// Tested on the long values, before they are narrowed to int32_t.
bool fits(long v) {
    return v >= -ak::kMaxCoordinate && v <= ak::kMaxCoordinate;
}

// The grown rectangle of a hit in the image; false for an inverted one.
bool grown(long left, long top, long right, long bottom, int32_t out[4]) {
    if (!fits(left) || !fits(top) || !fits(right) || !fits(bottom) || right < left || bottom < top)
        return false;
    // The margin is a quarter of the hit's height, at least 1: 10, 20, 60, 40 has height 20 and
    // grows by 5 to 5, 15, 65, 45, while a hit 3 high grows by 1.
    long m = (bottom - top) / 4;
    if (m == 0)
        m = 1;
    out[0] = int32_t(left - m);
    out[1] = int32_t(top - m);
    out[2] = int32_t(right + m);
    out[3] = int32_t(bottom + m);
    return true;
}

} // namespace

IsrDefs::ISTAT AnnotPageData::Mark(long left, long top, long right, long bottom, long flags) {
    return orvl::osglue::guarded([&] { return mark(left, top, right, bottom, flags); },
                                 [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Bit 0x10 adds a mark, 0x20 drops them all, and neither removes one; the low four bits are the
// colour index for adding. Blocked changes answer OK without doing anything.
IsrDefs::ISTAT AnnotPageData::mark(long left, long top, long right, long bottom, long flags) {
    if (AnnotLayerRegistry::Blocked())
        return IsrDefs::OK_STATUS;
    const bool add = flags & 0x10, all = flags & 0x20;
    if (add && all)
        return IsrDefs::PARAMETER_ERROR;
    if (all)
        return Clear();
    // The marking layer is made by the first add and copies the primary's geometry at that moment.
    // Removing before any add is a CALL_ERROR.
    if (!mark_) {
        if (!primary_ || !add)
            return IsrDefs::CALL_ERROR;
        mark_ = std::make_unique<AnnotMarkLayer>(*primary_);
    }
    if (!add)
        return Clear(left, top, right, bottom);
    int32_t color = int32_t(flags & 0xF);
    int32_t r[4];
    if (word_form(left, top, right, bottom)) {
        if (!primary_)
            return IsrDefs::CALL_ERROR;
        // word_form has already excluded negative numbers, so the upper bound is enough to make
        // the casts exact.
        if (left > INT32_MAX || top > INT32_MAX)
            return IsrDefs::PARAMETER_ERROR;
        IsrDefs::ISTAT st = FindWordRect(*primary_, int32_t(left), int32_t(top), &color, r);
        if (st != IsrDefs::OK_STATUS)
            return st;
    } else if (!grown(left, top, right, bottom, r)) {
        return IsrDefs::PARAMETER_ERROR;
    }
    // The cast relies on mark_ holding an AnnotMarkLayer, as created above.
    return static_cast<AnnotMarkLayer&>(*mark_).AddMark(r[0], r[1], r[2], r[3], color);
}

// Repeats the computation of mark, then looks for that exact rectangle. If the text, its font or
// the page scale changed since the word was marked, the numbers differ and the answer is
// PARAMETER_ERROR.
IsrDefs::ISTAT AnnotPageData::Clear(long left, long top, long right, long bottom) {
    if (AnnotLayerRegistry::Blocked())
        return IsrDefs::OK_STATUS;
    if (!mark_)
        return IsrDefs::CALL_ERROR;
    int32_t r[4];
    if (word_form(left, top, right, bottom)) {
        if (!primary_)
            return IsrDefs::CALL_ERROR;
        if (left > INT32_MAX || top > INT32_MAX)
            return IsrDefs::PARAMETER_ERROR;
        IsrDefs::ISTAT st = FindWordRect(*primary_, int32_t(left), int32_t(top), nullptr, r);
        if (st != IsrDefs::OK_STATUS)
            return st;
    } else if (!grown(left, top, right, bottom, r)) {
        return IsrDefs::PARAMETER_ERROR;
    }
    return static_cast<AnnotMarkLayer&>(*mark_).RemoveMark(r[0], r[1], r[2], r[3]);
}

IsrDefs::ISTAT AnnotPageData::Clear() {
    if (AnnotLayerRegistry::Blocked())
        return IsrDefs::OK_STATUS;
    if (mark_) {
        // The window is known through the layer, so the repaint is requested before the layer
        // goes. update() merely schedules it, and by the time it runs the marks are no longer
        // there.
        if (QWidget* w = mark_->ViewWindow())
            w->update();
        mark_.reset();
    }
    return IsrDefs::OK_STATUS;
}
