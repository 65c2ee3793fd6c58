// AnnotPageData: dispatch to the primary and marking layers, the block flag
// and the usage mode.
#include "markup/annot_page_data.h"

#include "annotkit/view.h"
#include "markup/annot_form_layer.h"
#include "markup/annot_layer.h"
#include "markup/annot_mark_layer.h"

#include "folio/folio_access.h"
#include "osglue/boundary.h"

#include <QWidget>

namespace {

// A constructor cannot answer a code: without memory for its layer the page
// data has none, and its calls answer 5.
std::unique_ptr<AnnotEditLayer> no_layer() {
    return nullptr;
}

// Turns a failed construction into a null pointer, so the constructors and revert need no handling
// of exceptions and the other methods test primary_ instead.
template <typename... A> std::unique_ptr<AnnotEditLayer> new_layer(A&&... args) {
    return orvl::osglue::guarded(
        [&]() -> std::unique_ptr<AnnotEditLayer> {
            return std::make_unique<AnnotEditLayer>(std::forward<A>(args)...);
        },
        no_layer);
}

bool blocked() {
    return AnnotLayerRegistry::Blocked();
}

// The primary layer of an open document's page: a form layer when the page
// carries a form template.
std::unique_ptr<AnnotEditLayer> new_primary(QWidget* window, const QImage* data,
                                            FolioAccess& document, long page,
                                            const AnnotGeometry& g) {
    // The form layer is chosen when the query succeeds and also sets form. If the query itself
    // fails, the page is treated as an ordinary one and gets a plain edit layer.
    int form = 0;
    if (document.IsFormPage(&form, page, nullptr, FolioDefs::SHARE_DENY_NONE) ==
            IsrDefs::OK_STATUS &&
        form) {
        return orvl::osglue::guarded(
            [&]() -> std::unique_ptr<AnnotEditLayer> {
                return std::make_unique<AnnotFormLayer>(window, data, document, page, g);
            },
            no_layer);
    }
    return new_layer(window, data, AnnotSource{&document, nullptr, page}, g);
}

// Gives null both for a missing layer and for one that is not a form layer, so the label methods
// below need a single test.
AnnotFormLayer* form_of(AnnotEditLayer* layer) {
    return dynamic_cast<AnnotFormLayer*>(layer);
}

} // namespace

AnnotPageData::AnnotPageData(const QWidget* window, const QImage* data, long width, long height,
                             FolioAccess& document, long page, double zoom, uint16_t resolution,
                             double scale_x, double scale_y)
    : primary_(new_primary(const_cast<QWidget*>(window), data, document, page,
                           AnnotGeometry{width, height, zoom, resolution, scale_x, scale_y})) {}

// The scales given are kept, as for a compound document page.
AnnotPageData::AnnotPageData(const QWidget* window, const QImage* data, long width, long height,
                             const char* path, long page, double zoom, uint16_t resolution,
                             double scale_x, double scale_y)
    : primary_(new_layer(const_cast<QWidget*>(window), data, AnnotSource{nullptr, path, page},
                         AnnotGeometry{width, height, zoom, resolution, scale_x, scale_y})) {}

// The marking layer is released before the primary one it was built from, whatever the order of
// the members in the class.
AnnotPageData::~AnnotPageData() {
    mark_.reset();
    primary_.reset();
}

// The page data keeps ownership, and the pointer is null when the layer could not be made. It also
// becomes invalid with the next revert, which replaces the layer.
AnnotLayer* AnnotPageData::PrimaryLayer() const {
    return primary_.get();
}

// While changes are blocked this answers OK_STATUS although nothing is written, so the status
// alone does not prove that a save took place. The same holds for the other calls here that begin
// with the blocked test.
IsrDefs::ISTAT AnnotPageData::Save(FolioAccess& document, long page) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    return primary_ ? primary_->Save(document, page) : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT AnnotPageData::Save(const char* path, long page) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    return primary_ ? primary_->Save(path, page) : IsrDefs::CALL_ERROR;
}

