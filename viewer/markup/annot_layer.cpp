// The annotation layers: construction and loading, view binding, drawing,
// geometry, change detection, saving, and the editing layer's activation and
// usage modes.
#include "markup/annot_layer.h"

#include "annotkit/view.h"
#include "folio/folio_access.h"
#include "markup/annot_tools.h"
#include "markupread/annot_storage.h"
#include "osglue/boundary.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPoint>
#include <QThread>
#include <cmath>

namespace ak = orvl::annotkit;
namespace mr = orvl::markupread;

namespace {

// Fractions are dropped, not rounded: 1001 pixels at zoom 0.5 give 500.5 and so 500. The cap is
// applied while the value is still a double, so a huge product is cut down before the cast to
// int32_t.
int32_t shown(long size, double zoom) {
    return int32_t(std::min(std::trunc(double(size) * zoom), double(ak::kMaxCoordinate)));
}

// A zoom the engine can show: finite, positive, and the shown page within
// the engine's coordinates.
bool zoom_fits(double zoom, long width, long height) {
    // isfinite turns away NaN and the infinities before the size test. A zoom of 0, the default in
    // AnnotGeometry, fails as well, and the constructor then falls back to 1.0.
    return std::isfinite(zoom) && zoom > 0 &&
           double(std::max(width, height)) * zoom <= double(ak::kMaxCoordinate);
}

} // namespace

// ---- AnnotLayer ----------------------------------------------------------------

AnnotLayer::AnnotLayer(const AnnotSource& source, const AnnotGeometry& g, uint16_t edit)
    : edit_(edit), resolution_(g.resolution), width_(std::max(0L, g.width)),
      height_(std::max(0L, g.height)), zoom_(zoom_fits(g.zoom, g.width, g.height) ? g.zoom : 1.0),
      scale_x_(g.scale_x), scale_y_(g.scale_y) {
    // A page that cannot be loaded stays empty: the layer always has one.
    if (source.document)
        load_status_ = mr::LoadAnnotations(*source.document, source.page, page_, last_);
    else if (source.path)
        load_status_ = mr::LoadAnnotations(source.path, source.page, page_, last_);
    // Objects stored for another image size are brought to this one.
    if (page_.width > 0 && page_.height > 0 && width_ > 0 && height_ > 0 &&
        (long(page_.width) != width_ || long(page_.height) != height_))
        page_.ScaleObjects(double(width_) / page_.width, double(height_) / page_.height);
    // The loaded page size is overwritten here, so the scaling above has to come first: it needs
    // the stored size for its factors. Objects stored for a width of 1000 and opened on an image
    // 2000 wide are scaled by 2.0, and then the page takes the width 2000.
    page_.width = uint32_t(std::min<long>(width_, ak::kMaxCoordinate));
    page_.height = uint32_t(std::min<long>(height_, ak::kMaxCoordinate));
    page_.shown_width = shown(page_.width, zoom_);
    page_.shown_height = shown(page_.height, zoom_);
    page_.dpi = resolution_;
    undo_ = std::make_unique<AnnotUndoQueue>(page_, *this);
    // A virtual call in a constructor reaches this class's own version, even when an editing layer
    // is being built; the override runs later, from AttachView. It also overwrites last_, so the
    // outcome of loading has to be read from load_status_.
    ApplyDefaults();
}

AnnotLayer::~AnnotLayer() {
    // The view was built on page_, so it goes first; the undo queue is then reset while the page
    // and the layer it refers to still exist.
    view_.reset();
    if (undo_)
        undo_->Reset();
}

void AnnotLayer::check_ui_thread() const {
    // Without an application object there is no user-interface thread to compare with, and the
    // check passes. Q_ASSERT_X does nothing in builds with QT_NO_DEBUG.
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "AnnotLayer", "views and tools belong to the user-interface thread");
}

