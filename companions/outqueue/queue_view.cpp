// The outgoing queue view.
#include "outqueue/queue_view.h"
#include "outqueue/strings.h"

#include "osglue/profile.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

namespace orvl::outqueue {

namespace {

// Shows the job list as a table whose selection lives in the list's own flags, not in Qt's
// selection model. Left clicks and the Up and Down keys reach ClickRow or MoveToRow, which set the
// flags through SetRowSelected; that announces the row through the model, and the delegate reads
// the flags again when it paints. Model, delegate and view hold references to one CJobList, which
// must therefore outlive them. Column widths are read from the profile at construction and written
// back once.
constexpr const char* kSection = "Fax Manager";
constexpr const char* kWidthKey = "Column Width";
// Eight slots of five characters, blanks included: the first, "35   ", becomes 35 * 2 = 70 pixels.
// The blanks fix where each slot starts, so they can't be trimmed or turned into single
// separators.
constexpr const char* kDefaultWidths = "35   45   45   50   50   18   18   42   ";
// A stored width unit in pixels.
constexpr int kWidthUnit = 2;

} // namespace

namespace {

// A job state's icon: the theme's icon, and the colour of the mark drawn
// without a theme.
struct StateIcon {
    int bitmap;
    const char* theme;
    int red, green, blue;
};
// Searched by bitmap id, so the order of the entries has no effect.
constexpr StateIcon kStateIcons[] = {
    {330, "media-playback-start", 0, 160, 0}, {331, "appointment-soon", 128, 128, 128},
    {332, "view-refresh", 230, 140, 0},       {333, "dialog-error", 200, 0, 0},
    {334, "media-playback-pause", 0, 0, 200}, {335, "x-office-calendar", 0, 128, 128},
};
// Returned for an id that the table lacks, such as 336. Its own bitmap value is never compared.
constexpr StateIcon kOtherState{0, "media-playback-stop", 90, 0, 90};

// The reference points into constants of static storage, so it stays valid for the caller.
const StateIcon& state_icon(int bitmap) {
    for (const StateIcon& s : kStateIcons)
        if (s.bitmap == bitmap)
            return s;
    return kOtherState;
}

} // namespace

// Tries the desktop theme first and draws a mark only if the theme has no such icon. Both the
// model's decoration role and the delegate use it, so they show the same picture.
QPixmap JobIcon(int bitmap) {
    const StateIcon& state = state_icon(bitmap);
    QIcon icon = QIcon::fromTheme(state.theme);
    if (!icon.isNull())
        return icon.pixmap(16, 15);
    // Without a theme: a coloured mark of the state.
    QPixmap p(16, 15);
    // A new pixmap has undefined content; the fill gives the area around the ellipse a known
    // colour.
    p.fill(Qt::white);
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(QColor(state.red, state.green, state.blue));
    g.drawEllipse(2, 2, 11, 10);
    return p;
}

QueueModel::QueueModel(CJobList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {}

// A valid parent is a cell, and cells of a table have no children, hence 0.
int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(list_.GetCount());
}

int QueueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    // An index can outlive the row it was made for; the list is asked for its count each time
    // rather than trusting the index.
    if (!index.isValid() || std::size_t(index.row()) >= list_.GetCount())
        return {};
    const std::size_t r = std::size_t(index.row());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(list_.GetCellText(r, index.column()));
    if (role == Qt::DecorationRole && CJobList::HasIcon(index.column()))
        return JobIcon(list_.GetIcon(r));
    if (role == Qt::UserRole)
        return list_.IsSelected(r);
    return {};
}

QVariant QueueModel::headerData(int section, Qt::Orientation o, int role) const {
    // Headings are consecutive string ids in column order: section 0 takes 61347 ("Status"),
    // section 7 takes 61354 ("Date & Time"). Moving a column means moving its string id too.
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COL_COUNT)
        return OqString(61347 + section);
    return {};
}

// Covers the whole row, because the selected flag changes the background of each of its cells. The
// row must exist; SetRowSelected checks that beforehand.
void QueueModel::row_changed(int row) {
    emit dataChanged(index(row, 0), index(row, COL_COUNT - 1));
}

QueueDelegate::QueueDelegate(CJobList& list, QObject* parent)
    : QStyledItemDelegate(parent), list_(list) {}

