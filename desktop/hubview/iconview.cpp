// The icon view of the document pane.
#include "hubview/iconview.h"

#include "hubview/docactions.h"
#include "hubview/docpane.h"
#include "hubview/dragmanager.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/resources.h"
#include "hubview/scopes.h"
#include "hubview/strings.h"

#include "osglue/boundary.h"
#include "pageops/pageops.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace orvl::hubview {

namespace {

// The auto-scroll timer's number.
constexpr int kScrollTimer = 10;
// How far a press may move and still count as a click.
constexpr int kClickSlop = 4;

} // namespace

// The view takes no keyboard focus itself; mousePressEvent hands it to the pane. The font height
// kept in unit_ sets how wide the edge zones are, and the rubber band lets mouse events through to
// the widgets below it. The scroll timer is single-shot, so each firing scrolls one step and a
// further DragMove near an edge has to arm it again.
CDocIconView::CDocIconView(CManagerView* pane) : QAbstractScrollArea(pane), pane_(pane) {
    setObjectName("CDocIconView");
    setFocusPolicy(Qt::NoFocus);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::ArrowCursor);
    unit_ = QFontMetrics(font()).height();
    horizontalScrollBar()->setSingleStep(kLine);
    verticalScrollBar()->setSingleStep(kLine);
    horizontalScrollBar()->setPageStep(kPage);
    verticalScrollBar()->setPageStep(kPage);
    outline_widget_ = new QRubberBand(QRubberBand::Rectangle, viewport());
    outline_widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
    outline_widget_->hide();
    scroll_timer_ = new QTimer(this);
    scroll_timer_->setObjectName(QString::number(kScrollTimer));
    scroll_timer_->setSingleShot(true);
    connect(scroll_timer_, &QTimer::timeout, this, [this] { autoScroll(); });
}

CDocIconView::~CDocIconView() {
    // Reads still running deliver nothing once the items are gone.
    loader_.Drain();
    Clear();
}

// The drag pointers are dropped first, since they would otherwise point at items about to be
// destroyed. items_ is emptied before the scroll bars move, because a bar change runs
// scrollContentsBy, which places every item in the list. Resetting built_ is what lets Build run
// again.
void CDocIconView::Clear() {
    dragging_ = false;
    dragged_ = target_ = nullptr;
    for (CDocItem* item : items_) {
        item->Hide();
        item->deleteLater();
    }
    items_.clear();
    built_ = false;
    extent_ = {};
    scroll_x_ = scroll_y_ = 0;
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    UpdateExtent();
}

// Works in content coordinates and takes the reference's width as the width the new item needs. In
// an unscrolled view 300 wide, a 100 wide reference at x 5 ends at 105 and leaves 195, so the next
// item goes to x 110. From there the reference ends at 210 and leaves 90, less than 105, so the
// next one starts a new row at x 5. Without a reference the place is (5, 5).
QPoint CDocIconView::placeAfter(const CDocItem* reference) const {
    if (!reference)
        return {5, 5};
    const QRect r = reference->Rect();
    const int right = r.x() + r.width();
    if (viewport()->width() + scroll_x_ - right < r.width() + 5)
        return {5, r.y() + r.height() + 5};
    return {right + 5, r.y()};
}

int CDocIconView::testhooks_items_until_no_memory = -1;

CDocItem* CDocIconView::MakeItem(int x, int y, const DocumentEntry& entry) {
    return orvl::osglue::guarded(
        [&] {
            // Counts down per item: with 2, two items are made, the third throws, and the counter
            // is then -1, so later items are made normally again.
            if (testhooks_items_until_no_memory >= 0 && testhooks_items_until_no_memory-- == 0)
                throw std::bad_alloc();
            return new CDocItem(this, x, y, entry);
        },
        [&]() -> CDocItem* {
            HvMessage(this, IDS_NO_MEMORY, BoxIcon::Error);
            return nullptr;
        });
}