void AnnotLayer::ApplyDefaults() {
    // Starting from the page's present defaults keeps the fields that are not set below.
    ak::Object d = page_.Defaults();
    d.line_style = orvl::markup::ToolkitLineStyle(AnnotDefs::LINE_SOLID);
    d.thickness = 1;
    d.line_color = orvl::markup::ColorValue(IsrDefs::COLOR_RED);
    d.fill_color = orvl::markup::ColorValue(IsrDefs::COLOR_YELLOW);
    d.arrow_style = 1;
    d.arrow_size = 20;
    last_ = page_.SetDefaults(d);
}

// An edit value other than 1 counts as 0. The view is created on the first call and reused after
// that, so binding again changes the window or the edit flag but keeps the view object. The result
// stays in last_, which SetActiveMode reads right after the call.
void AnnotLayer::bind(int edit) {
    check_ui_thread();
    edit_ = uint16_t(edit == 1 ? 1 : 0);
    if (!view_)
        view_ = std::make_unique<ak::PageView>(page_);
    view_->SetTarget(data_);
    last_ = view_->Bind(window_, edit_);
}

// A null window or image leaves the present attachment as it is, and repeating a call with the
// same pair rebinds nothing. The image is kept as a plain pointer: the caller owns it and must
// keep it alive while the layer is attached.
void AnnotLayer::attach(QWidget* window, const QImage* data) {
    if (!window || !data)
        return;
    check_ui_thread();
    if (window != window_) {
        window_ = window;
        undo_->SetWindow(window);
        bind(edit_);
    }
    if (data != data_) {
        data_ = data;
        if (view_)
            view_->SetTarget(data_);
    }
    // The baseline is taken on the first attachment alone. Taking it again for a new window would
    // make edits done in between look unchanged.
    if (state_ == 0) {
        first_zoom_ = zoom_;
        take_snapshot();
        state_ = 1;
    }
}

