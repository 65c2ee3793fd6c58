// The view side of an annotation page: a page bound to a QWidget, drawn by
// the widget's paint handler, and, when editable, edited with the mouse and
// the keyboard (a click selects, a drag moves or resizes, Delete removes,
// each one undo step). Notices reach the widget as queued events.
#pragma once

#include "annotkit/annotkit.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <array>

class QImage;
class QPainter;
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Drag { None, Move, Resize };
    void notify(int type, uint16_t object_type);
    Page& page_;
    QPointer<QWidget> window_;
    int edit_ = 0;
    const QImage* target_ = nullptr;
    Drag drag_ = Drag::None;
    ObjectId dragged_ = 0;
    double press_x_ = 0, press_y_ = 0;
};

} // namespace orvl::annotkit