// Runs in two passes: documents with a stored position are placed at once, the others wait until
// the item they should follow is known. Updates of the viewport stay off meanwhile, so an exit
// added further down must switch them on again.
void CDocIconView::Build() {
    if (built_)
        return;
    WaitCursor wait;
    viewport()->setUpdatesEnabled(false);
    std::vector<CDocItem*> waiting;
    CDocItem* reference = nullptr;
    CDocItem* last_placed = nullptr;
    QPoint highest(5, 5);
    for (const DocumentEntry* entry : pane_->documents()->entries()) {
        std::int32_t x = 0, y = 0;
        // A nonzero result means no usable position. Such an item is made at (0, 0) and gets its
        // real place from MoveTo in the second pass; it joins items_ only then.
        const bool located = DocXGetObjectLocation(entry->id, &x, &y) == 0;
        CDocItem* item = MakeItem(located ? x : 0, located ? y : 0, *entry);
        if (!item)
            break; // out of memory: the items made so far are shown
        if (!located) {
            waiting.push_back(item);
            continue;
        }
        items_.push_back(item);
        // Kept as a fallback because the comparison starts at (5, 5): a lone item stored at
        // exactly (5, 5) is neither lower nor further right and never becomes the reference.
        // Without the fallback the first waiting item would be put on top of it.
        last_placed = item;
        // The lowest, right-most positioned item: the others follow it.
        if (y > highest.y() || (y == highest.y() && x > highest.x())) {
            highest = {x, y};
            reference = item;
        }
    }
    if (!reference)
        reference = last_placed;
    for (CDocItem* item : waiting) {
        const QPoint at = placeAfter(reference);
        if (!item->MoveTo(at.x(), at.y())) {
            // A position that can't be stored leaves the item out.
            item->Hide();
            item->deleteLater();
            continue;
        }
        items_.push_back(item);
        // Each placed item becomes the reference of the next, so the waiting ones form a row that
        // wraps instead of sharing one place.
        reference = item;
    }
    // Also set when the loop above stopped early, so another Build does nothing until Clear has
    // run.
    built_ = true;
    ApplySelection();
    UpdateExtent();
    viewport()->setUpdatesEnabled(true);
}

// The pane owns the selection and the items only mirror it. several_ is counted from the pane's
// ids, and it later decides whether a drag stays in the view or goes to the drag manager.
void CDocIconView::ApplySelection() {
    if (syncing_)
        return;
    const std::vector<std::uint32_t> ids = pane_->SelectedIds();
    for (CDocItem* item : items_)
        item->Select(std::find(ids.begin(), ids.end(), item->id()) != ids.end());
    several_ = ids.size() > 1;
}

// Does nothing before Build, which will read the entry from the pane anyway, or when the document
// already has an item, so an id is not shown twice.
void CDocIconView::AddItem(const DocumentEntry& entry) {
    if (!built_ || Item(entry.id))
        return;
    std::int32_t x = 0, y = 0;
    QPoint at;
    bool placed = DocXGetObjectLocation(entry.id, &x, &y) == 0;
    if (placed)
        at = {x, y};
    else
        at = placeAfter(items_.empty() ? nullptr : items_.back());
    CDocItem* item = MakeItem(at.x(), at.y(), entry);
    if (!item)
        return;
    if (!placed)
        item->MoveTo(at.x(), at.y());
    // Arrange walks items_ from the front, so the new item will take the first cell of the grid.
    items_.insert(items_.begin(), item);
    ApplySelection();
    // Must come before the scrolling below: a scroll bar clamps its value to its range, and the
    // old range may end above the new item. With a viewport 400 high, a bottom edge at 520 needs
    // the value 120.
    UpdateExtent();
    // Scrolled just far enough to show the new item.
    const QRect r = item->Rect();
    if (r.bottom() - scroll_y_ > viewport()->height())
        verticalScrollBar()->setValue(r.bottom() - viewport()->height());
    else if (r.top() < scroll_y_)
        verticalScrollBar()->setValue(r.top());
}

void CDocIconView::RemoveItem(std::uint32_t id) {
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [id](const CDocItem* i) { return i->id() == id; });
    if (it == items_.end())
        return;
    CDocItem* item = *it;
    // A drag that involves this item ends here, as its pointers must not outlive the item. With
    // dragging_ false, later moves, the release and the scroll timer return early.
    if (dragged_ == item || target_ == item) {
        dragging_ = false;
        dragged_ = target_ = nullptr;
    }
    items_.erase(it);
    // Deleted later: the removal may come from one of the item's own
    // widgets (its context menu).
    item->Hide();
    item->deleteLater();
    UpdateExtent();
}

