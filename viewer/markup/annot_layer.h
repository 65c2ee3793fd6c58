// The annotation layers of a page: AnnotLayer (one engine page with its view
// binding, geometry, change snapshot and undo queue), AnnotEditLayer (the
// primary layer a user edits, kept in the process-wide registry), and the
// process-wide usage mode and block flag.
#pragma once

#include "annotkit/annotkit.h"
#include "isrdefs/isrdefs.h"
#include "markup/annot_defs.h"
#include "markup/annot_undo_queue.h"

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class FolioAccess;
class QImage;
class QPainter;

namespace orvl::annotkit {
class PageView;
}

// One object as last seen, for change detection.
struct AnnotObjectSnapshot {
    int32_t object = 0;
    uint16_t type = 0;
    int32_t width = 0, height = 0;
    int32_t x = 0, y = 0;
    uint16_t line_style = 0;
    int32_t thickness = 0;
    uint32_t fill_color = 0;
    uint32_t line_color = 0; // the second colour field
    bool operator==(const AnnotObjectSnapshot&) const = default;
};

// Where a layer's objects come from: an open compound document's page, a
// path (annotation file or compound document) and page, or nothing.
struct AnnotSource {
    FolioAccess* document = nullptr;
    const char* path = nullptr;
    long page = 0;
};

// Geometry a layer is built with.
struct AnnotGeometry {
    long width = 0, height = 0; // image pixels
    double zoom = 0.0;          // 0 means 1.0
    uint16_t resolution = 200;
    double scale_x = 1.0, scale_y = 1.0;
};

class AnnotLayer {
public:
    AnnotLayer(const AnnotSource& source, const AnnotGeometry& geometry, uint16_t edit);
    virtual ~AnnotLayer();
    AnnotLayer(const AnnotLayer&) = delete;
    AnnotLayer& operator=(const AnnotLayer&) = delete;

    virtual void AttachView(QWidget* window, const QImage* data) = 0;
    virtual IsrDefs::ISTAT Save(FolioAccess& document, long page);
    virtual IsrDefs::ISTAT Save(const char* path, long page);
    // Draws into the painter, or without one schedules a repaint of the
    // view window (whose paint handler calls back with a painter).
    virtual IsrDefs::ISTAT Refresh(QPainter* painter);
    virtual IsrDefs::ISTAT RegisterAppOper();
    virtual void ApplyDefaults();
    // Prepares a burn (hiding what must not be burned, the temporary size
    // and the recolouring); the editing layer hides unselected objects.
    virtual IsrDefs::ISTAT PrepareBurn(int recolour, float vertical_scale);
    // Draws the objects into the rectangle of the painter (the whole page
    // at image scale when right or bottom is 0 or less).
    virtual IsrDefs::ISTAT PrintRect(QPainter& painter, long left, long top, long right,
                                     long bottom);
    IsrDefs::ISTAT Print(QPainter& painter) { return PrintRect(painter, 0, 0, -1, -1); }

    // ---- Geometry and burn-in ------------------------------------------------------
    IsrDefs::ISTAT Scale(double sx, double sy, uint16_t resolution);
    IsrDefs::ISTAT Rotate(double degrees, long new_width, long new_height);
    IsrDefs::ISTAT Flip(int32_t type);
    IsrDefs::ISTAT Crop(int32_t left, int32_t top, int32_t right, int32_t bottom);
    IsrDefs::ISTAT BurnInto(QImage* target, int recolour, float vertical_scale);
    // The colours a pending burn's recolouring replaced (object, colour).
    const std::vector<std::pair<int32_t, uint32_t>>& BurnColors() const { return burn_colors_; }
    void ForgetBurnColors() { burn_colors_.clear(); }

    // Modification state: 0 or 1; a snapshot that cannot be taken is 1.
    int32_t IsModified();
    // Objects on the page, -1 when the engine fails.
    int32_t ObjectCount() const;
    IsrDefs::ISTAT SetZoom(double zoom);
    IsrDefs::ISTAT SetImageOffset(int32_t x, int32_t y);
    void SetImageSize(int32_t width, int32_t height);
    void ScaleObjects(double fx, double fy, uint16_t resolution);
    IsrDefs::ISTAT UndoOne(int* host_must_undo);
    void ResetUndo();
    // Deletes every object (6 when the engine fails) / the selected ones.
    IsrDefs::ISTAT RemoveAll();
    IsrDefs::ISTAT RemoveSelected();