// Discards the edits by building a fresh primary layer from the source. With a document the layer
// kind is decided anew; without one, path and page name the source and the result is a plain edit
// layer.
IsrDefs::ISTAT AnnotPageData::revert(FolioAccess* document, const char* path, long page) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    // Window, image, geometry and zoom exist only in the old layer here, so they must be read out
    // before it is reset.
    QWidget* window = primary_->ViewWindow();
    const QImage* data = primary_->ViewData();
    // The new layer keeps resolution and scales: later marks and burns
    // need the page's own.
    AnnotGeometry g{primary_->ImageWidth(), primary_->ImageHeight(), 1.0,
                    primary_->Resolution(), primary_->ScaleX(),      primary_->ScaleY()};
    // The new layer is built at zoom 1.0 and gets the previous zoom through SetZoom at the end,
    // the same way a later zoom change reaches it.
    double zoom = primary_->Zoom();
    // The old layer is destroyed before the new one is made, so the two do not exist side by side.
    // If making the new one fails, primary_ stays null, hence the test before SetZoom.
    primary_.reset();
    // A form page gets its form layer again, as at construction.
    primary_ = document ? new_primary(window, data, *document, page, g)
                        : new_layer(window, data, AnnotSource{nullptr, path, page}, g);
    // The highlights belong to the old state and are dropped. The next add in mark builds a new
    // marking layer from the new primary.
    mark_.reset();
    if (primary_)
        primary_->SetZoom(zoom);
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::Revert(FolioAccess& document, long page) {
    return revert(&document, nullptr, page);
}

IsrDefs::ISTAT AnnotPageData::Revert(const char* path, long page) {
    return revert(nullptr, path, page);
}

// Not subject to the block flag: both layers have to follow the window and image they draw on even
// while changes are blocked.
void AnnotPageData::AttachView(const QWidget* window, const QImage* data) {
    if (primary_)
        primary_->AttachView(const_cast<QWidget*>(window), data);
    if (mark_)
        mark_->AttachView(const_cast<QWidget*>(window), data);
}

IsrDefs::ISTAT AnnotPageData::SetActiveMode(int flag) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    return primary_ ? primary_->SetActiveMode(flag) : IsrDefs::CALL_ERROR;
}

// The primary draws first, so the highlights lie on top of the annotations. Painting goes on while
// changes are blocked, and a failure of the primary skips the marks and is returned.
IsrDefs::ISTAT AnnotPageData::Refresh(QPainter* painter) {
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    IsrDefs::ISTAT st = primary_->Refresh(painter);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->Refresh(painter);
    return st;
}

// The marking layer is not asked, so adding or removing highlights does not make a page count as
// changed.
int32_t AnnotPageData::IsModified() {
    return primary_ ? primary_->IsModified() : AnnotDefs::UNCHANGED;
}

// ref_mode is a bit mask, and both bits may be set: 3 primary objects and 2 marks then give 5. A
// layer that does not exist adds nothing, but a failing count from either one makes the whole
// answer -1 instead of a partial sum.
int32_t AnnotPageData::GetObjectCount(int32_t ref_mode) {
    int32_t total = 0;
    for (auto [bit, layer] :
         {std::pair<int32_t, AnnotLayer*>{AnnotDefs::REF_PRIMARY, primary_.get()},
          std::pair<int32_t, AnnotLayer*>{AnnotDefs::REF_MARKING, mark_.get()}}) {
        if (!(ref_mode & bit) || !layer)
            continue;
        int32_t n = layer->ObjectCount();
        if (n < 0)
            return -1;
        total += n;
    }
    return total;
}

// Reports the primary's status alone; an error of the marking layer does not show here. Without a
// primary the answer is 0.
int32_t AnnotPageData::GetCurErr() {
    return primary_ ? primary_->LastStatus() : 0;
}

IsrDefs::ISTAT AnnotPageData::SetZoom(double zoom) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    // The marks follow only after the primary has accepted the zoom; if it refuses, they keep the
    // zoom they had.
    IsrDefs::ISTAT st = primary_->SetZoom(zoom);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->SetZoom(zoom);
    return st;
}

