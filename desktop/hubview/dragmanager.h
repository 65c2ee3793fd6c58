// TheDragManager: the program's own drag of documents between its windows.
// It grabs the mouse for the source window, asks the target under the
// cursor whether it takes a drop, chooses the cursor from the answer and
// posts the drop to the target's owner.
#pragma once

#include "msgbus/msgbus.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <array>
#include <cstdint>
#include <vector>

class QWidget;

namespace orvl::hubview {

// The window under a point of the screen: the widget there, or, over no
// widget or the main frame's own window, the first visible command-bar
// button whose rectangle holds the point (right and bottom edges included).
QWidget* WindowUnderCursor(const QPoint& global);

class CDragManager : public QObject {
public:
    // Key-state bits as in mouse messages.
    enum : std::uint32_t { MK_SHIFT = 0x4, MK_CONTROL = 0x8 };
    // Cursor ids.
    enum : int { IDC_DRAG = 502, IDC_NODROP = 504, IDC_CANDROP = 505 };
    static constexpr int kTargets = 19;

    CDragManager();

    // Loads the three cursors, state 0, empties every target slot.
    void Init(int drag_cursor, int nodrop_cursor, int candrop_cursor);
    // Fills slot `index` (0 to 18); another index shows "Wrong Container
    // Index!" and answers -1.
    int RegisterTarget(int index, msgbus::WindowHandle owner, std::uint32_t message,
                       QWidget* target);
    // Starts a drag unless one runs.
    void BeginDrag(QWidget* source, int kind, std::int64_t item, msgbus::WindowHandle notify,
                   std::uint32_t notify_message);
    // The last mouse position (screen) and key state read by a drop's target.
    QPoint DropPoint() const { return point_; }
    std::uint32_t KeyState(std::uint32_t mask) const { return keys_ & mask; }

    int State() const { return state_; }
    // The cursor id shown now (0 while no drag runs).
    int CursorId() const { return cursor_; }
    int LastHovered() const { return last_; }

    // The main frame and its six command-bar buttons, for WindowUnderCursor.
    void SetCommandButtons(QWidget* frame, std::vector<QWidget*> buttons);
    QWidget* Frame() const { return frame_; }
    const std::vector<QPointer<QWidget>>& CommandButtons() const { return buttons_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        bool filled = false;
        msgbus::WindowHandle owner = 0;
        std::uint32_t message = 0;
        QPointer<QWidget> target;
    };
    int targetIndex(QWidget* w) const;
    std::int64_t query(int index);
    void track();
    void drop();
    void setCursor(int id);

    int shapes_[3] = {};
    int state_ = 0;
    int cursor_ = 0;
    QPointer<QWidget> source_;
    int kind_ = 0;
    std::int64_t item_ = 0;
    msgbus::WindowHandle notify_ = 0;
    std::uint32_t notify_message_ = 0;
    int last_ = -1;
    QPoint point_;
    const QEvent* last_key_ = nullptr;
    int last_key_type_ = 0;
    int last_key_code_ = 0;
    std::uint32_t keys_ = 0;
    std::array<Slot, kTargets> slots_{};
    QPointer<QWidget> frame_;
    std::vector<QPointer<QWidget>> buttons_;
};

CDragManager& TheDragManager();

} // namespace orvl::hubview