    orvl::annotkit::Page& ToolkitPage() { return page_; }
    const orvl::annotkit::Page& ToolkitPage() const { return page_; }
    AnnotUndoQueue& UndoQueue() { return *undo_; }
    QWidget* ViewWindow() const { return window_; }
    const QImage* ViewData() const { return data_; }
    bool HasView() const { return window_ && data_; }
    int32_t LastStatus() const { return last_; }
    double Zoom() const { return zoom_; }
    uint16_t Resolution() const { return resolution_; }
    double ScaleX() const { return scale_x_; }
    double ScaleY() const { return scale_y_; }
    long ImageWidth() const { return width_; }
    long ImageHeight() const { return height_; }
    uint16_t EditFlag() const { return edit_; }
    IsrDefs::ISTAT LoadStatus() const { return load_status_; }

protected:
    // Notes and replaces the colours a recolouring burn changes.
    void recolour_for_burn();
    // Saves through `save` with the colours a burn replaced put back.
    IsrDefs::ISTAT save_original(const std::function<IsrDefs::ISTAT()>& save);
    // Binds the page to the window with the given edit flag.
    void bind(int edit);
    // Common part of attaching a view (window, data, first snapshot).
    void attach(QWidget* window, const QImage* data);
    void take_snapshot();
    bool snapshot(std::vector<AnnotObjectSnapshot>& out) const;
    void set_changed() { state_ = 2; }
    void saved();
    void check_ui_thread() const;

    orvl::annotkit::Page page_;
    std::unique_ptr<AnnotUndoQueue> undo_;
    std::unique_ptr<orvl::annotkit::PageView> view_;
    uint16_t edit_ = 0;
    QPointer<QWidget> window_;
    const QImage* data_ = nullptr;
    uint16_t resolution_ = 200;
    long width_ = 0, height_ = 0;
    double zoom_ = 1.0;
    int32_t offset_x_ = 0, offset_y_ = 0;
    int32_t last_ = 0;
    double scale_x_ = 1.0, scale_y_ = 1.0;
    int32_t state_ = 0; // 0 not determined, 1 compare with the snapshot, 2 changed
    double first_zoom_ = 0.0;
    // Colours replaced by a burn's recolouring until it is undone.
    std::vector<std::pair<int32_t, uint32_t>> burn_colors_;
    long burn_height_ = -1; // the image height before a burn's vertical scale
    IsrDefs::ISTAT load_status_ = IsrDefs::OK_STATUS;
    std::vector<AnnotObjectSnapshot> snapshot_;
    mutable std::mutex snapshot_lock_;
};

class AnnotEditLayer : public AnnotLayer {
public:
    // Registers the layer and attaches it to the view when one is given.
    AnnotEditLayer(QWidget* window, const QImage* data, const AnnotSource& source,
                   const AnnotGeometry& geometry);
    ~AnnotEditLayer() override;

    void AttachView(QWidget* window, const QImage* data) override;
    IsrDefs::ISTAT Refresh(QPainter* painter) override;
    IsrDefs::ISTAT RegisterAppOper() override;
    virtual void OnInternalEvent(int /*message*/, const void* /*record*/) {}
    void ApplyDefaults() override;
    IsrDefs::ISTAT PrepareBurn(int recolour, float vertical_scale) override;

    // ---- Tools ----------------------------------------------------------------------
    // Starts creating objects of a kind (0 stops): 5 without view, 6 when
    // the layer refuses or the engine fails.
    virtual IsrDefs::ISTAT StartObject(int32_t kind);
    // The host saw an object completed: stamp placement, the tool re-armed.
    virtual IsrDefs::ISTAT EndObjectCreation();
    virtual bool CanCreateObject() { return true; }
    // Starts the armed kind again when the view lost it (hosts that draw
    // their own tool buttons).
    void InsureNextObjectCreation();
    // The engine's tool palette (when the host uses it): shown while this
    // layer is current in editing mode, hidden otherwise.
    virtual void ShowToolbox();
    void SaveToolboxPosition();
    orvl::annotkit::PageView* View() const { return view_.get(); }

    // Activation: 1 makes this the active layer and gives it editing.
    IsrDefs::ISTAT SetActiveMode(int flag);
    // Applies a new usage mode (from the registry's walk).
    void ApplyUsageMode(int32_t old_mode, int32_t mode);
    int32_t Activity() const { return activity_; }
    bool OwnsEditing() const { return owns_editing_; }

private:
    friend class AnnotLayerRegistry;
    int32_t activity_ = 0; // 0 not current, 1 current, 2 current and active
    bool owns_editing_ = false;
    // Replaces the placeholder of a stamp placement by the stamp.
    void place_stamp();

protected:
    bool pending_burn_ = false;

private:
    bool deferred_host_oper_ = false;
    int32_t placement_ = 0; // 0 none, 1 bitmap stamp, 2 text stamp
    orvl::annotkit::ObjectId placeholder_ = 0;
};

// The process-wide list of live editing layers, in order of construction,
// with the usage mode and the block flag.
class AnnotLayerRegistry {
public:
    static void Add(AnnotEditLayer* layer);
    static void Remove(AnnotEditLayer* layer);
    // The first layer whose activity is not 0, or none.
    static AnnotEditLayer* Active();
    static std::vector<AnnotEditLayer*> Layers();

    static int32_t UsageMode() { return mode_.load(); }
    // 0 when the mode changed or stayed; the walk of algorithm "usage mode".
    static void SetUsageMode(int32_t mode);
    static bool Blocked() { return blocked_.load(); }
    static void SetBlocked(bool on) { blocked_.store(on); }

private:
    static std::recursive_mutex& lock();
    static std::vector<AnnotEditLayer*>& list();
    static std::atomic<int32_t> mode_;
    static std::atomic<bool> blocked_;
};
