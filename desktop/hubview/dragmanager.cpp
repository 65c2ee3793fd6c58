// The drag manager: mouse grab on the source, hover queries, cursors, drops.
#include "hubview/dragmanager.h"

#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace orvl::hubview {

namespace {

// Answer time allowed to a target's hover query, in milliseconds.
constexpr int kQueryTimeoutMs = 5000;

// Ids 504 and 505 have shapes of their own. Every other id, 502 included, falls to the move
// cursor, so an unknown id still shows something usable.
Qt::CursorShape shape_of(int id) {
    switch (id) {
    case CDragManager::IDC_NODROP:
        return Qt::ForbiddenCursor;
    case CDragManager::IDC_CANDROP:
        return Qt::DragCopyCursor;
    default:
        return Qt::DragMoveCursor;
    }
}

// Only Ctrl and Shift are carried over: both held give 0x8 | 0x4 = 0xC, while Alt alone gives 0.
std::uint32_t key_bits(Qt::KeyboardModifiers m) {
    std::uint32_t k = 0;
    if (m & Qt::ControlModifier)
        k |= CDragManager::MK_CONTROL;
    if (m & Qt::ShiftModifier)
        k |= CDragManager::MK_SHIFT;
    return k;
}

} // namespace

QWidget* WindowUnderCursor(const QPoint& global) {
    QWidget* w = QApplication::widgetAt(global);
    CDragManager& dm = TheDragManager();
    QWidget* frame = dm.Frame();
    // The buttons are searched only when Qt finds no widget, the frame itself or a direct child of
    // the frame. A widget nested deeper is returned as it is.
    if (!w || (frame && (w == frame || w->parentWidget() == frame))) {
        for (const QPointer<QWidget>& b : dm.CommandButtons()) {
            // A QPointer turns null when its widget is destroyed, so a button that has gone is
            // passed over here.
            if (!b || !b->isVisible())
                continue;
            const QPoint local = b->mapFromGlobal(global);
            // Right and bottom edges included.
            if (local.x() >= 0 && local.y() >= 0 && local.x() <= b->width() &&
                local.y() <= b->height())
                return b;
        }
    }
    return w;
}

CDragManager::CDragManager() {
    Init(IDC_DRAG, IDC_NODROP, IDC_CANDROP);
}

CDragManager& TheDragManager() {
    // Built on first use and never deleted, so no static destructor runs for it at exit.
    static CDragManager* manager = new CDragManager;
    return *manager;
}

void CDragManager::Init(int drag_cursor, int nodrop_cursor, int candrop_cursor) {
    shapes_[0] = drag_cursor;
    shapes_[1] = nodrop_cursor;
    shapes_[2] = candrop_cursor;
    state_ = 0;
    for (Slot& s : slots_)
        s = Slot{};
}

int CDragManager::RegisterTarget(int index, msgbus::WindowHandle owner, std::uint32_t message,
                                 QWidget* target) {
    // The range is checked before the cast to size_t, where -1 would become a huge index.
    // Registering a filled slot again replaces its owner, message and target.
    if (index < 0 || index >= kTargets) {
        HvMessage(nullptr, IDS_WRONG_CONTAINER, BoxIcon::None);
        return -1;
    }
    slots_[size_t(index)] = Slot{true, owner, message, target};
    return 0;
}

void CDragManager::SetCommandButtons(QWidget* frame, std::vector<QWidget*> buttons) {
    frame_ = frame;
    buttons_.clear();
    for (QWidget* b : buttons)
        buttons_.emplace_back(b);
}

// Only arms the drag: state 1 means started but not moved, 2 means moving, 0 idle. A button
// release in state 1 ends the drag without a drop.
void CDragManager::BeginDrag(QWidget* source, int kind, std::int64_t item,
                             msgbus::WindowHandle notify, std::uint32_t notify_message) {
    if (state_ != 0 || !source)
        return;
    state_ = 1;
    last_ = -1;
    source_ = source;
    kind_ = kind;
    item_ = item;
    notify_ = notify;
    notify_message_ = notify_message;
    // The grab brings mouse events to the source even when the pointer leaves it, and the
    // application-wide filter sees them before the widgets do. drop() undoes both.
    source->grabMouse();
    qApp->installEventFilter(this);
}

int CDragManager::targetIndex(QWidget* w) const {
    // The widget itself or the nearest parent that is a target (a view's
    // viewport stands for its view).
    for (; w; w = w->parentWidget())
        for (int i = 0; i < kTargets; ++i)
            if (slots_[size_t(i)].filled && slots_[size_t(i)].target == w)
                return i;
    return -1;
}

