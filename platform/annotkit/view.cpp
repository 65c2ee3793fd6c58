// A page bound to a QWidget: drawing, and mouse and keyboard editing when
// the binding is editable.
#include "annotkit/view.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

namespace orvl::annotkit {

namespace {

constexpr double kSlack = 4.0;  // view pixels around an outline that still hit
constexpr double kHandle = 5.0; // half size of a resize handle

} // namespace

// The record is written byte by byte, so it comes out little-endian whatever the machine's byte
// order: object type 12 puts 12 in byte 4 and 0 in byte 5. The bytes not set here stay 0 from the
// member's initialiser.
NoticeEvent::NoticeEvent(int type, uint16_t object_type) : QEvent(QEvent::Type(type)) {
    record_[0] = 8;
    record_[4] = uint8_t(object_type);
    record_[5] = uint8_t(object_type >> 8);
}

PageView::PageView(Page& page) : page_(page) {}

PageView::~PageView() {
    // Both pointers are QPointers, so a widget destroyed before the view has already cleared them.
    // A palette that still exists must go now, because its buttons' handlers use this view.
    if (window_)
        window_->removeEventFilter(this);
    delete palette_.data();
}

int32_t PageView::ShowPalette(bool show, QPoint position) {
    if (!show) {
        if (palette_)
            palette_->hide();
        return kOk;
    }
    if (!window_)
        return kBadArgument;
    // The palette is built on the first show and kept while hidden. As a child of the bound widget
    // it is destroyed with that widget, which clears palette_; a later show then builds a new one
    // and refills tools_.
    if (!palette_) {
        palette_ = new QWidget(window_, Qt::Tool);
        palette_->setWindowTitle(QWidget::tr("Annotation Tools"));
        auto* layout = new QVBoxLayout(palette_);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(1);
        for (int t = 0; t < kPaletteTools; ++t) {
            auto* b = new QToolButton(palette_);
            b->setText(t == 0 ? QWidget::tr("Select") : QString::number(t));
            b->setObjectName(QStringLiteral("tool%1").arg(t));
            b->setCheckable(true);
            b->setEnabled(t == 0 || IsKnownType(uint16_t(t)));
            // With the palette as context object, the handler is disconnected when the palette
            // goes. A click toggles a checkable button, so the loop also sets the clicked one
            // again: clicking the current tool leaves it checked.
            QObject::connect(b, &QToolButton::clicked, palette_, [this, t] {
                for (QToolButton* other : tools_)
                    if (other)
                        other->setChecked(other == tools_[size_t(t)]);
                StartCreating(uint16_t(t));
            });
            layout->addWidget(b);
            tools_[size_t(t)] = b;
        }
    }
    palette_->move(position);
    palette_->show();
    return kOk;
}

bool PageView::PaletteVisible() const {
    return palette_ && palette_->isVisible();
}

QPoint PageView::PalettePosition() const {
    return palette_ ? palette_->pos() : QPoint();
}

int32_t PageView::DisableTool(int tool) {
    if (tool < 0 || tool >= kPaletteTools)
        return kBadArgument;
    // palette_ is tested first because tools_ holds plain pointers, which are not cleared when the
    // palette is destroyed.
    if (palette_ && tools_[size_t(tool)])
        tools_[size_t(tool)]->setEnabled(false);
    return kOk;
}

int32_t PageView::Bind(QWidget* window, int edit) {
    if (window)
        Q_ASSERT_X(QThread::currentThread() == window->thread(), "PageView::Bind",
                   "a view belongs to its widget's thread");
    // Binding the same widget again changes just edit_ and repaints. For a different widget the
    // event filter moves over and a running drag is dropped, since its press point is in the old
    // widget's coordinates.
    if (window_ != window) {
        if (window_)
            window_->removeEventFilter(this);
        window_ = window;
        if (window_)
            window_->installEventFilter(this);
        drag_ = Drag::None;
    }
    // Editing needs exactly 1 and a window: an `edit` of 2, or 1 with a null window, gives 0, and
    // eventFilter then lets the events through.
    edit_ = window && edit == 1 ? 1 : 0;
    if (window_)
        window_->update();
    return kOk;
}

int32_t PageView::Draw(QPainter& painter) {
    return DrawPage(page_, painter, target_, edit_ == 1);
}

int32_t PageView::StartCreating(uint16_t type) {
    if (type != 0 && !IsKnownType(type))
        return kBadArgument;
    creating_ = type;
    // A creation drag under way belongs to the previous tool. Dropping it makes the coming button
    // release do nothing; a move or resize drag goes on.
    if (drag_ == Drag::Create)
        drag_ = Drag::None;
    return kOk;
}

int32_t PageView::UnderCreation(ObjectId* id) const {
    // The id is 0 even during a drag, because the object is made by create() when the button is
    // released.
    if (id)
        *id = 0;
    return drag_ == Drag::Create ? kOk : kNotCreating;
}

// Ends a drag of the creation tool at (x, y): the new object, or a stamp
// centred on a click. False when nothing was made.
bool PageView::create(double x, double y) {
    Descriptor d;
    d.type = creating_;
    if (creating_ == kBitmap && stamp_placement_) {
        const Bitmap& b = page_.Defaults().bitmap;
        // The stamp is centred on the press point; the release point is not used. Both edges are
        // rounded from the exact position: a bitmap 101 wide at zoom 1 pressed at x 200 spans
        // 149.5 to 250.5, which gives 150 and 251, still 101 wide. The minimum of 1 keeps a tiny
        // or empty bitmap from giving a zero size.
        double w = std::max(1.0, b.width * page_.ZoomX()),
               h = std::max(1.0, b.height * page_.ZoomY());
        d.left = int32_t(std::lround(press_x_ - w / 2));
        d.top = int32_t(std::lround(press_y_ - h / 2));
        d.right = int32_t(std::lround(press_x_ - w / 2 + w));
        d.bottom = int32_t(std::lround(press_y_ - h / 2 + h));
    } else {
        // Less than 2 pixels in both directions is a click and makes nothing; 1 across and 30 down
        // still counts as a drag.
        if (std::abs(x - press_x_) < 2 && std::abs(y - press_y_) < 2)
            return false;
        d.left = int32_t(std::lround(press_x_));
        d.top = int32_t(std::lround(press_y_));
        d.right = int32_t(std::lround(x));
        d.bottom = int32_t(std::lround(y));
        // Lines keep their direction; other objects are normalised.
        if (creating_ != kArrow && creating_ != kShape9) {
            if (d.left > d.right)
                std::swap(d.left, d.right);
            if (d.top > d.bottom)
                std::swap(d.top, d.bottom);
        }
    }
    // The step is recorded before the page changes and taken back when Create refuses the
    // descriptor, so a failed drag leaves no empty undo step.
    page_.RecordStep();
    ObjectId id = 0;
    if (page_.Create(SerializeDescriptor(d), &id) != kOk) {
        page_.UndoStep();
        return false;
    }
    page_.SetCreationMark(id, 1);
    notify(kCommandNotice, creating_);
    return true;
}

void PageView::notify(int type, uint16_t object_type) {
    // The event must be allocated with new: postEvent takes ownership and the queue deletes it
    // after delivery.
    if (window_)
        QCoreApplication::postEvent(window_, new NoticeEvent(type, object_type));
}

// Works as a small state machine: a press picks the drag kind in drag_ and stores its start, moves
// are swallowed, and the release applies the whole distance to the page at once. Returning true
// keeps the event from the widget; false lets the widget handle it as usual.
bool PageView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || edit_ != 1)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton && popups_) {
            ObjectId hit = page_.HitTest(me->position().x(), me->position().y(), kSlack);
            if (!hit)
                return false;
            page_.DeselectAll();
            page_.Select(hit, true);
            notify(kInternalNotice, 0);
            auto* menu = new QMenu(window_);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // popup() returns at once, so this runs later from the event loop. The selection may
            // be empty and the window unbound by then, hence both checks.
            menu->addAction(QMenu::tr("&Delete"), [this] {
                if (page_.SelectedCount() == 0)
                    return;
                page_.DeleteSelected();
                notify(kCommandNotice, 0);
                if (window_)
                    window_->update();
            });
            menu->popup(me->globalPosition().toPoint());
            window_->update();
            return true;
        }
        if (me->button() != Qt::LeftButton)
            return false;
        QPointF at = me->position();
        press_x_ = at.x();
        press_y_ = at.y();
        drag_ = Drag::None;
        dragged_ = 0;
        // An armed tool takes the press before handles and hit testing, so drawing can start on
        // top of an existing object.
        if (creating_ != 0) {
            drag_ = Drag::Create;
            return true;
        }
        // A press on the bottom-right handle of a selected object resizes it.
        page_.Enumerate([&](ObjectId id, uint16_t) {
            const Object* o = page_.Find(id);
            if (!page_.IsSelected(id))
                return true;
            // An object's corners may be stored in either order, as for lines, so the larger
            // coordinate of each pair gives the bottom-right corner. With that corner at view
            // (100, 80), a press at (104, 76) is within 5 both ways and starts a resize.
            double r = page_.ToViewX(std::max(o->left, o->right));
            double b = page_.ToViewY(std::max(o->top, o->bottom));
            if (std::abs(at.x() - r) <= kHandle && std::abs(at.y() - b) <= kHandle) {
                drag_ = Drag::Resize;
                dragged_ = id;
            }
            return true;
        });
        if (drag_ == Drag::None) {
            ObjectId hit = page_.HitTest(at.x(), at.y(), kSlack);
            // The selection changes unless the press hits the one object already selected, or hits
            // nothing while nothing is selected. This must be worked out before DeselectAll clears
            // the old state.
            bool changed = hit == 0 ? page_.SelectedCount() > 0
                                    : !page_.IsSelected(hit) || page_.SelectedCount() != 1;
            page_.DeselectAll();
            if (hit) {
                page_.Select(hit, true);
                drag_ = Drag::Move;
                dragged_ = hit;
            }
            if (changed)
                notify(kInternalNotice, 0);
        }
        window_->update();
        return true;
    }
    case QEvent::MouseMove:
        // Moves during a drag are kept from the widget; nothing is redrawn until the release.
        return drag_ != Drag::None;
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || drag_ == Drag::None)
            return false;
        int32_t dx = int32_t(std::lround(me->position().x() - press_x_));
        int32_t dy = int32_t(std::lround(me->position().y() - press_y_));
        Drag kind = drag_;
        // The drag is over whatever happens below, so the state is cleared before any of the
        // returns.
        drag_ = Drag::None;
        if (kind == Drag::Create) {
            if (create(me->position().x(), me->position().y()))
                window_->update();
            return true;
        }
        // A plain click has done its selecting on the press; stopping here avoids an undo step and
        // a notice for no change.
        if (dx == 0 && dy == 0)
            return true;
        uint16_t type = 0;
        page_.GetType(dragged_, &type);
        int32_t rc = kOk;
        if (kind == Drag::Move) {
            rc = page_.Move(dragged_, dx, dy);
        } else {
            int32_t w = 0, h = 0;
            page_.GetSize(dragged_, &w, &h);
            page_.RecordStep();
            // The size is kept at 1 or more: a width of 10 dragged 30 to the left gives 1, not
            // -20. A refused size takes the recorded step back.
            rc = page_.SetSize(dragged_, std::max(1, w + dx), std::max(1, h + dy));
            if (rc != kOk)
                page_.UndoStep();
        }
        if (rc == kOk)
            notify(kCommandNotice, type);
        window_->update();
        return true;
    }
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Delete with nothing selected is left to the widget, like the other keys.
        if (ke->key() != Qt::Key_Delete || page_.SelectedCount() == 0)
            return false;
        page_.DeleteSelected();
        notify(kCommandNotice, 0);
        window_->update();
        return true;
    }
    default:
        return false;
    }
}

} // namespace orvl::annotkit
