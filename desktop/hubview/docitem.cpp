// A document item of the icon view and its child widgets.
#include "hubview/docitem.h"

#include "hubview/docactions.h"
#include "hubview/docpane.h"
#include "hubview/iconview.h"
#include "hubview/managerapp.h"
#include "hubview/resources.h"
#include "hubview/scopes.h"
#include "hubview/strings.h"

#include "osglue/profile.h"
#include "pageops/pageops.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace orvl::hubview {

namespace {

// Control numbers of the page buttons.
constexpr int kPrevButton = 40000;
constexpr int kNextButton = 40001;
// In pixels. The bar stands to the right of the thumbnail, so Rect adds this to the item's width.
constexpr int kPageBarWidth = 5;

// The item font: "DocV Var Font" of the local settings; "ANSI_VAR_FONT"
// (the default) is the proportional font, anything else the system font.
QFont item_font() {
    // The default passed to the call is the very value tested below, so a missing setting selects
    // the proportional font.
    char value[64] = {};
    ReadLocalProfileString("KEL Local String", "DocV Var Font", value, sizeof value,
                           "ANSI_VAR_FONT");
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (std::string_view(value) != "ANSI_VAR_FONT")
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return font;
}

// The system font of an unexamined In Box caption: heavier than the others.
QFont unexamined_font() {
    QFont font = item_font();
    font.setBold(true);
    return font;
}

// Without an application object the answer is no, which leaves captions disabled and items not
// modifiable.
bool admin() {
    const CManagerApp* app = theApp();
    return app && app->m_adminMode;
}

} // namespace

// ---- Thumbnail window -----------------------------------------------------------

CThumbnailWnd::CThumbnailWnd(CDocItem* item, QWidget* parent) : QFrame(parent), item_(item) {
    setObjectName("CThumbnailWnd");
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void CThumbnailWnd::SetImage(const QImage& image) {
    // A null image is allowed and clears the box: paintEvent then draws no picture, only the white
    // ground and the frames.
    image_ = image;
    update();
}

QRect CThumbnailWnd::PictureRect() const {
    if (image_.isNull())
        return {};
    const int s = CDocIconView::kThumbSize;
    const int w = width(), h = height();
    // A picture at least as high as wide and less than twice as high fills
    // the box; any other is drawn at three quarters of its size, centred.
    if (image_.width() > 0 && image_.height() / image_.width() == 1)
        return {0, 0, w, h};
    // kThumbSize is a percentage of the picture's own size.
    const int pw = image_.width() * s / 100, ph = image_.height() * s / 100;
    return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

void CThumbnailWnd::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (!image_.isNull()) {
        // The source leaves out the picture's last column.
        painter.drawImage(PictureRect(),
                          image_.copy(0, 0, std::max(1, image_.width() - 1), image_.height()));
    }
    if (item_->Selected()) {
        // Red marks a selected document that may be modified, grey one that may not. It is drawn
        // after the picture, which would otherwise cover it.
        painter.setPen(QPen(item_->MayModify() ? QColor(255, 0, 0) : QColor(192, 192, 192), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(2, 2, -2, -2));
    }
    if (item_->DropTarget()) {
        // The exclusive-or changes whatever is already painted, so the highlight has to come last.
        // On white, the red part 255 becomes 127 and the other parts stay 255, which gives a cyan
        // tint.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(rect(), QColor(128, 0, 0));
    }
}

void CThumbnailWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // The click point in content coordinates: the item's corner plus the
    // point inside the thumbnail below the caption.
    const QPoint content =
        event->position().toPoint() + QPoint(item_->x(), item_->y() + item_->view()->U());
    // With the item at (100, 50) and a caption height of 20, a click at (5, 5) in the thumbnail is
    // passed on as (105, 75).
    item_->view()->ItemClick(item_, content, event->modifiers());
}

void CThumbnailWnd::mouseMoveEvent(QMouseEvent* event) {
    // Qt sends the moves of a pressed button to the widget that was pressed, so the thumbnail
    // hands them to the view. They go by way of global coordinates because the view expects points
    // of its viewport, not of this widget.
    CDocIconView* view = item_->view();
    if (view->Dragging())
        view->DragMove(view->viewport()->mapFromGlobal(event->globalPosition().toPoint()));
}

void CThumbnailWnd::mouseReleaseEvent(QMouseEvent* event) {
    CDocIconView* view = item_->view();
    if (event->button() == Qt::LeftButton && view->Dragging())
        view->DragRelease(view->viewport()->mapFromGlobal(event->globalPosition().toPoint()));
}

void CThumbnailWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        ViewDocument(item_->id(), item_->MayModify() ? 1 : 0);
}