IsrDefs::ISTAT AnnotLayer::Refresh(QPainter* painter) {
    if (!painter) {
        if (window_) {
            check_ui_thread();
            window_->update();
        }
        return IsrDefs::OK_STATUS;
    }
    last_ = ak::DrawPage(page_, *painter, nullptr, false);
    return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::RegisterAppOper() {
    undo_->PushMark();
    return IsrDefs::OK_STATUS;
}

// Fills the list in the order the engine enumerates, and the comparison in IsModified depends on
// that order too. It takes no lock itself: both callers already hold snapshot_lock_, which is not
// recursive, so locking here would deadlock.
bool AnnotLayer::snapshot(std::vector<AnnotObjectSnapshot>& out) const {
    out.clear();
    // No snapshot is an answer of its own: the callers take the page as changed.
    const bool taken = orvl::osglue::guarded(
        [&] {
            int32_t rc = page_.Enumerate([&](ak::ObjectId id, uint16_t type) {
                AnnotObjectSnapshot s;
                s.object = id;
                s.type = type;
                // An attribute the object does not carry (or cannot give) is 0.
                if (page_.GetSize(id, &s.width, &s.height) != ak::kOk)
                    s.width = s.height = 0;
                if (page_.GetPosition(id, &s.x, &s.y) != ak::kOk)
                    s.x = s.y = 0;
                if (page_.GetLineStyle(id, &s.line_style) != ak::kOk)
                    s.line_style = 0;
                if (page_.GetThickness(id, &s.thickness) != ak::kOk)
                    s.thickness = 0;
                if (page_.GetFillColor(id, &s.fill_color) != ak::kOk)
                    s.fill_color = 0;
                if (page_.GetLineColor(id, &s.line_color) != ak::kOk)
                    s.line_color = 0;
                out.push_back(s);
                return true;
            });
            // An empty page is a valid snapshot with no entries, not a failure.
            return rc == ak::kOk || rc == ak::kNoObjects;
        },
        [] { return false; });
    // An enumeration that broke off may have left some objects in the list; a partial list must
    // not pass for the page.
    if (!taken)
        out.clear();
    return taken;
}

// After a failure the baseline is empty, so a page on which objects are found later compares as
// changed.
void AnnotLayer::take_snapshot() {
    std::lock_guard<std::mutex> hold(snapshot_lock_);
    if (!snapshot(snapshot_))
        snapshot_.clear();
}

// Makes the present objects the new baseline and takes state 2 back to 1, so that comparing starts
// again. The Save methods call it after a successful write.
void AnnotLayer::saved() {
    take_snapshot();
    state_ = 1;
}

// State 0 has no baseline yet and counts as unchanged; state 2 answers without comparing. In state
// 1 the objects are read again and compared: moving one from x 10 to 15 gives CHANGED, and moving
// it back to 10 gives UNCHANGED.
int32_t AnnotLayer::IsModified() {
    if (state_ == 0)
        return AnnotDefs::UNCHANGED;
    if (state_ == 2)
        return AnnotDefs::CHANGED;
    std::lock_guard<std::mutex> hold(snapshot_lock_);
    std::vector<AnnotObjectSnapshot> now;
    if (!snapshot(now))
        return AnnotDefs::CHANGED; // what cannot be compared is saved
    return now == snapshot_ ? AnnotDefs::UNCHANGED : AnnotDefs::CHANGED;
}

int32_t AnnotLayer::ObjectCount() const {
    return int32_t(page_.Count());
}

// The modified test has to run before the shown size changes, because it must compare at the old
// zoom. If the page was already changed, the old baseline stays, so the edit is still noticed. A
// zoom that does not fit is refused with nothing altered.
IsrDefs::ISTAT AnnotLayer::SetZoom(double zoom) {
    if (!zoom_fits(zoom, width_, height_))
        return IsrDefs::PARAMETER_ERROR;
    // Zooming alone is no change: an unchanged page is compared afresh.
    bool unchanged = state_ == 1 && IsModified() == AnnotDefs::UNCHANGED;
    zoom_ = zoom;
    page_.shown_width = shown(page_.width, zoom_);
    page_.shown_height = shown(page_.height, zoom_);
    if (unchanged)
        take_snapshot();
    return Refresh(nullptr);
}

// The page needs its own copy of the offset because painting reads it there, as the hidden mode of
// the editing layer does for its image rectangle.
IsrDefs::ISTAT AnnotLayer::SetImageOffset(int32_t x, int32_t y) {
    offset_x_ = page_.offset_x = x;
    offset_y_ = page_.offset_y = y;
    return Refresh(nullptr);
}

// Sets sizes alone: the objects keep their coordinates and no repaint is asked for, so a caller
// that resizes the image has to call ScaleObjects and Refresh itself. Negative sizes become 0, and
// the current zoom is kept.
void AnnotLayer::SetImageSize(int32_t width, int32_t height) {
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    page_.width = uint32_t(width_);
    page_.height = uint32_t(height_);
    page_.shown_width = shown(page_.width, zoom_);
    page_.shown_height = shown(page_.height, zoom_);
}

// A resolution of 0 keeps the present one. The engine's result is left in last_ as there is no
// return value.
void AnnotLayer::ScaleObjects(double fx, double fy, uint16_t resolution) {
    last_ = page_.ScaleObjects(fx, fy);
    if (resolution)
        page_.dpi = resolution_ = resolution;
}

IsrDefs::ISTAT AnnotLayer::UndoOne(int* host_must_undo) {
    IsrDefs::ISTAT st = undo_->UndoOne(host_must_undo);
    if (window_)
        Refresh(nullptr);
    return st;
}

void AnnotLayer::ResetUndo() {
    undo_->Reset();
}

IsrDefs::ISTAT AnnotLayer::RemoveAll() {
    // The ids are gathered first so that nothing is deleted while the engine is still enumerating.
    // One failure does not stop the loop: if the second of three deletions fails, the first and
    // third objects are still deleted and the result is INTERNAL_ERROR, although last_ then holds
    // the third result.
    std::vector<ak::ObjectId> ids;
    page_.Enumerate([&](ak::ObjectId id, uint16_t) {
        ids.push_back(id);
        return true;
    });
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    for (ak::ObjectId id : ids)
        if ((last_ = page_.Delete(id)) < 0)
            st = IsrDefs::INTERNAL_ERROR;
    Refresh(nullptr);
    return st;
}

IsrDefs::ISTAT AnnotLayer::RemoveSelected() {
    last_ = page_.DeleteSelected();
    // Having nothing selected counts as success.
    if (last_ < 0 && last_ != ak::kNoSelection)
        return IsrDefs::INTERNAL_ERROR;
    if (window_) {
        // A move without coordinates lets the window set its cursor afresh.
        QCoreApplication::postEvent(window_,
                                    new QMouseEvent(QEvent::MouseMove, QPointF(), QPointF(),
                                                    Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        Refresh(nullptr);
    }
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotLayer::Save(FolioAccess& document, long page) {
    // The write goes through save_original so that colours replaced by a burn are put back for it,
    // and the file gets the original ones.
    IsrDefs::ISTAT st =
        save_original([&] { return mr::SaveAnnotations(page_, document, page, last_); });
    if (st == IsrDefs::OK_STATUS)
        saved();
    return st;
}

// The kind of path decides the route. An annotation file ignores the page number, while a compound
// document needs one of 0 or more and is opened here for the length of the save.
IsrDefs::ISTAT AnnotLayer::Save(const char* path, long page) {
    switch (mr::ClassifyAnnotPath(path)) {
    case mr::AnnotPathKind::AnnotationFile: {
        IsrDefs::ISTAT st =
            save_original([&] { return mr::SaveAnnotationFile(page_, path, last_); });
        if (st == IsrDefs::OK_STATUS)
            saved();
        return st;
    }
    case mr::AnnotPathKind::CompoundDocument: {
        if (page < 0)
            return IsrDefs::PARAMETER_ERROR;
        FolioAccess document;
        if (document.Open(path, FolioDefs::ACCESS_READ_WRITE_CREATE, 0) != IsrDefs::OK_STATUS) {
            document.Close();
            return IsrDefs::FILE_OPEN_ERROR;
        }
        IsrDefs::ISTAT st = Save(document, page);
        // The first error wins: a failed close is reported if the save itself succeeded, and
        // otherwise the save's own status is returned.
        if (document.Close() != IsrDefs::OK_STATUS && st == IsrDefs::OK_STATUS)
            st = IsrDefs::FILE_CLOSE_ERROR;
        return st;
    }
    case mr::AnnotPathKind::Unknown:
        break;
    }
    return IsrDefs::PARAMETER_ERROR;
}

// ---- AnnotEditLayer ------------------------------------------------------------

AnnotEditLayer::AnnotEditLayer(QWidget* window, const QImage* data, const AnnotSource& source,
                               const AnnotGeometry& geometry)
    : AnnotLayer(source, geometry,
                 AnnotLayerRegistry::UsageMode() == AnnotDefs::MODE_EDITING ? 1 : 0) {
    // From here until the destructor removes it, walks over the registry reach this layer. Its
    // activity is still 0, so Active() passes over it.
    AnnotLayerRegistry::Add(this);
    if (window && data)
        AttachView(window, data);
}

AnnotEditLayer::~AnnotEditLayer() {
    if (view_ && view_->PaletteVisible())
        view_->ShowPalette(false, QPoint());
    // Editing is switched off in the window while the view still exists; the base destructor
    // deletes the view afterwards. window_ is a QPointer and reads as null if the widget was
    // destroyed first.
    if (view_ && window_)
        view_->Bind(window_, 0);
    AnnotLayerRegistry::Remove(this);
}

void AnnotEditLayer::AttachView(QWidget* window, const QImage* data) {
    attach(window, data);
    if (!HasView())
        return;
    if (AnnotLayerRegistry::UsageMode() == AnnotDefs::MODE_EDITING) {
        bind(1);
        ShowToolbox();
    }
    // This is the first point at which the editing layer's own defaults can take effect, since the
    // base constructor could run just the base version.
    ApplyDefaults();
}

IsrDefs::ISTAT AnnotEditLayer::Refresh(QPainter* painter) {
    if (!painter)
        return AnnotLayer::Refresh(nullptr);
    // This return comes before the burn clean-up below, so painting in hidden mode leaves a
    // pending burn pending.
    if (AnnotLayerRegistry::UsageMode() == AnnotDefs::MODE_HIDDEN) {
        // Annotations hidden: the page image alone.
        if (data_ && !data_->isNull() && page_.shown_width > 0 && page_.shown_height > 0)
            painter->drawImage(
                QRectF(page_.offset_x, page_.offset_y, page_.shown_width, page_.shown_height),
                *data_);
        return IsrDefs::OK_STATUS;
    }
    // The stamp has to be in the page before the drawing below, or it would be missing from this
    // paint.
    if (placement_ && owns_editing_)
        place_stamp();
    last_ = view_ ? view_->Draw(*painter) : ak::DrawPage(page_, *painter, data_, false);
    if (pending_burn_) {
        // A partial burn is over: everything shows again, nothing selected.
        pending_burn_ = false;
        // This follows the drawing on purpose: the paint just made still leaves out the hidden
        // objects, and they return with the next one. The host's mark is pushed last, so it is not
        // yet in the queue when UpdateLast works on it.
        page_.ShowHidden();
        page_.DeselectAll();
        undo_->UpdateLast();
        if (deferred_host_oper_) {
            deferred_host_oper_ = false;
            undo_->PushMark();
        }
    }
    return last_ < 0 ? IsrDefs::INTERNAL_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotEditLayer::RegisterAppOper() {
    // While a burn waits for its paint, the mark is put off and Refresh pushes it. The request is
    // a single flag, so two calls before that paint lead to one mark.
    if (pending_burn_) {
        deferred_host_oper_ = true;
        return IsrDefs::OK_STATUS;
    }
    return AnnotLayer::RegisterAppOper();
}

// Moves activity_ between its three values. Flag 0 takes an active layer from 2 to 1, and Active()
// still finds it. Any other flag first takes the current layer down to 0, then raises this one to
// 2 and gives it editing.
IsrDefs::ISTAT AnnotEditLayer::SetActiveMode(int flag) {
    const int32_t mode = AnnotLayerRegistry::UsageMode();
    if (flag == 0) {
        if (activity_ == 2) {
            activity_ = 1;
            if (mode == AnnotDefs::MODE_EDITING && HasView())
                SaveToolboxPosition();
        }
        return IsrDefs::OK_STATUS;
    }
    if (activity_ == 2)
        return IsrDefs::OK_STATUS;
    AnnotEditLayer* active = AnnotLayerRegistry::Active();
    if (active && active != this) {
        active->activity_ = 0;
        if (active->HasView() && mode == AnnotDefs::MODE_EDITING) {
            // The position is saved before ShowToolbox runs, because the former layer, now at
            // activity 0, is no longer entitled to the palette and has it hidden.
            active->SaveToolboxPosition();
            int32_t rc = active->page_.DeselectAll();
            if (rc < 0 && rc != ak::kNoSelection)
                return IsrDefs::INTERNAL_ERROR;
            active->ShowToolbox();
        }
        // Two layers in one window must not both edit, so the former one is bound again without
        // editing. A layer in another window keeps owns_editing_, and ApplyUsageMode can turn its
        // editing on again.
        if (active->window_ && active->window_ == window_) {
            active->bind(0);
            active->owns_editing_ = false;
        }
    }
    activity_ = 2;
    owns_editing_ = true;
    if (HasView() && (mode == AnnotDefs::MODE_SHOWN || mode == AnnotDefs::MODE_EDITING)) {
        bind(mode == AnnotDefs::MODE_EDITING ? 1 : 0);
        if (last_ < 0)
            return IsrDefs::INTERNAL_ERROR;
    }
    if (mode == AnnotDefs::MODE_EDITING) {
        ShowToolbox();
        // The tool armed on the page before goes on here.
        if (orvl::markup::ToolSettings().armed != AnnotDefs::OBJ_NONE && HasView())
            StartObject(orvl::markup::ToolSettings().armed);
    }
    Refresh(nullptr);
    return IsrDefs::OK_STATUS;
}

// The registry has already stored the new mode when this runs, so ShowToolbox and Refresh see the
// new one; the old mode has to be passed in to tell that editing is being left. Editing is given
// just to layers that own it.
void AnnotEditLayer::ApplyUsageMode(int32_t old_mode, int32_t mode) {
    edit_ = uint16_t(mode == AnnotDefs::MODE_EDITING && owns_editing_ ? 1 : 0);
    if (HasView()) {
        if (old_mode == AnnotDefs::MODE_EDITING && activity_ != 0)
            SaveToolboxPosition();
        bind(edit_);
        ShowToolbox();
        Refresh(nullptr);
    }
}

// ---- AnnotLayerRegistry --------------------------------------------------------

std::atomic<int32_t> AnnotLayerRegistry::mode_{AnnotDefs::MODE_SHOWN};
std::atomic<bool> AnnotLayerRegistry::blocked_{false};

// Recursive because SetUsageMode holds it while it calls into the layers, and code reached from
// there may ask the registry again on the same thread. As a local static it is built on first use,
// so start-up order does not matter.
std::recursive_mutex& AnnotLayerRegistry::lock() {
    static std::recursive_mutex m;
    return m;
}

// The pointers do not own the layers. Hold lock() for as long as the returned reference is used.
std::vector<AnnotEditLayer*>& AnnotLayerRegistry::list() {
    static std::vector<AnnotEditLayer*> layers;
    return layers;
}

void AnnotLayerRegistry::Add(AnnotEditLayer* layer) {
    std::lock_guard<std::recursive_mutex> hold(lock());
    list().push_back(layer);
}

void AnnotLayerRegistry::Remove(AnnotEditLayer* layer) {
    std::lock_guard<std::recursive_mutex> hold(lock());
    std::erase(list(), layer);
}

AnnotEditLayer* AnnotLayerRegistry::Active() {
    std::lock_guard<std::recursive_mutex> hold(lock());
    // Activity 1 counts as well as 2, so a layer that was deactivated but not replaced is still
    // returned.
    for (AnnotEditLayer* l : list())
        if (l->Activity() != 0)
            return l;
    return nullptr;
}

std::vector<AnnotEditLayer*> AnnotLayerRegistry::Layers() {
    std::lock_guard<std::recursive_mutex> hold(lock());
    // The caller gets a copy and can walk it without the lock while layers come and go in the list
    // itself; the pointers in it are still not owned.
    return list();
}

void AnnotLayerRegistry::SetUsageMode(int32_t mode) {
    std::lock_guard<std::recursive_mutex> hold(lock());
    const int32_t old = mode_.load();
    // Toggling does not remember editing: from MODE_EDITING it goes to hidden, and the next toggle
    // goes to shown.
    if (mode == AnnotDefs::MODE_TOGGLE)
        mode = old == AnnotDefs::MODE_HIDDEN ? AnnotDefs::MODE_SHOWN : AnnotDefs::MODE_HIDDEN;
    if (mode == old)
        return;
    mode_.store(mode);
    // This walks the list itself, not a copy. ApplyUsageMode must therefore not create or destroy
    // editing layers: the recursive lock would let the same thread through, and the change would
    // invalidate the loop's iterators.
    for (AnnotEditLayer* l : list())
        l->ApplyUsageMode(old, mode);
    // Between hidden and shown every view is painted again.
    if ((old == AnnotDefs::MODE_HIDDEN) != (mode == AnnotDefs::MODE_HIDDEN))
        for (AnnotEditLayer* l : list())
            if (QWidget* w = l->ViewWindow())
                w->update();
}