// Draws the cell without the base class. Whether it is highlighted comes from the list's flag,
// since option.state reflects Qt's selection, which this view leaves unused.
void QueueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    if (index.row() < 0 || std::size_t(index.row()) >= list_.GetCount())
        return;
    const bool selected = list_.IsSelected(std::size_t(index.row()));
    const QPalette& pal = option.palette;
    painter->save();
    const QRect r = option.rect;
    painter->fillRect(r, selected ? pal.highlight() : pal.base());
    QRect text = r;
    if (CJobList::HasIcon(index.column())) {
        painter->drawPixmap(r.topLeft(), JobIcon(list_.GetIcon(std::size_t(index.row()))));
        // Leaves room for the icon, which JobIcon asks for at 16 pixels wide.
        text.setLeft(r.left() + 16);
    }
    painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

COutBox::COutBox(CJobList& list, QWidget* parent) : QTableView(parent), list_(list) {
    setObjectName(QString::number(IDC_GRID));
    model_ = new QueueModel(list_, this);
    // Has to come before the widths are set below: the header has no sections to resize until the
    // model supplies its columns.
    setModel(model_);
    setItemDelegate(new QueueDelegate(list_, this));
    // The view keeps its own selection in the job list's flags.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The list font of the local settings.
    char face[128] = {};
    GetKelLocalString("ListVw Font", face, "MS Sans Serif");
    QFont font(QString::fromUtf8(face));
    // Qt accepts point sizes above 0 only, so a stored 0 or negative height becomes 1.
    font.setPointSize(std::max(1, GetKelLocalInt("ListVw Font Height", 8)));
    font.setWeight(QFont::Normal);
    setFont(font);
    char text[128] = {};
    ReadProfileStr(kSection, kWidthKey, text, sizeof text, kDefaultWidths);
    const std::vector<int> widths = ParseWidths(text);
    for (int c = 0; c < COL_COUNT; ++c)
        setColumnWidth(c, widths[std::size_t(c)] * kWidthUnit);
}

// The base class and its header still exist while this body runs, so the widths can still be read.
COutBox::~COutBox() {
    SaveWidths();
}

// Cuts by position, not at blanks, and returns COL_COUNT entries whatever the text. "12   x    7"
// has slots at 0, 5 and 10, giving 12, 0 and 7; the next would start at 15, past the 11
// characters, and gives 0.
std::vector<int> COutBox::ParseWidths(const std::string& text) {
    std::vector<int> out;
    for (int c = 0; c < COL_COUNT; ++c) {
        const std::size_t at = std::size_t(c) * 5;
        if (at >= text.size()) {
            out.push_back(0);
            continue;
        }
        const std::string slot = text.substr(at, 5);
        // atoi stops at the padding and yields 0 for a slot without a number; a negative width is
        // raised to 0.
        out.push_back(std::max(0, std::atoi(slot.c_str())));
    }
    return out;
}

// The inverse of ParseWidths: each number is padded on the right to five characters, so 75 becomes
// "75   ".
std::string COutBox::FormatWidths(const std::vector<int>& widths) {
    std::string out;
    char buf[32];
    for (int w : widths) {
        std::snprintf(buf, sizeof buf, "%-5d", w);
        out += buf;
    }
    return out;
}

void COutBox::SaveWidths() {
    // The first call wins. After an explicit save, the destructor's call writes nothing.
    if (saved_)
        return;
    saved_ = true;
    std::vector<int> widths;
    // Rounds to the nearest unit: 70 pixels give 71 / 2 = 35, and 71 pixels give 72 / 2 = 36.
    for (int c = 0; c < COL_COUNT; ++c)
        widths.push_back((columnWidth(c) + kWidthUnit / 2) / kWidthUnit);
    WrtProfileString(kSection, kWidthKey, FormatWidths(widths).c_str());
}

bool COutBox::Fill() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt requires the reset to be announced before the data changes and ended afterwards, so
    // Reload must stay between the two calls.
    model_->begin_reset();
    const bool ok = list_.Reload();
    model_->end_reset();
    if (list_.GetCount() > 0)
        list_.SetSelected(0, true);
    // The anchor and both ranges start at row 0, matching the row just selected.
    anchor_ = shift_lo_ = shift_hi_ = both_lo_ = both_hi_ = 0;
    QGuiApplication::restoreOverrideCursor();
    viewport()->update();
    changed();
    return ok;
}

void COutBox::changed() {
    // An empty std::function throws when called, so an unset callback is skipped.
    if (on_selection_changed)
        on_selection_changed();
}

// Ignores rows outside the list and leaves the callback to its callers, so that a change of many
// rows is reported once.
void COutBox::SetRowSelected(int row, bool on) {
    if (row < 0 || std::size_t(row) >= list_.GetCount())
        return;
    list_.SetSelected(std::size_t(row), on);
    model_->row_changed(row);
}