IsrDefs::ISTAT AnnotPageData::SetImageOffset(int32_t x, int32_t y) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    // Both layers must be moved together, or the highlights would slide off the words. A marking
    // layer made later copies the offset from the primary in its constructor.
    IsrDefs::ISTAT st = primary_->SetImageOffset(x, y);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->SetImageOffset(x, y);
    return st;
}

IsrDefs::ISTAT AnnotPageData::RemoveAllAnnotationObjects() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // A layer without a view is refused as well as a missing one. The removal concerns the primary
    // layer; highlights stay until Clear.
    if (!primary_ || !primary_->HasView())
        return IsrDefs::CALL_ERROR;
    return primary_->RemoveAll();
}

IsrDefs::ISTAT AnnotPageData::RemoveSelectedAnnotationObjects() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_ || !primary_->HasView())
        return IsrDefs::CALL_ERROR;
    return primary_->RemoveSelected();
}

IsrDefs::ISTAT AnnotPageData::UndoUserOperation(int* host_must_undo) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // With no layer to undo anything, the host is told to undo its own operation, although the
    // call itself reports an error.
    if (!primary_) {
        if (host_must_undo)
            *host_must_undo = 1;
        return IsrDefs::CALL_ERROR;
    }
    IsrDefs::ISTAT st = primary_->UndoOne(host_must_undo);
    if (st == IsrDefs::OK_STATUS && mark_)
        st = mark_->UndoOne(host_must_undo);
    return st;
}

IsrDefs::ISTAT AnnotPageData::ResetAnnotOper() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    // Both undo histories are reset together, since RegisterAppOper and UndoUserOperation also
    // step through both layers.
    primary_->ResetUndo();
    if (mark_)
        mark_->ResetUndo();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AnnotPageData::IsAnnotOperQueueEmpty(int* out) {
    if (out)
        *out = 0;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    if (out)
        *out = primary_->ToolkitPage().UndoLevel() > 0 ? 1 : 0;
    return IsrDefs::OK_STATUS;
}

// Enters the host's operation in the undo order of each existing layer, so that the two histories
// stay in step when UndoUserOperation goes back.
IsrDefs::ISTAT AnnotPageData::RegisterAppOper() {
    if (blocked())
        return IsrDefs::OK_STATUS;
    if (!primary_)
        return IsrDefs::CALL_ERROR;
    primary_->RegisterAppOper();
    if (mark_)
        mark_->RegisterAppOper();
    return IsrDefs::OK_STATUS;
}

// The flag lives in the registry, not in this object, so it blocks changes for every page that
// consults it. Any value other than 0 sets it.
void AnnotPageData::SetBlockAnnotChangesMode(int flag) {
    AnnotLayerRegistry::SetBlocked(flag != 0);
}

IsrDefs::ISTAT AnnotPageData::SetAnnotUsageMode(int32_t mode) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // The range test relies on MODE_HIDDEN being the lowest and MODE_TOGGLE the highest mode
    // value. A new mode has to be numbered between them or the bound moved.
    if (mode < AnnotDefs::MODE_HIDDEN || mode > AnnotDefs::MODE_TOGGLE)
        return IsrDefs::PARAMETER_ERROR;
    // Like the block flag, the mode is shared through the registry and is not a property of one
    // page.
    AnnotLayerRegistry::SetUsageMode(mode);
    return IsrDefs::OK_STATUS;
}

int32_t AnnotPageData::GetAnnotUsageMode() {
    return AnnotLayerRegistry::UsageMode();
}

int AnnotPageData::GetAnnotationCommandEvent() {
    return orvl::annotkit::kCommandNotice;
}

int AnnotPageData::GetAnnotationInternalEvent() {
    return orvl::annotkit::kInternalNotice;
}