CDocItem* CDocIconView::Item(std::uint32_t id) const {
    for (CDocItem* item : items_)
        if (item->id() == id)
            return item;
    return nullptr;
}

// Lays the items out in items_ order from the origin, so it scrolls back there first.
void CDocIconView::Arrange() {
    viewport()->setUpdatesEnabled(false);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    scroll_x_ = scroll_y_ = 0;
    extent_ = {};
    {
        WaitCursor wait;
        int x = 5, y = 5;
        for (CDocItem* item : items_) {
            const QRect r = item->Rect();
            // With a viewport 320 wide and items 100 wide, the cells start at 5, 110 and 215; the
            // fourth would start at 320 and wraps. The test for x 5 keeps an item wider than the
            // viewport in its row instead of leaving an empty row before it.
            if (x != 5 && x + r.width() > viewport()->width()) {
                x = 5;
                y += r.height() + 5;
            }
            // A failed move ends the arranging; the remaining items keep their positions.
            if (!item->MoveTo(x, y))
                break;
            x += r.width() + 5;
        }
    }
    UpdateExtent();
    viewport()->setUpdatesEnabled(true);
}

// Needed after items are added, removed or moved and after a resize. Content reaching to 900 in a
// viewport 700 wide gives the range 0 to 200; an empty view gives 0 to 0. It also takes back the
// extra range that autoScroll may have added. If a range shrinks below the current value, the bar
// clamps it and the items are placed anew through scrollContentsBy.
void CDocIconView::UpdateExtent() {
    extent_ = {};
    for (const CDocItem* item : items_) {
        const QRect r = item->Rect();
        extent_.setRight(std::max(extent_.right(), r.x() + r.width()));
        extent_.setBottom(std::max(extent_.bottom(), r.y() + r.height()));
    }
    // The bars show only while the content is larger than the client area.
    horizontalScrollBar()->setRange(0, std::max(0, extent_.right() - viewport()->width()));
    verticalScrollBar()->setRange(0, std::max(0, extent_.bottom() - viewport()->height()));
}

// The items are widgets, so scrolling means placing each one again from the new offset. The
// offsets are read from the bars rather than summed from the deltas, so they can't drift.
void CDocIconView::scrollContentsBy(int, int) {
    scroll_x_ = horizontalScrollBar()->value();
    scroll_y_ = verticalScrollBar()->value();
    for (CDocItem* item : items_)
        item->Place();
}

void CDocIconView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateExtent();
}

// The order of the tests decides the corners: top wins over left, and both win over bottom and
// right. With unit_ 16 and a viewport of 300 by 200, (8, 100) gives 3, (8, 10) gives 1 and (290,
// 190) gives 2.
int CDocIconView::EdgeZone(const QPoint& p) const {
    const int w = viewport()->width(), h = viewport()->height();
    if (p.y() <= unit_)
        return 1;
    if (p.x() <= unit_)
        return 3;
    if (p.y() + unit_ >= h)
        return 2;
    if (p.x() + unit_ >= w)
        return 4;
    return 0;
}

bool CDocIconView::CanRemovePage() const {
    const std::vector<std::uint32_t> ids = pane_->SelectedIds();
    if (ids.size() != 1)
        return false;
    const CDocItem* item = Item(ids[0]);
    return item && item->MayModify() && item->PageCount() > 1;
}

// As for removing a page, it takes exactly one selected document that has an item here, may be
// modified and has more than one page. Page 1 is refused as well, since no page comes before it.
bool CDocIconView::CanSplit() const {
    const std::vector<std::uint32_t> ids = pane_->SelectedIds();
    if (ids.size() != 1)
        return false;
    const CDocItem* item = Item(ids[0]);
    return item && item->MayModify() && item->PageCount() > 1 && item->ShownPage() != 1;
}

void CDocIconView::deselectAll() {
    pane_->SelectIds({});
}