void COutBox::ClearSelection() {
    for (std::size_t i = 0; i < list_.GetCount(); ++i)
        if (list_.IsSelected(i))
            SetRowSelected(int(i), false);
}

void COutBox::SelectAll() {
    for (std::size_t i = 0; i < list_.GetCount(); ++i)
        SetRowSelected(int(i), true);
    changed();
}

std::vector<int> COutBox::SelectedRows() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < list_.GetCount(); ++i)
        if (list_.IsSelected(i))
            out.push_back(int(i));
    return out;
}

// Replaces the selection with lo to hi, both included.
void COutBox::select_range(int lo, int hi) {
    ClearSelection();
    for (int r = lo; r <= hi; ++r)
        SetRowSelected(r, true);
}

// After a plain click on 1, Shift on 3 selects 1 to 3; Ctrl+Shift on 0 widens that to 0 to 3; Ctrl
// on 2 then leaves 0, 1 and 3. With nothing selected, a Shift click acts as a plain one.
void COutBox::ClickRow(int row, bool shift, bool ctrl) {
    const int n = int(list_.GetCount());
    if (row < 0 || row >= n) {
        ClearSelection();
        anchor_ = shift_lo_ = shift_hi_ = both_lo_ = both_hi_ = 0;
        changed();
        return;
    }
    const bool any = list_.CountSelected() > 0;
    if (shift && any && !ctrl) {
        shift_lo_ = std::min(anchor_, row);
        shift_hi_ = std::max(anchor_, row);
        select_range(shift_lo_, shift_hi_);
    } else if (shift && ctrl && any) {
        // Grows the last Shift range without storing the result in it. From 1 to 3, a Ctrl+Shift
        // click on 0 gives 0 to 3, and a following one on 4 gives 1 to 4.
        both_lo_ = std::min(row, shift_lo_);
        both_hi_ = std::max(shift_hi_, row);
        select_range(both_lo_, both_hi_);
    } else if (ctrl && !shift) {
        // Toggles one row; the anchor stays, so a later Shift click still extends from the old
        // place.
        SetRowSelected(row, !list_.IsSelected(std::size_t(row)));
    } else {
        ClearSelection();
        SetRowSelected(row, true);
        anchor_ = shift_lo_ = shift_hi_ = both_lo_ = both_hi_ = row;
    }
    // Sets where the next Up or Down key starts from. With Qt's selection off, this selects
    // nothing.
    setCurrentIndex(model_->index(row, 0));
    changed();
}

void COutBox::MoveToRow(int row, bool shift, bool ctrl) {
    const int n = int(list_.GetCount());
    // Up on the first row and Down on the last end here, leaving selection and current row as they
    // were.
    if (row < 0 || row >= n)
        return;
    // Shift takes precedence over Ctrl here, unlike in ClickRow, where the two together have a
    // rule of their own.
    if (shift && list_.CountSelected() > 0) {
        shift_lo_ = std::min(anchor_, row);
        shift_hi_ = std::max(anchor_, row);
        select_range(shift_lo_, shift_hi_);
    } else if (ctrl && !shift) {
        // The current row moves; the selection stays.
    } else {
        ClearSelection();
        SetRowSelected(row, true);
        anchor_ = shift_lo_ = shift_hi_ = both_lo_ = both_hi_ = row;
    }
    setCurrentIndex(model_->index(row, 0));
    scrollTo(model_->index(row, 0));
    changed();
}

void COutBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QTableView::mousePressEvent(event);
    const QModelIndex i = indexAt(event->position().toPoint());
    const auto mods = event->modifiers();
    // A press on empty space passes -1, which ClickRow takes as a request to clear the selection.
    ClickRow(i.isValid() ? i.row() : -1, mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
}

void COutBox::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex i = indexAt(event->position().toPoint());
    if (i.isValid() && on_double_click)
        on_double_click(i.row());
}

void COutBox::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers();
    // Without a current cell, counting starts at row 0, so the first Down goes to row 1.
    const int cur = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (event->key()) {
    case Qt::Key_Delete:
        if (on_delete_key)
            on_delete_key();
        return;
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Swallowed, because the base class would move the current cell past the selection rules
        // above.
        return;
    case Qt::Key_Up:
        MoveToRow(cur - 1, mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
        return;
    case Qt::Key_Down:
        MoveToRow(cur + 1, mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
        return;
    default:
        QTableView::keyPressEvent(event);
    }
}

} // namespace orvl::outqueue