// Answers the kind of the object named in a command notice, or 0 for another message or a null
// record.
int32_t AnnotPageData::IsAnnotationObjTermEvent(int message, const void* record) {
    if (message != orvl::annotkit::kCommandNotice || !record)
        return 0;
    const auto* r = static_cast<const uint8_t*>(record);
    // The type is a 16-bit number at bytes 4 and 5, low byte first: 0x34 followed by 0x12 gives
    // 0x1234. Reading single bytes makes no demand on the record's alignment, but it must be at
    // least 6 bytes long.
    return orvl::markup::KindOfToolkitType(uint16_t(r[4] | r[5] << 8));
}

IsrDefs::ISTAT AnnotPageData::OnAntInternalEvent(int message, const void* record) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    // The notice goes to the layer that is active in the registry, which may belong to another
    // page than this one. With no active layer it is dropped and the answer is still OK_STATUS.
    if (AnnotEditLayer* active = AnnotLayerRegistry::Active())
        active->OnInternalEvent(message, record);
    return IsrDefs::OK_STATUS;
}

// ---- Form labels ------------------------------------------------------------------

int32_t AnnotPageData::IsFormDesigner() {
    // The label calls come in pairs: one asks this page's primary layer, the other, with Active in
    // its name, asks the registry's active layer. A page that is not a form answers 0.
    AnnotFormLayer* f = form_of(primary_.get());
    return f && f->IsFormDesigner() ? 1 : 0;
}

int32_t AnnotPageData::FormDesignerIsActive() {
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    return f && f->IsFormDesigner() ? 1 : 0;
}

long AnnotPageData::GetNumofFormLables() {
    AnnotFormLayer* f = form_of(primary_.get());
    // A count of 0 means either a form without labels or no form layer at all; GetFormLableText
    // tells the latter apart with CALL_ERROR.
    return f ? f->LabelCount() : 0;
}

long AnnotPageData::GetActiveNumofFormLables() {
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    return f ? f->LabelCount() : 0;
}

long AnnotPageData::GetFormLablesMaxSize() {
    AnnotFormLayer* f = form_of(primary_.get());
    return f ? f->LabelsMaxSize() : 0;
}

long AnnotPageData::GetActiveFormLablesMaxSize() {
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    return f ? f->LabelsMaxSize() : 0;
}

IsrDefs::ISTAT AnnotPageData::GetFormLableText(long index, const char** text) {
    AnnotFormLayer* f = form_of(primary_.get());
    // Cleared before the layer is asked, so the caller does not read a stale pointer when there is
    // no form layer.
    if (text)
        *text = nullptr;
    return f ? f->LabelText(index, text) : IsrDefs::CALL_ERROR;
}

IsrDefs::ISTAT AnnotPageData::GetActiveFormLableText(long index, const char** text) {
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    if (text)
        *text = nullptr;
    return f ? f->LabelText(index, text) : IsrDefs::CALL_ERROR;
}

// Labels are offered as text alone: every index gives null, here and in the active variant, so
// callers must be ready for it.
const QImage* AnnotPageData::GetFormLableBitmap(long) {
    return nullptr;
}

const QImage* AnnotPageData::GetActiveFormLableBitmap(long) {
    return nullptr;
}

// While changes are blocked each label reads as disabled, whatever the layer says.
int32_t AnnotPageData::EnabledFormLabel(long index) {
    AnnotFormLayer* f = form_of(primary_.get());
    return !blocked() && f && f->LabelEnabled(index) ? 1 : 0;
}

int32_t AnnotPageData::EnabledActiveFormLabel(long index) {
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    return !blocked() && f && f->LabelEnabled(index) ? 1 : 0;
}

// Blocked, it answers OK_STATUS and uses no label; EnabledActiveFormLabel gives 0 in that state
// and so lets a caller tell the difference beforehand. An active layer that is not a form gives
// CALL_ERROR.
IsrDefs::ISTAT AnnotPageData::UseActiveFormLable(long index) {
    if (blocked())
        return IsrDefs::OK_STATUS;
    AnnotFormLayer* f = form_of(AnnotLayerRegistry::Active());
    return f ? f->UseLabel(index) : IsrDefs::CALL_ERROR;
}
