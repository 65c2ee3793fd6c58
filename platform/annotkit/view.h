// The view side of an annotation page: a page bound to a QWidget, drawn by
// the widget's paint handler, and, when editable, edited with the mouse and
// the keyboard (a click selects, a drag moves or resizes, Delete removes,
// each one undo step). Notices reach the widget as queued events.
#pragma once

#include "annotkit/annotkit.h"

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <array>

class QImage;
class QPainter;
class QToolButton;
class QWidget;

namespace orvl::annotkit {

// Event types of the notices posted to the bound widget: a command notice
// after the user completed a step (its record's u16 at byte 4 is the type
// of the object concerned) and an internal notice when the selection
// changed.
inline constexpr int kCommandNotice = 15067;
inline constexpr int kInternalNotice = 1224;

class NoticeEvent : public QEvent {
public:
    // The record: u32 size (8), u16 object type, u16 reserved; little-endian.
    NoticeEvent(int type, uint16_t object_type);
    const std::array<uint8_t, 8>& Record() const { return record_; }

private:
    std::array<uint8_t, 8> record_{};
};

class PageView : public QObject {
public:
    // The view of `page`, which must outlive it. Views belong to the thread
    // of the widget they are bound to.
    explicit PageView(Page& page);
    ~PageView() override;
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Binds the page to the widget (none unbinds), editable when `edit` is 1.
    int32_t Bind(QWidget* window, int edit);
    QWidget* Window() const { return window_; }
    int Editable() const { return edit_; }
    // The image drawn under the objects; the caller keeps it alive.
    void SetTarget(const QImage* image) { target_ = image; }
    const QImage* Target() const { return target_; }
    // Draws the target and the objects, with selection handles when editable.
    int32_t Draw(QPainter& painter);

    // ---- Creation tool ----------------------------------------------------------
    // Arms a creation tool of an object type (0 disarms): while the binding
    // is editable, a drag draws a new object of that type with the page's
    // defaults (one undo step, creation mark 1, a command notice); a click
    // with the stamp placement flag set places a stamp (type 12) the size of
    // the default bitmap centred on the click. The tool stays armed.
    // kBadArgument for a type a page cannot hold.
    int32_t StartCreating(uint16_t type);
    uint16_t CreatingType() const { return creating_; }
    // The object being drawn: kNotCreating while no drag of the tool runs.
    int32_t UnderCreation(ObjectId* id) const;
    void SetStampPlacement(int flag) { stamp_placement_ = flag ? 1 : 0; }
    // With pop-up menus on, a right click on an object of an editable
    // binding selects it and offers to delete it.
    void SetPopupMenus(int flag) { popups_ = flag ? 1 : 0; }
    int PopupMenus() const { return popups_; }
    int StampPlacement() const { return stamp_placement_; }

    // ---- Tool palette ---------------------------------------------------------
    // A tool window of the bound widget with one button per tool 0 to 15:
    // tool 0 selects, tool t of an object type arms the creation of that
    // type. Shown at `position` (screen pixels) or hidden; kBadArgument
    // without a bound widget.
    int32_t ShowPalette(bool show, QPoint position);
    bool PaletteVisible() const;
    // The palette's position on the screen, (0, 0) when it was never made.
    QPoint PalettePosition() const;
    // Disables a tool's button (kBadArgument for a tool outside 0 to 15).
    int32_t DisableTool(int tool);
    QWidget* Palette() const { return palette_; }
    static constexpr int kPaletteTools = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Drag { None, Move, Resize, Create };
    void notify(int type, uint16_t object_type);
    bool create(double x, double y);
    Page& page_;
    QPointer<QWidget> window_;
    int edit_ = 0;
    const QImage* target_ = nullptr;
    Drag drag_ = Drag::None;
    ObjectId dragged_ = 0;
    double press_x_ = 0, press_y_ = 0;
    uint16_t creating_ = 0;
    int stamp_placement_ = 0;
    int popups_ = 0;
    QPointer<QWidget> palette_;
    std::array<QToolButton*, kPaletteTools> tools_{};
};

} // namespace orvl::annotkit