void CThumbnailWnd::contextMenuEvent(QContextMenuEvent* event) {
    // The document's commands reach the pane as frame commands.
    CManagerView* pane = item_->view()->pane();
    // The commands act through the pane's selection. A click on an unselected item makes it the
    // only one selected; a click within a selection keeps the whole selection.
    if (!item_->Selected())
        pane->SelectIds({item_->id()});
    QMenu menu(this);
    menu.setObjectName("123");
    const struct {
        int id;
        const char* text;
    } entries[] = {{ID_DELETE, QT_TR_NOOP("&Delete")},
                   {ID_RENAME, QT_TR_NOOP("&Rename")},
                   {ID_DUPLICATE, QT_TR_NOOP("D&uplicate")},
                   {ID_SPLIT, QT_TR_NOOP("&Split")},
                   {ID_REMOVE_PAGE, QT_TR_NOOP("Remo&ve Page")}};
    for (const auto& e : entries) {
        QAction* a = menu.addAction(tr(e.text));
        a->setObjectName(QString::number(e.id));
        a->setEnabled(pane->CommandEnabled(e.id));
        // The number is copied for the lambda, since e refers to an element of a local array. With
        // the pane as context object, the connection ends when the pane does.
        const int id = e.id;
        connect(a, &QAction::triggered, pane, [pane, id] { pane->RunCommand(id); });
    }
    // A menu opened from the keyboard has no useful cursor position, so it appears just inside the
    // thumbnail's corner.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : mapToGlobal(contentsRect().topLeft() + QPoint(5, 5));
    CDocIconView::ShowContextMenu(&menu, at);
}

// ---- Caption --------------------------------------------------------------------

CCaptionEdit::CCaptionEdit(CDocItem* item, QWidget* parent) : QLineEdit(parent), item_(item) {
    setObjectName("CCaptionEdit");
    // The limit holds for typed text as well as for text set by the program.
    setMaxLength(39);
    setFrame(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
    // Without the administrator permission the name is shown greyed.
    setEnabled(admin());
}

void CCaptionEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The commit comes before the change of focus: it brings caption and name into line, so
        // focusOutEvent finds no difference and does not commit a second time.
        item_->CommitName();
        item_->thumbnail()->setFocus();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CCaptionEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // CommitName also marks the document examined, so merely leaving an unchanged caption must not
    // call it. Enter does call it, changed or not.
    if (admin() && text() != item_->entry().name)
        item_->CommitName();
}

// ---- Page bar -------------------------------------------------------------------

CPageBar::CPageBar(CDocItem* item, QWidget* parent) : QWidget(parent), item_(item) {
    setObjectName("CPageBar");
}

void CPageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
}

void CPageBar::mousePressEvent(QMouseEvent* event) {
    // Marks a drag that began on the bar; without it, moves and releases are ignored.
    if (event->button() == Qt::LeftButton)
        captured_ = true;
}

void CPageBar::mouseMoveEvent(QMouseEvent* event) {
    if (!captured_)
        return;
    // The page under the cursor's height along the thumbnail.
    const QWidget* thumb = item_->thumbnail();
    // Global coordinates are needed because TrackPage moves the bar itself during the drag, which
    // shifts the bar's own coordinates under the cursor.
    const int top = thumb->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + thumb->height();
    const int y = int(event->globalPosition().y());
    // Besides positions outside the thumbnail, this stops a height of zero before the division
    // below.
    if (y < top || y > bottom || bottom == top)
        return;
    // With 4 pages and a height of 200, a cursor 100 below the top gives 4 * 100 / 200 + 1 = 3. At
    // the very bottom the result is 5, which the check against the page count drops.
    const int page = item_->PageCount() * (y - top) / (bottom - top) + 1;
    if (page != item_->ShownPage() && page <= item_->PageCount())
        item_->TrackPage(page);
}

void CPageBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !captured_)
        return;
    captured_ = false;
    // The drag only moved the bar and the indicator; the thumbnail is read once, here, for the
    // page finally chosen.
    item_->ShowPage(item_->ShownPage());
}

// ---- Item -----------------------------------------------------------------------

