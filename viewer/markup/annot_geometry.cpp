// Geometry of the annotation layers as the page image changes (scale,
// rotate, mirror, crop), burn-in into page images and printing, with the
// AnnotPageData calls that apply them to the primary and marking layers.
#include "markup/annot_layer.h"
#include "markup/annot_page_data.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace ak = orvl::annotkit;

namespace {

// The flag is shared by the whole process. While it is set, the AnnotPageData methods that ask for
// it answer OK_STATUS and change nothing.
bool blocked() {
    return AnnotLayerRegistry::Blocked();
}

// While it lives, the page is shown at its image size without offset, so
// that view pixels are image pixels.
class ImageScale {
public:
    // Remembers the shown size and offset for the destructor to put back. The page must already
    // have its final image size, because the shown size is copied from it once.
    explicit ImageScale(ak::Page& page)
        : page_(page), w_(page.shown_width), h_(page.shown_height), x_(page.offset_x),
          y_(page.offset_y) {
        page.shown_width = int32_t(page.width);
        page.shown_height = int32_t(page.height);
        page.offset_x = page.offset_y = 0;
    }
    ~ImageScale() {
        page_.shown_width = w_;
        page_.shown_height = h_;
        page_.offset_x = x_;
        page_.offset_y = y_;
    }
    void Keep() { // the image size changed: the shown size follows the zoom
        w_ = int32_t(std::trunc(page_.width * zoom()));
        h_ = int32_t(std::trunc(page_.height * zoom()));
    }
    double zoom() const { return zoom_; }
    void SetZoom(double z) { zoom_ = z; }

private:
    ak::Page& page_;
    int32_t w_, h_, x_, y_;
    double zoom_ = 1.0;
};

// A quarter-turn angle (0, 90, 180 or 270) of any finite angle.
int32_t quarter_turn(double degrees) {
    // fmod keeps the sign of its argument, so a negative angle is brought into range by one full
    // turn: -90 becomes 270.
    double a = std::fmod(degrees, 360.0);
    if (a < 0)
        a += 360.0;
    if (a == 0 || a == 90 || a == 180 || a == 270)
        return int32_t(a);
    // Rounds to the nearest quarter by counting 45-degree sectors: 100 lies in sector 2 and gives
    // 90, 45 lies in sector 1 and also gives 90. From 315 up the result is four quarters, a full
    // turn, which counts as 0.
    const int32_t q = int32_t(a / 45);
    const int32_t quarters = (q + 1) / 2;
    return quarters == 4 ? 0 : quarters * 90;
}

// The largest union-to-crop ratio below which an object of a type is kept.
double keep_limit(uint16_t type) {
    switch (type) {
    case 1:
    case 3:
        return 3.0;
    case 2:
    case 4:
    case 5:
    case 6:
        return 2.5;
    case 7:
    case 9:
    case 12:
        return 1.5;
    default:
        return INFINITY; // 8, 10, 11: always
    }
}

bool good_factor(double f) {
    // The comparison alone refuses zero, negative values and NaN; isfinite is needed to refuse
    // infinity.
    return std::isfinite(f) && f > 0;
}

} // namespace

// ---- Layer geometry --------------------------------------------------------------