void CDocIconView::ItemClick(CDocItem* item, const QPoint& content,
                             Qt::KeyboardModifiers modifiers) {
    std::vector<std::uint32_t> ids = pane_->SelectedIds();
    // Ctrl toggles the item and returns before any drag state is set, so a press with Ctrl never
    // starts a drag.
    if (modifiers & Qt::ControlModifier) {
        const auto it = std::find(ids.begin(), ids.end(), item->id());
        if (it != ids.end())
            ids.erase(it);
        else
            ids.push_back(item->id());
        pane_->SelectIds(ids);
        several_ = ids.size() >= 2;
        return;
    }
    // A press on an item that is already selected leaves the selection alone, so that several
    // documents can be dragged together. If the press turns out to be a plain click, DragRelease
    // narrows the selection to this item.
    if (!item->Selected()) {
        item->BringToTop();
        pane_->SelectIds({item->id()});
        several_ = false;
    }
    dragged_ = item;
    // start_ is kept in content coordinates and last_ in client coordinates: content (250, 400) in
    // a view scrolled down by 300 is client (250, 100). offset_ is the grab point inside the
    // outline, which keeps the outline from jumping to the pointer.
    start_ = content;
    last_ = content - ScrollPosition();
    if (!several_) {
        outline_ = item->thumbnail()->geometry().adjusted(-1, -1, 1, 1);
        offset_ = last_ - outline_.topLeft();
        drawOutline();
    }
    dragging_ = true;
}

void CDocIconView::drawOutline() {
    outline_widget_->setGeometry(outline_);
    outline_widget_->show();
    outline_widget_->raise();
}

// The view's own drag ends before the manager's begins: later calls of DragMove and DragRelease
// return at once, no item stays marked as a target and the timer can't scroll.
void CDocIconView::handToDragManager() {
    dragging_ = false;
    outline_widget_->hide();
    if (target_)
        target_->SetDropTarget(false);
    target_ = nullptr;
    scroll_timer_->stop();
    TheDragManager().BeginDrag(pane_, HV_DRAG_DOCVIEW, pane_->dragItem(), 0, HV_MSG_DRAG_NOTIFY);
}

// Only a single item is dragged inside the view. A selection of several goes to the drag manager
// on the first move, a single item once the pointer leaves the viewport.
void CDocIconView::DragMove(const QPoint& client) {
    if (!dragging_ || !dragged_)
        return;
    if (several_) {
        handToDragManager();
        return;
    }
    outline_widget_->hide();
    if (!viewport()->rect().contains(client)) {
        handToDragManager();
        return;
    }
    outline_.moveTopLeft(client - offset_);
    drawOutline();
    const int zone = EdgeZone(client);
    // Only another item's thumbnail counts as a target; the rest of an item and the dragged item
    // itself do not.
    QWidget* under = viewport()->childAt(client);
    CDocItem* over = nullptr;
    for (CDocItem* item : items_)
        if (item != dragged_ && under == item->thumbnail())
            over = item;
    if (over != target_) {
        if (target_)
            target_->SetDropTarget(false);
        target_ = over;
    }
    // In an edge zone the target loses its mark but stays in target_.
    if (target_)
        target_->SetDropTarget(zone == 0);
    // Near an edge the view scrolls, except past its origin.
    if (zone != 0 && !(zone == 3 && scroll_x_ == 0) && !(zone == 1 && scroll_y_ == 0))
        scroll_timer_->start(kAutoScrollMs);
    last_ = client;
}

bool CDocIconView::AutoScrolling() const {
    return scroll_timer_->isActive();
}

void CDocIconView::autoScroll() {
    if (!dragging_ || several_)
        return;
    // The timer may fire after the pointer has left the edge, because DragMove doesn't stop it;
    // the zone of the last position is therefore checked again.
    const int zone = EdgeZone(last_);
    if (zone == 0)
        return;
    outline_widget_->hide();
    if (target_)
        target_->SetDropTarget(false);
    // Zones 1 and 2 move the vertical bar, 3 and 4 the horizontal one, with 1 and 3 going back. At
    // value 90 of a maximum of 100, a step of 16 raises the maximum to 106 first, as the bar would
    // otherwise stop at 100. The outline stays hidden until the next DragMove draws it.
    QScrollBar* bar = zone == 1 || zone == 2 ? verticalScrollBar() : horizontalScrollBar();
    const int step = zone == 1 || zone == 3 ? -kLine : kLine;
    // Down and right go past the content: the range grows with the step.
    if (step > 0 && bar->value() + step > bar->maximum())
        bar->setMaximum(bar->value() + step);
    bar->setValue(std::max(0, bar->value() + step));
}