CDocItem::CDocItem(CDocIconView* view, int x, int y, const DocumentEntry& entry)
    : QObject(view), view_(view), entry_(entry), x_(x), y_(y) {
    // The permission comes from the application's current mode, whatever the entry passed in says.
    entry_.may_modify = admin();
    // At least one page is assumed even for a count of 0, because pages_ is a divisor when the bar
    // is placed.
    pages_ = std::max<int>(1, entry_.pages);
    // The widgets are children of the view's surface, not of the item, which is why the destructor
    // has to dispose of them itself.
    QWidget* surface = view->viewport();
    thumb_ = new CThumbnailWnd(this, surface);
    caption_ = new CCaptionEdit(this, surface);
    caption_->setText(entry_.name);
    const CManagerApp* app = theApp();
    caption_->setFont(app && app->m_folderType == 2 && !entry_.examined ? unexamined_font()
                                                                        : item_font());
    prev_ = new QPushButton(QStringLiteral("<"), surface);
    prev_->setObjectName(QString::number(kPrevButton));
    next_ = new QPushButton(QStringLiteral(">"), surface);
    next_->setObjectName(QString::number(kNextButton));
    for (QPushButton* b : {prev_.data(), next_.data()}) {
        b->setFont(item_font());
        // A click on a page button thus leaves the focus where it is, and a caption being edited
        // is not committed by it.
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(prev_, &QPushButton::clicked, this, [this] { ShowPage(shown_page_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { ShowPage(shown_page_ + 1); });
    indicator_ = new QLabel(surface);
    indicator_->setObjectName("CPageStatic");
    indicator_->setFont(item_font());
    indicator_->setFrameShape(QFrame::Panel);
    indicator_->setFrameShadow(QFrame::Sunken);
    indicator_->setAutoFillBackground(true);
    indicator_->setAlignment(Qt::AlignCenter);
    QPalette p = indicator_->palette();
    p.setColor(QPalette::Window, Qt::white);
    indicator_->setPalette(p);
    bar_ = new CPageBar(this, surface);
    // The widgets get their places before they are shown. The page controls are shown or hidden by
    // the placing itself, so only thumbnail and caption need show below.
    Place();
    updateButtons();
    thumb_->show();
    caption_->show();
    // Passing false keeps a document from counting as examined just because its icon appeared.
    loadThumbnail(false);
}

// The pointers are QPointers: if the surface has already deleted its children, they read as null
// and are skipped.
CDocItem::~CDocItem() {
    // Later: one of the widgets may be handling the event that ends the item.
    for (QWidget* w : widgets())
        if (w)
            w->deleteLater();
}

std::vector<QWidget*> CDocItem::widgets() const {
    return {thumb_.data(), caption_.data(),   prev_.data(),
            next_.data(),  indicator_.data(), bar_.data()};
}

void CDocItem::Hide() {
    for (QWidget* w : widgets())
        if (w)
            w->hide();
}

QRect CDocItem::Rect() const {
    const int u = view_->U();
    // The height covers the caption above and the row of page controls below. With W 100, H 120
    // and U 20 the item is 105 by 160.
    return {x_, y_, view_->W() + kPageBarWidth, view_->H() + 2 * u};
}

void CDocItem::Place() {
    const int u = view_->U();
    // The stored position is in content coordinates: x 300 with the view scrolled by 250 puts the
    // widgets at 50.
    const QPoint at = QPoint(x_, y_) - view_->ScrollPosition();
    caption_->setGeometry(at.x(), at.y(), view_->W(), u);
    thumb_->setGeometry(at.x(), at.y() + u, view_->W(), view_->H());
    placePageControls();
}

void CDocItem::placePageControls() {
    const int u = view_->U();
    const QRect t = thumb_->geometry();
    const int left = t.left() + (t.width() / 5) * 3;
    const int top = t.top() + t.height();
    prev_->setGeometry(left, top, u, u + 2);
    // The buttons overlap by one pixel so that their borders meet in a single line.
    next_->setGeometry(left + u - 1, top, u, u + 2);
    const QString text = HvString(IDS_PAGE_OF).arg(shown_page_).arg(pages_);
    indicator_->setText(text);
    // The width follows the text, and the label ends where the previous button begins, so it grows
    // to the left as the numbers get longer.
    const int width = QFontMetrics(indicator_->font()).horizontalAdvance(text) + u - 1;
    indicator_->setGeometry(left - width, top, width, u + 2);
    // Each page has an equal share of the height: at 200 high with 4 pages the bar is 50 high and
    // page 3 starts at 100. With 300 pages the share would be 0, so one pixel is kept.
    const int bar_height = std::max(1, t.height() / pages_);
    bar_->setGeometry(t.left() + t.width(), t.top() + (shown_page_ - 1) * t.height() / pages_,
                      kPageBarWidth, bar_height);
    const bool several = pages_ > 1;
    for (QWidget* w :
         {static_cast<QWidget*>(prev_.data()), static_cast<QWidget*>(next_.data()),
          static_cast<QWidget*>(indicator_.data()), static_cast<QWidget*>(bar_.data())})
        w->setVisible(several);
}

bool CDocItem::MoveTo(int x, int y, bool store) {
    x_ = x;
    y_ = y;
    Place();
    BringToTop();
    // The widgets have moved by now, and a failed store does not move them back. With store off,
    // the server is not called and the result is true.
    return !store || DocXSetObjectLocation(entry_.id, x_, y_) == 0;
}

void CDocItem::BringToTop() {
    thumb_->raise();
    caption_->raise();
    // A document of one page has its page controls hidden, so they need no raising.
    if (pages_ > 1) {
        prev_->raise();
        next_->raise();
        indicator_->raise();
        bar_->raise();
    }
}

void CDocItem::Select(bool on) {
    // An item already selected is raised too; only the repaint depends on a change.
    if (on)
        BringToTop();
    if (selected_ != on) {
        selected_ = on;
        thumb_->update();
    }
}

void CDocItem::SetDropTarget(bool on) {
    if (drop_target_ != on) {
        drop_target_ = on;
        thumb_->update();
    }
}

void CDocItem::Refresh(const DocumentEntry& entry) {
    // The item keeps its own permission; the flag in the new entry is not taken over.
    const bool may_modify = entry_.may_modify;
    entry_ = entry;
    entry_.may_modify = may_modify;
    caption_->setText(entry_.name);
    pages_ = std::max<int>(1, entry_.pages);
    // If page 5 was shown and 3 pages are left, page 3 is shown.
    shown_page_ = std::min(shown_page_, pages_);
    placePageControls();
    updateButtons();
    loadThumbnail(true);
}

void CDocItem::TrackPage(int page) {
    // Only the position changes here: no thumbnail is read and the document is not marked
    // examined, which keeps dragging cheap. ShowPage does the rest on release.
    shown_page_ = std::clamp(page, 1, pages_);
    placePageControls();
}

void CDocItem::ShowPage(int page) {
    // The clamping means that callers may pass a page one beyond either end, as the button
    // handlers could.
    shown_page_ = std::clamp(page, 1, pages_);
    placePageControls();
    updateButtons();
    loadThumbnail(true);
    if (selected_)
        view_->pane()->UpdateCommands();
}

void CDocItem::updateButtons() {
    prev_->setEnabled(shown_page_ > 1);
    next_->setEnabled(shown_page_ < pages_);
}

void CDocItem::loadThumbnail(bool examined) {
    // A page the user turned to marks the document examined; the answer of
    // a page shown no longer is dropped.
    if (examined) {
        SuspendEvents suspend(false);
        DocXExaminedDocument(entry_.id, 1);
    }
    // The old picture goes at once, so the previous page is not seen under the new page number
    // while the new one loads.
    thumb_->SetImage({});
    answered_ = false;
    // Each load gets a new number, and the callback keeps its own copy. If the user turns to page
    // 2 as request 5 and to page 3 as request 6, a late answer to 5 no longer matches and is
    // ignored.
    const int request = ++request_;
    view_->Loader().Load(this, entry_.id, std::uint16_t(shown_page_),
                         [this, request](const QImage& image) {
                             if (request != request_)
                                 return;
                             // This is set for a null image as well, so it tells that an answer
                             // came, not that there is a picture.
                             answered_ = true;
                             thumb_->SetImage(image);
                         });
}

void CDocItem::CommitName() {
    SuspendEvents suspend(false);
    // Committing counts as examining the document, even if the name turns out unchanged.
    DocXExaminedDocument(entry_.id, 1);
    const QString text = caption_->text();
    if (text != entry_.name) {
        // The copy is taken before the rename, so the former name can be put back whatever happens
        // to the entry during the call.
        const QString old = entry_.name;
        WaitCursor wait;
        const DocumentModel* docs = view_->pane()->documents();
        // On success the name is read back from the model rather than taken from the caption, so
        // the item shows what the list holds. If the rename fails or the document has left the
        // model, the old name stays.
        if (view_->pane()->RenameDocument(entry_.id, text) && docs->RowOf(entry_.id) >= 0)
            entry_.name = docs->entry(docs->RowOf(entry_.id)).name;
        else
            entry_.name = old;
    }
    // This puts the former name back into the caption after a failed rename.
    if (caption_->text() != entry_.name)
        caption_->setText(entry_.name);
}

} // namespace orvl::hubview