IsrDefs::ISTAT AnnotLayer::Scale(double sx, double sy, uint16_t resolution) {
    if (!good_factor(sx) || !good_factor(sy))
        return IsrDefs::PARAMETER_ERROR;
    // The new size is checked before any object is touched, so a refused scale leaves the layer as
    // it was.
    const double nw = std::round(width_ * sx), nh = std::round(height_ * sy);
    if (nw > ak::kMaxCoordinate || nh > ak::kMaxCoordinate)
        return IsrDefs::PARAMETER_ERROR;
    last_ = page_.ScaleObjects(sx, sy);
    if (last_ < 0)
        return IsrDefs::INTERNAL_ERROR;
    // Font heights and solid line widths are image pixels: they scale with
    // the image, which at the new resolution keeps their size in points.
    std::vector<ak::ObjectId> ids;
    // The ids are gathered first, so that the loop below does not change objects while the page
    // enumerates them.
    page_.Enumerate([&](ak::ObjectId id, uint16_t) {
        ids.push_back(id);
        return true;
    });
    for (ak::ObjectId id : ids) {
        ak::Font f;
        if (page_.GetFont(id, &f) == ak::kOk) {
            // The magnitude is rounded and the sign kept: -13 at a factor of 1.5 becomes -20. A
            // height that shrinks to 0 is set to -1. Only the horizontal factor counts.
            const double h = std::floor(std::abs(f.height) * sx + 0.5);
            f.height = int32_t(f.height < 0 ? -h : h);
            if (f.height == 0)
                f.height = -1;
            page_.SetFont(id, f);
        }
        // Only style 0, the solid line, changes its width. The clamp keeps a thin line visible:
        // width 1 at a factor of 0.25 rounds to 0 and is raised to 1.
        int32_t t = 0;
        uint16_t style = 0;
        if (page_.GetLineStyle(id, &style) == ak::kOk && style == 0 &&
            page_.GetThickness(id, &t) == ak::kOk && t > 0)
            page_.SetThickness(id, std::clamp(int32_t(std::lround(t * sx)), 1, ak::kMaxThickness));
    }
    SetImageSize(int32_t(nw), int32_t(nh));
    // A resolution of 0 means that the layer keeps the one it has.
    if (resolution)
        page_.dpi = resolution_ = resolution;
    Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::Rotate(double degrees, long new_width, long new_height) {
    if (!std::isfinite(degrees) || new_width < 0 || new_height < 0 ||
        new_width > ak::kMaxCoordinate || new_height > ak::kMaxCoordinate)
        return IsrDefs::PARAMETER_ERROR;
    const int32_t angle = quarter_turn(degrees);
    // Recorded while width_ and height_ still hold the size before the turn, which is what undoing
    // has to restore.
    undo_->RecordOperation(AnnotUndoQueue::OPER_LAYER,
                           AnnotReverseAction::RestorePageSize(int32_t(width_), int32_t(height_)));
    // If either size is 0, both are derived from the present size: a quarter turn makes 800 x 600
    // into 600 x 800, a half turn keeps it.
    if (new_width == 0 || new_height == 0) {
        const bool swap = angle == 90 || angle == 270;
        new_width = swap ? height_ : width_;
        new_height = swap ? width_ : height_;
    }
    // The engine turns clockwise, as the image does; texts stay upright
    // (an object's box turns, its text is drawn level).
    if (angle != 0) {
        last_ = page_.Rotate(angle);
        if (last_ < 0)
            return IsrDefs::INTERNAL_ERROR;
    }
    // Also done for an angle of 0, since the caller may have given a new size without a turn.
    SetImageSize(int32_t(new_width), int32_t(new_height));
    Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::Flip(int32_t type) {
    undo_->RecordOperation(AnnotUndoQueue::OPER_LAYER, nullptr);
    // Each type other than FLIP_HORIZONTAL mirrors vertically.
    last_ = type != AnnotDefs::FLIP_HORIZONTAL ? page_.MirrorVertical() : page_.MirrorHorizontal();
    Refresh(nullptr);
    return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // A copy of each object's box with its edges in order, since an object may be stored with left
    // greater than right. The copies let the loop below destroy and move objects freely, and 64
    // bits keep the differences from overflowing.
    struct Noted {
        ak::ObjectId id;
        uint16_t type;
        int64_t l, t, r, b;
    };
    std::vector<Noted> noted;
    page_.Visit([&](ak::ObjectId id, const ak::Object& o) {
        noted.push_back({id, o.type, std::min(o.left, o.right), std::min(o.top, o.bottom),
                         std::max(o.left, o.right), std::max(o.top, o.bottom)});
        return true;
    });
    SetImageSize(right - left, bottom - top);
    {
        // Lives only in this block: its destructor writes the old shown size back, so the size for
        // the current zoom has to be set after the block ends.
        ImageScale identity(page_);
        const double cw = right - left, ch = bottom - top;
        for (const Noted& n : noted) {
            const int64_t il = std::max<int64_t>(n.l, left), it = std::max<int64_t>(n.t, top);
            const int64_t ir = std::min<int64_t>(n.r, right), ib = std::min<int64_t>(n.b, bottom);
            bool keep = il < ir && it < ib;
            if (keep) {
                // Measures how far the object reaches beyond the crop. With a crop from 100 to
                // 300, an object from 50 to 250 has a union of 250 over 200, a ratio of 1.25, and
                // stays; one from 50 to 700 reaches 3.25, beyond each finite limit. A ratio of 1.0
                // means that the object lies wholly inside.
                const double ur =
                    double(std::max<int64_t>(n.r, right) - std::min<int64_t>(n.l, left));
                const double ub =
                    double(std::max<int64_t>(n.b, bottom) - std::min<int64_t>(n.t, top));
                const double ratio = std::max(ur / cw, ub / ch);
                keep = ratio <= 1.0 || ratio < keep_limit(n.type);
            }
            if (!keep) {
                page_.Destroy(n.id);
                continue;
            }
            if (n.type == ak::kFilledRect) {
                // A highlighter is cut to what lies inside.
                page_.Move(n.id, int32_t(il - n.l), int32_t(it - n.t));
                // For a box from 50 to 250 and a crop from 100 to 300, the box was moved by 50 and
                // now gets the width 150. The move below then brings it to 0.
                page_.SetSize(n.id, int32_t(ir - il), int32_t(ib - it));
            }
            // Shifts the kept object so that the crop's top left corner becomes the page's origin.
            page_.Move(n.id, -left, -top);
        }
    }
    SetImageSize(right - left, bottom - top); // the shown size at the zoom
    // Earlier undo steps refer to objects and coordinates of the page before the crop, so none of
    // them may be replayed. The crop itself records no step.
    undo_->Reset();
    Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

// ---- Burn-in and printing ----------------------------------------------------------

void AnnotLayer::recolour_for_burn() {
    const uint32_t green = orvl::markup::ColorValue(IsrDefs::COLOR_GREEN);
    std::vector<std::pair<int32_t, uint32_t>> changed;
    page_.Visit([&](ak::ObjectId id, const ak::Object& o) {
        uint32_t c = 0;
        if (page_.GetLineColor(id, &c) != ak::kOk)
            return true;
        // A shade counts as the pure colour nearest to it: 0x00F0F0 is only 30 away from yellow
        // and is recoloured like it.
        const int32_t n = orvl::markup::NearestColorIndex(c);
        if (n == IsrDefs::COLOR_CYAN || n == IsrDefs::COLOR_MAGENTA || n == IsrDefs::COLOR_YELLOW)
            changed.emplace_back(id, c);
        (void)o;
        return true;
    });
    // Colours are set after the visit has ended, so the page is not changed while it is being
    // walked.
    for (const auto& [id, c] : changed)
        page_.SetLineColor(id, green);
    burn_colors_.insert(burn_colors_.end(), changed.begin(), changed.end());
    undo_->RecordOperation(AnnotUndoQueue::OPER_LAYER, AnnotReverseAction::RestoreColors(changed));
}

// Records one undo step in either case; without recolouring it carries an empty list, so a burn
// takes the same place in the queue.
IsrDefs::ISTAT AnnotLayer::PrepareBurn(int recolour, float /*vertical_scale*/) {
    if (recolour)
        recolour_for_burn();
    else
        undo_->RecordOperation(AnnotUndoQueue::OPER_LAYER, AnnotReverseAction::RestoreColors({}));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotEditLayer::PrepareBurn(int recolour, float vertical_scale) {
    // With a selection only the selection is burned: the others are hidden
    // until the next refresh.
    std::vector<ak::ObjectId> selected, others;
    page_.Enumerate([&](ak::ObjectId id, uint16_t) {
        (page_.IsSelected(id) ? selected : others).push_back(id);
        return true;
    });
    // Hiding works on the selection, so the two groups trade places: the others are selected,
    // hidden and deselected, then the user's selection returns. With nothing or everything
    // selected, nothing is hidden here.
    if (!selected.empty() && !others.empty()) {
        page_.DeselectAll();
        for (ak::ObjectId id : others)
            page_.Select(id, true);
        page_.HideSelected();
        page_.DeselectAll();
        for (ak::ObjectId id : selected)
            page_.Select(id, true);
        pending_burn_ = true;
    }
    return AnnotLayer::PrepareBurn(recolour, vertical_scale);
}

IsrDefs::ISTAT AnnotLayer::BurnInto(QImage* target, int recolour, float vertical_scale) {
    if (!target || target->isNull() || !std::isfinite(vertical_scale) || vertical_scale <= 0)
        return IsrDefs::PARAMETER_ERROR;
    const QImage::Format f = target->format();
    const bool mono = f == QImage::Format_Mono || f == QImage::Format_MonoLSB;
    if (!(mono || f == QImage::Format_Grayscale8 || f == QImage::Format_RGB888 ||
          f == QImage::Format_RGB32))
        return IsrDefs::PARAMETER_ERROR;
    // A virtual call, so each kind of layer can hide or recolour its objects first. It must
    // precede the copy below, which takes over the page in that state.
    IsrDefs::ISTAT st = PrepareBurn(recolour, vertical_scale);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (vertical_scale != 1.0f) {
        // The objects lie on a page of the scaled height for this burn only.
        ak::Page scaled = page_;
        scaled.ScaleObjects(1.0, vertical_scale);
        // Truncated, but at least 1: a height of 1000 at a scale of 0.5 becomes 500. Working on a
        // copy leaves the layer's own page at its size.
        scaled.height =
            uint32_t(std::max<long>(1, long(std::trunc(height_ * double(vertical_scale)))));
        last_ = ak::BurnImage(scaled, *target, recolour && mono);
    } else {
        last_ = ak::BurnImage(page_, *target, recolour && mono);
    }
    return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::PrintRect(QPainter& painter, long left, long top, long right,
                                     long bottom) {
    // A right or bottom edge of 0 or less stands for no rectangle, and the engine gets zeros.
    // Otherwise an empty or inverted rectangle is refused.
    if (right <= 0 || bottom <= 0)
        last_ = ak::PrintPage(page_, painter, 0, 0, 0, 0);
    else if (right <= left || bottom <= top)
        return IsrDefs::PARAMETER_ERROR;
    else
        last_ = ak::PrintPage(page_, painter, double(left), double(top), double(right - left),
                              double(bottom - top));
    return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::save_original(const std::function<IsrDefs::ISTAT()>& save) {
    // A burn's recolouring is for the burn only: the stored page keeps the
    // colours the user gave.
    std::vector<std::pair<int32_t, uint32_t>> now;
    // Swaps the colours from before the burn in and notes the present ones. An object that no
    // longer exists fails the colour query and is skipped.
    for (const auto& [id, c] : burn_colors_) {
        uint32_t cur = 0;
        if (page_.GetLineColor(id, &cur) == ak::kOk) {
            now.emplace_back(id, cur);
            page_.SetLineColor(id, c);
        }
    }
    // The status is held until the burn colours are back, so a failed save leaves the same page as
    // a successful one.
    IsrDefs::ISTAT st = save();
    for (const auto& [id, c] : now)
        page_.SetLineColor(id, c);
    return st;
}

// ---- AnnotPageData ---------------------------------------------------------------------

IsrDefs::ISTAT AnnotPageData::scale(double sx, double sy, uint16_t resolution, bool undoable) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!good_factor(sx) || !good_factor(sy))
        return IsrDefs::PARAMETER_ERROR;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    // Recorded before the scale, while Resolution() still gives the old value. The step holds the
    // inverse factors, 0.5 for a scale by 2, and a resolution of 0 when none was to change.
    if (undoable)
        primary_->UndoQueue().RecordOperation(
            AnnotUndoQueue::OPER_LAYER,
            AnnotReverseAction::ScaleBack(1.0 / sx, 1.0 / sy,
                                          resolution ? primary_->Resolution() : 0));
    IsrDefs::ISTAT st = primary_->Scale(sx, sy, resolution);
    // The marking layer follows only when the primary one succeeded. It gets the resolution 0 and
    // so keeps its own.
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->Scale(sx, sy, 0);
    return st;
}

IsrDefs::ISTAT AnnotPageData::scale_to(long w, long h, uint16_t resolution, bool undoable) {
    AnnotLayer* base = primary_ ? static_cast<AnnotLayer*>(primary_.get()) : mark_.get();
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!base)
        return IsrDefs::CALL_ERROR;
    if (base->ImageWidth() <= 0 || base->ImageHeight() <= 0)
        return IsrDefs::PARAMETER_ERROR;
    // The factors come from the present size: going from 800 to 1200 wide gives 1.5. scale()
    // checks them again and still needs a primary layer, even when the size was taken from the
    // marking layer.
    const double sx = double(w) / base->ImageWidth(), sy = double(h) / base->ImageHeight();
    if (!(sx > 0))
        return IsrDefs::PARAMETER_ERROR;
    return scale(sx, sy, resolution, undoable);
}

IsrDefs::ISTAT AnnotPageData::Scale(double sx, double sy, uint16_t resolution) {
    return scale(sx, sy, resolution, false);
}

IsrDefs::ISTAT AnnotPageData::ScaleUndoable(double sx, double sy, uint16_t resolution) {
    return scale(sx, sy, resolution, true);
}

IsrDefs::ISTAT AnnotPageData::Scale(long new_width, long new_height, uint16_t resolution) {
    return scale_to(new_width, new_height, resolution, false);
}

IsrDefs::ISTAT AnnotPageData::ScaleUndoable(long new_width, long new_height, uint16_t resolution) {
    return scale_to(new_width, new_height, resolution, true);
}

IsrDefs::ISTAT AnnotPageData::Rotate(double degrees, long new_width, long new_height) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // Checked here as well as in the layer, so that wrong arguments are reported as such even when
    // there is no primary layer.
    if (!std::isfinite(degrees) || new_width < 0 || new_height < 0 ||
        new_width > ak::kMaxCoordinate || new_height > ak::kMaxCoordinate)
        return IsrDefs::PARAMETER_ERROR;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    IsrDefs::ISTAT st = primary_->Rotate(degrees, new_width, new_height);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->Rotate(degrees, new_width, new_height);
    return st;
}

IsrDefs::ISTAT AnnotPageData::Flip(int32_t type) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    IsrDefs::ISTAT st = primary_->Flip(type);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->Flip(type);
    return st;
}

IsrDefs::ISTAT AnnotPageData::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // Either layer can supply the page size for the check below, so a page with a marking layer
    // alone can be cropped too.
    AnnotLayer* base = primary_ ? static_cast<AnnotLayer*>(primary_.get()) : mark_.get();
    if (!base)
        return IsrDefs::CALL_ERROR;
    // An empty or inverted rectangle, or one that misses the page, is refused.
    if (left >= right || top >= bottom || right <= 0 || bottom <= 0 || left >= base->ImageWidth() ||
        top >= base->ImageHeight())
        return IsrDefs::PARAMETER_ERROR;
    // While both layers are cropped, a call that comes back into the blocked methods returns at
    // once, so it cannot work on a page with only one layer done.
    AnnotLayerRegistry::SetBlocked(true);
    IsrDefs::ISTAT st = primary_ ? primary_->Crop(left, top, right, bottom) : IsrDefs::OK_STATUS;
    if (st == IsrDefs::OK_STATUS && mark_)
        mark_->Crop(left, top, right, bottom);
    AnnotLayerRegistry::SetBlocked(false);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::BurnInAnnotation(QImage* target, int recolour, float vertical_scale,
                                               int32_t ref_mode) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!target || !std::isfinite(vertical_scale) || vertical_scale <= 0)
        return IsrDefs::PARAMETER_ERROR;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    // The mode is tested bit by bit, so REF_BOTH, 3, burns both layers. The primary layer goes
    // first and the markings are drawn over it; an error stops before the second.
    if ((ref_mode & AnnotDefs::REF_PRIMARY) && primary_)
        st = primary_->BurnInto(target, recolour, vertical_scale);
    if (st == IsrDefs::OK_STATUS && (ref_mode & AnnotDefs::REF_MARKING) && mark_)
        st = mark_->BurnInto(target, recolour, vertical_scale);
    return st;
}