// Waits for the owner's answer, at most kQueryTimeoutMs. A failed or late answer becomes -1, which
// track() shows as the no-drop cursor.
std::int64_t CDragManager::query(int index) {
    const Slot& s = slots_[size_t(index)];
    std::int64_t answer = -1;
    if (msgbus::send(s.owner, s.message, std::uint64_t(kind_) | HV_DRAG_QUERY, item_,
                     kQueryTimeoutMs, &answer) != msgbus::kOk)
        return -1;
    return answer;
}

void CDragManager::setCursor(int id) {
    const int shape_id = id == 0 ? shapes_[0] : id;
    // Qt stacks override cursors. Only the first call of a drag pushes one and later calls replace
    // it, so the single restore in drop() is enough.
    if (cursor_ == 0)
        QGuiApplication::setOverrideCursor(QCursor(shape_of(shape_id)));
    else
        QGuiApplication::changeOverrideCursor(QCursor(shape_of(shape_id)));
    cursor_ = shape_id;
}

void CDragManager::track() {
    QWidget* w = WindowUnderCursor(point_);
    const int index = targetIndex(w);
    // The target just left is asked once more and its answer ignored. With the pointer now
    // elsewhere, a target such as the folder tree finds no item under it and removes its
    // highlight.
    if (last_ != -1 && last_ != index)
        query(last_);
    // Over its own source the drag shows the plain cursor and sends no query, even if the source
    // is a registered target.
    if (w && source_ && (w == source_ || source_->isAncestorOf(w))) {
        setCursor(shapes_[0]);
    } else if (index == -1) {
        setCursor(shapes_[1]);
    } else {
        const std::int64_t answer = query(index);
        // The folder tree answers 0 with Ctrl held (copy), 1 without it (move) and -1 for a
        // refusal, which give the can-drop, drag and no-drop cursors.
        setCursor(answer == 0 ? shapes_[2] : answer == 1 ? shapes_[0] : shapes_[1]);
        last_ = index;
    }
}

void CDragManager::drop() {
    if (state_ == 2) {
        if (cursor_ != 0)
            QGuiApplication::restoreOverrideCursor();
        cursor_ = 0;
        // The target is looked up again at the release point and the last hover answer is not
        // consulted, so an owner must itself turn down a drop it refused while hovering.
        const int index = targetIndex(WindowUnderCursor(point_));
        if (index != -1) {
            const Slot& s = slots_[size_t(index)];
            // Without HV_DRAG_QUERY in the kind the owner takes the message as the drop itself.
            msgbus::post(s.owner, s.message, std::uint64_t(kind_), item_);
            if (notify_)
                msgbus::post(notify_, notify_message_, std::uint64_t(index), item_);
        }
    }
    // Runs for state 1 as well, so a click without movement also gives back the mouse and removes
    // the filter.
    if (state_ != 0) {
        if (source_)
            source_->releaseMouse();
        qApp->removeEventFilter(this);
        state_ = 0;
        source_ = nullptr;
    }
}

bool CDragManager::eventFilter(QObject*, QEvent* event) {
    if (state_ == 0)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Keys and point are stored before track(), because targets read them through KeyState()
        // and DropPoint() while they answer.
        keys_ = key_bits(me->modifiers());
        point_ = me->globalPosition().toPoint();
        // The first move or key event only shows the cursor and enters state 2. Targets are
        // queried from the next event on.
        if (state_ == 1) {
            setCursor(shapes_[0]);
            state_ = 2;
        } else {
            track();
        }
        return true; // the move is not passed on
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // One key event passes several receivers (window, widget, parents):
        // it is handled once.
        auto* ke = static_cast<QKeyEvent*>(event);
        if (event == last_key_ && int(event->type()) == last_key_type_ &&
            ke->key() == last_key_code_)
            return false;
        last_key_ = event;
        last_key_type_ = int(event->type());
        last_key_code_ = ke->key();
        // A later event may be allocated at the same address, so the remembered pointer is dropped
        // as soon as the event loop runs again.
        QTimer::singleShot(0, this, [this] { last_key_ = nullptr; });
        Qt::KeyboardModifiers m = ke->modifiers();
        const bool press = event->type() == QEvent::KeyPress;
        // For Ctrl and Shift themselves the bit is set from press or release, so the cursor
        // changes with the key even if the event's modifiers still show the earlier state.
        if (ke->key() == Qt::Key_Control)
            m.setFlag(Qt::ControlModifier, press);
        if (ke->key() == Qt::Key_Shift)
            m.setFlag(Qt::ShiftModifier, press);
        keys_ = key_bits(m);
        point_ = QCursor::pos();
        if (state_ == 1) {
            setCursor(shapes_[0]);
            state_ = 2;
        } else {
            track();
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            point_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            drop();
        }
        return false;
    default:
        return false;
    }
}

} // namespace orvl::hubview