void CDocIconView::DragRelease(const QPoint& client) {
    if (!dragging_)
        return;
    dragging_ = false;
    scroll_timer_->stop();
    outline_widget_->hide();
    CDocItem* dragged = dragged_;
    dragged_ = nullptr;
    if (!dragged)
        return;
    // The distance is taken in content coordinates, so scrolling during the drag counts: a press
    // at content y 100 released at client y 100 after scrolling down 160 has moved by 160.
    const QPoint content = client + ScrollPosition();
    const int dx = content.x() - start_.x(), dy = content.y() - start_.y();
    // An offset of 4 in either direction is still a click, 5 is a move. A drop on a target doesn't
    // depend on this.
    const bool moved = std::abs(dx) > kClickSlop || std::abs(dy) > kClickSlop;
    SuspendEvents suspend(false);
    if (several_) {
        if (!moved) {
            pane_->SelectIds({dragged->id()});
            several_ = false;
        }
        return;
    }
    if (CDocItem* target = target_) {
        target_ = nullptr;
        target->SetDropTarget(false);
        const std::uint32_t source = dragged->id(), into = target->id();
        // The dragged document's pages go before the page the target shows;
        // the dragged document is deleted.
        if (DocXInsertDocument(source, into, std::uint16_t(target->ShownPage()), 1) == 0) {
            // The target is read again so that its item shows the new state before the reload; if
            // the read fails, it keeps the old one until then.
            DocumentEntry entry;
            if (ReadDocumentEntry(into, &entry))
                target->Refresh(entry);
            emit documentInserted(source, into);
            // The pane reloads once this mouse event is over.
            QMetaObject::invokeMethod(
                this,
                [] {
                    if (CManagerApp* app = theApp())
                        app->RefreshDocuments();
                },
                Qt::QueuedConnection);
        }
    } else if (moved) {
        dragged->MoveBy(dx, dy);
    }
    // Queued, so the ranges are recomputed after this release has been handled. With the view as
    // the context object, Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { UpdateExtent(); }, Qt::QueuedConnection);
}

// A left press on the empty surface clears the selection; other buttons leave it as it is. The
// focus goes to the pane because this view doesn't accept it.
void CDocIconView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        deselectAll();
        pane_->setFocus();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CDocIconView::wheelEvent(QWheelEvent* event) {
    QAbstractScrollArea::wheelEvent(event);
}

bool CDocIconView::viewportEvent(QEvent* event) {
    return QAbstractScrollArea::viewportEvent(event);
}

void CDocIconView::ShowContextMenu(QMenu* menu, const QPoint& global) {
    if (testhooks_menu)
        testhooks_menu(menu);
    else
        menu->exec(global);
}

void CDocIconView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName("124");
    // An entry is enabled only if the pane handles the command at all and allows it at this
    // moment. The object name carries the command number, so an action can be found without its
    // translated text.
    auto add = [&](QMenu* m, int id, const QString& text) {
        QAction* a = m->addAction(text);
        a->setObjectName(QString::number(id));
        a->setEnabled(CManagerView::HandlesCommand(id) && pane_->CommandEnabled(id));
        connect(a, &QAction::triggered, pane_, [this, id] { pane_->RunCommand(id); });
    };
    add(&menu, ID_SELECT_ALL, tr("Select All"));
    add(&menu, ID_ARRANGE, tr("&Arrange"));
    QMenu* sort = menu.addMenu(tr("Sort &By"));
    add(sort, ID_SORT_NAME, tr("&Name"));
    add(sort, ID_SORT_SIZE, tr("&Size"));
    add(sort, ID_SORT_PAGES, tr("&Pages"));
    add(sort, ID_SORT_DATE, tr("&Date"));
    // A menu opened from the keyboard has no pointer position to use, so it appears near the
    // view's top left corner.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(QPoint(5, 5));
    // The menu lives on the stack, which works because exec returns only after the menu has
    // closed.
    ShowContextMenu(&menu, at);
}

std::function<void(QMenu*)> CDocIconView::testhooks_menu;

} // namespace orvl::hubview