IsrDefs::ISTAT AnnotPageData::Print(QPainter* painter, int32_t ref_mode) {
    if (!painter || !painter->isActive())
        return IsrDefs::PARAMETER_ERROR;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    // The edges of -1 choose PrintRect's branch without a rectangle.
    if ((ref_mode & AnnotDefs::REF_PRIMARY) && primary_)
        st = primary_->PrintRect(*painter, 0, 0, -1, -1);
    if (st == IsrDefs::OK_STATUS && (ref_mode & AnnotDefs::REF_MARKING) && mark_)
        st = mark_->Print(*painter);
    return st;
}

IsrDefs::ISTAT AnnotPageData::Print(QPainter* painter, long left, long top, long right, long bottom,
                                    int32_t ref_mode) {
    if (!painter || !painter->isActive())
        return IsrDefs::PARAMETER_ERROR;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if ((ref_mode & AnnotDefs::REF_PRIMARY) && primary_)
        st = primary_->PrintRect(*painter, left, top, right, bottom);
    // Both layers get the same rectangle, so the markings keep their place relative to the primary
    // layer's objects.
    if (st == IsrDefs::OK_STATUS && (ref_mode & AnnotDefs::REF_MARKING) && mark_)
        st = mark_->PrintRect(*painter, left, top, right, bottom);
    return st;
}
