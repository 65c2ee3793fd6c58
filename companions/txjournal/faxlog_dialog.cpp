// The fax log dialog: list, details, deletion, sorting, printing and the
// server event that reloads it.
#include "txjournal/faxlog_dialog.h"
#include "txjournal/help_topic.h"
#include "txjournal/strings.h"
#include "txjournal/txjournal.h"

#include "hardcopy/hardcopy.h"
#include "widgetkit/widgetkit.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvl::txjournal {

namespace {

constexpr std::uint16_t kSlotConfirmDelete = 1002;
constexpr std::uint32_t kClassLogEntry = 13;
constexpr int kColumnWidths[COL_COUNT] = {40, 50, 90, 90, 80, 50, 50, 100, 50};
// Print formats: each cell padded and cut to its column.
constexpr const char* kPrintFormats[COL_COUNT] = {"%-5.6s",   "%-7.6s",   "%-15.14s",
                                                  "%-14.13s", "%-18.17s", "%-8.7s",
                                                  "%-8.7s",   "%-17.16s", "%-18.17s"};

// The pattern with its first "%s" replaced by the argument, which is never
// read as a format.
QString with_arg(const QString& pattern, const QString& arg) {
    // Only the first marker is replaced and the inserted text is not scanned again: "a%sb" with
    // "x%s" gives "ax%sb". A pattern without a marker comes back unchanged and the argument is
    // dropped.
    const int at = pattern.indexOf(QStringLiteral("%s"));
    return at < 0 ? pattern : pattern.left(at) + arg + pattern.mid(at + 2);
}

// The user's confirm-before-deleting preference; 1 when it can not be read.
std::uint8_t confirm_preference() {
    // The preference is a single byte stored under the user's id, so the id has to be fetched
    // first. If either call fails the answer is 1, which makes OnDelete() ask.
    std::uint32_t user = 0;
    std::uint8_t pref = 1;
    if (DsaGetCurrentUserInfo(nullptr, &user) != 0 ||
        DsaGetUserData(user, kSlotConfirmDelete, 1, &pref) != 0)
        return 1;
    return pref;
}

// Feeds the print job with text from the dialog. It holds only a reference, so the dialog must
// outlive the job; Print() ensures this by keeping the job on its stack.
class LogPrint : public CMfcPrint {
public:
    explicit LogPrint(CFaxLogDialog& dialog) : dialog_(dialog) {}
    void FormatHeaderLine(char* out) override { copy(out, dialog_.HeaderLine()); }
    void FormatLine(std::uint32_t line, char* out) override { copy(out, dialog_.Line(line)); }

private:
    static void copy(char* out, const std::string& s) {
        // The caller's buffer must hold HARDCOPY_LINE_SIZE bytes; longer text is cut and still
        // terminated. Going through "%s" keeps percent signs in log data from acting as formats.
        std::snprintf(out, HARDCOPY_LINE_SIZE, "%s", s.c_str());
    }
    CFaxLogDialog& dialog_;
};

} // namespace

// The label stays empty, so the dialog shows no line above the message.
ConfirmDeleteTexts confirm_texts() {
    ConfirmDeleteTexts t;
    t.caption = QCoreApplication::translate("txjournal", "Orvella Confirm Delete");
    t.empty_text = TjString(61362);
    t.help = [] { TjOpenHelp(TJ_HELP_CONFIRM_DELETE); };
    return t;
}

CFaxLogDialog::CFaxLogDialog(QWidget* parent)
    : QDialog(parent), rows_([](int id) { return TjStdString(id); }) {
    setObjectName(QString::number(IDD));
    setWindowTitle(TjString(10311));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTableView(this);
    list_->setObjectName(QString::number(IDC_LIST));
    // Model and delegate are children of the list and are deleted with it, which the destructor
    // relies on.
    model_ = new FaxLogModel(rows_, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new FaxLogDelegate(list_));
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(18);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setSortIndicatorShown(false);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < COL_COUNT; ++c)
        list_->setColumnWidth(c, kColumnWidths[c]);
    // The filter lets eventFilter() see the Delete key before the table handles it.
    list_->installEventFilter(this);
    layout->addWidget(list_, 1);

    auto* texts = new QGridLayout;
    auto* l1 = new QLabel(QCoreApplication::translate("txjournal", "Details:"), this);
    l1->setObjectName("1079");
    details_ = new QLabel(this);
    details_->setObjectName(QString::number(IDC_DETAILS));
    details_->setTextFormat(Qt::PlainText);
    auto* l2 = new QLabel(QCoreApplication::translate("txjournal", "Log Note:"), this);
    l2->setObjectName("1078");
    note_ = new QLabel(this);
    note_->setObjectName(QString::number(IDC_NOTE));
    note_->setTextFormat(Qt::PlainText);
    texts->addWidget(l1, 0, 0);
    texts->addWidget(details_, 0, 1);
    texts->addWidget(l2, 1, 0);
    texts->addWidget(note_, 1, 1);
    texts->setColumnStretch(1, 1);
    layout->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    auto button = [&](int id, const QString& title) {
        auto* b = new QPushButton(title, this);
        b->setObjectName(QString::number(id));
        buttons->addWidget(b);
        return b;
    };
    delete_ = button(IDC_DELETE, QCoreApplication::translate("txjournal", "&Delete"));
    QPushButton* ok = button(1, QCoreApplication::translate("txjournal", "OK"));
    ok->setDefault(true);
    QPushButton* print = button(IDC_PRINT, QCoreApplication::translate("txjournal", "&Print"));
    QPushButton* help = button(IDC_HELP, QCoreApplication::translate("txjournal", "&Help"));
    layout->addLayout(buttons);
    resize(620, 360);

    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(print, &QPushButton::clicked, this, [this] { Print(""); });
    connect(help, &QPushButton::clicked, this, [] { TjOpenHelp(TJ_HELP_FAX_LOG); });
    auto* help_key = new QShortcut(QKeySequence::HelpContents, this);
    connect(help_key, &QShortcut::activated, this, [] { TjOpenHelp(TJ_HELP_FAX_LOG); });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortByColumn(c); });
    // The selection model exists only once setModel() has run, and another setModel() call would
    // replace it and lose these two connections.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) {
                if (cur.isValid())
                    show_row(cur.row());
            });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_delete(); });

    // The bus window: found by its title from any program; 1030 reloads.
    bus_window_ = msgbus::register_widget(
        this, "txjournal", [this](std::uint32_t msg, std::uint64_t, std::int64_t) -> std::int64_t {
            // Messages can still arrive after done() has run, and closed_ keeps them from
            // reloading a finished dialog.
            if (msg == TXJ_MSG_LOG_CHANGED && !closed_)
                Refresh();
            else if (msg == TXJ_MSG_RAISE) {
                showNormal();
                raise();
                activateWindow();
            }
            return 0;
        });
    // The server fires a folder's own registration for changes of the folder
    // object alone; its log entries are its children of class 13.
    if (DsaGetLogParent(&folder_) == 0 && bus_window_)
        DsaRegisterEventMsg(folder_, DSA_EVENT_CHILDREN, kClassLogEntry, &registration_,
                            bus_window_, TXJ_MSG_LOG_CHANGED);
    // The first load follows the registration, so a change made between the two still sends a
    // message. Without a folder or bus window the log is loaded all the same, but no event is
    // registered to reload it.
    Refresh();
    update_delete();
}

// The registration is still set here only if the dialog goes away without done(). The list is
// deleted by hand because QWidget deletes its children in its own destructor, when the members of
// this class, rows_ among them, are already gone.
CFaxLogDialog::~CFaxLogDialog() {
    if (registration_)
        DsaUnregisterEvent(registration_);
    // The list and its model read the rows: they go before them.
    delete list_;
    list_ = nullptr;
}

void CFaxLogDialog::done(int r) {
    // OK, Esc and the close box: the registration ends, the dialog answers 1.
    (void)r;
    if (registration_) {
        DsaUnregisterEvent(registration_);
        // Cleared so that the destructor does not end the same registration twice.
        registration_ = nullptr;
    }
    closed_ = true;
    QDialog::done(1);
}

bool CFaxLogDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (delete_->isEnabled())
            OnDelete();
        // The key is swallowed even when nothing can be deleted, so the table does not get it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Reloads and sorts all rows inside a model reset, because the view must not read rows while they
// are being replaced. The earlier selection is not kept: the first row, if there is one, becomes
// the only selected row.
void CFaxLogDialog::Refresh() {
    list_->setUpdatesEnabled(false);
    model_->begin_reset();
    rows_.reload();
    rows_.sort();
    model_->end_reset();
    list_->setUpdatesEnabled(true);
    if (rows_.size() > 0) {
        list_->selectionModel()->clearSelection();
        select_row(0);
    }
    update_delete();
}

// Reached both from a change of the current row and from select_row(). The test for a negative row
// comes first, as the cast would turn it into a huge index.
void CFaxLogDialog::show_row(int row) {
    if (row < 0 || std::size_t(row) >= rows_.size())
        return;
    details_->setText(QString::fromStdString(rows_.details(std::size_t(row))));
    note_->setText(QString::fromStdString(rows_.log_note(std::size_t(row))));
}

// Adds the row to the selection instead of replacing it, so repeated calls select several rows and
// the last one becomes current. The texts are set directly because no change signal comes when the
// row is already current.
void CFaxLogDialog::select_row(int row) {
    const QModelIndex i = model_->index(row, 0);
    list_->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    show_row(row);
}

void CFaxLogDialog::update_delete() {
    delete_->setEnabled(list_->selectionModel()->hasSelection());
}

std::vector<int> CFaxLogDialog::selected_rows() const {
    std::vector<int> out;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows())
        out.push_back(i.row());
    // Qt does not promise any order for the selected rows; sorting makes the front element the
    // topmost one, which OnDelete() takes first.
    std::sort(out.begin(), out.end());
    return out;
}

// Sorting moves rows, so the selection is carried across by entry id and not by row number. An
// entry selected in row 2 that sorts to row 7 is selected there again. The details end on the
// entry that was lowest before the sort.
void CFaxLogDialog::SortByColumn(int column) {
    if (column < 0 || column >= COL_COUNT)
        return;
    std::vector<std::uint32_t> ids;
    for (int r : selected_rows())
        ids.push_back(rows_.row(std::size_t(r)).id);
    list_->selectionModel()->clearSelection();
    model_->begin_reset();
    rows_.click_column(column);
    model_->end_reset();
    for (std::uint32_t id : ids)
        if (int r = rows_.index_of(id); r >= 0)
            select_row(r);
    update_delete();
}

// Builds the question from the inside out: a sent entry is named by its recipient, any other by
// its connection id, then the date is added if there is one, and the result goes into the outer
// pattern. Each pattern is filled before it is joined, so a marker inside a name is not replaced.
QString CFaxLogDialog::question(int row) {
    const std::size_t r = std::size_t(row);
    QString what;
    if (rows_.sent(r)) {
        const DsaLogEntryRecord& rec = rows_.loaded(r).record;
        what = with_arg(TjString(10003),
                        QString::fromStdString(field_text(rec.recip_name, sizeof rec.recip_name)));
    } else {
        what = with_arg(TjString(10004), QString::fromStdString(rows_.cell(r, COL_CONNECTION_ID)));
    }
    const std::string date = rows_.cell(r, COL_DATE);
    if (!date.empty())
        what += with_arg(TjString(10005), QString::fromStdString(date));
    return with_arg(TjString(10002), what);
}

// Works through the selection from the top, one entry a round. Every round that goes on must take
// its row out of the selection, through remove() or keep(), or the loop would meet the same row
// again. Entries that are kept are noted by id, since row numbers shift as rows disappear.
void CFaxLogDialog::OnDelete() {
    const std::uint8_t pref = confirm_preference();
    bool yes_all = false;
    std::vector<std::uint32_t> remembered;
    auto keep = [&](int row) {
        list_->selectionModel()->select(model_->index(row, 0),
                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        remembered.push_back(rows_.row(std::size_t(row)).id);
    };
    auto remove = [&](int row) {
        // The server deletes first; the row leaves the list only after it agreed, and its id has
        // to be read while the row is still there.
        if (DsaDeleteLogEntry(rows_.row(std::size_t(row)).id) != 0) {
            // Refused by the server: the entry stays listed and is selected
            // again at the end.
            keep(row);
            return;
        }
        model_->remove(row);
    };
    for (;;) {
        // Read afresh each round because a removal moves the rows below it: with rows 2 and 5
        // selected, removing 2 turns 5 into 4.
        const std::vector<int> sel = selected_rows();
        if (sel.empty())
            break;
        const int row = sel.front();
        if (pref == 0 || yes_all) {
            remove(row);
            continue;
        }
        // The form depends on what is still selected. With three entries each answered Yes, the
        // first two questions use dialog 115 and the last uses 109.
        const int id =
            sel.size() == 1 ? CConfirmDeleteDialog::IDD_SINGLE : CConfirmDeleteDialog::IDD_MULTI;
        CConfirmDeleteDialog ask(question(row), id, this, confirm_texts());
        const int answer = ask.DoModal();
        if (answer == CConfirmDeleteDialog::ID_YES) {
            remove(row);
        } else if (answer == CConfirmDeleteDialog::ID_YES_ALL) {
            // Applies to this entry and to the rest of this run; the stored preference is not
            // changed.
            yes_all = true;
            remove(row);
        } else if (answer == CConfirmDeleteDialog::ID_NO_MULTI) {
            keep(row);
        } else {
            // Cancel, Esc and the No of dialog 109 all end the run here, leaving the remaining
            // rows selected. Entries already deleted stay deleted.
            break;
        }
    }
    // The texts may belong to a deleted entry, so they are emptied first; select_row() fills them
    // again if a kept entry is found.
    details_->clear();
    note_->clear();
    for (std::uint32_t id : remembered)
        if (int r = rows_.index_of(id); r >= 0)
            select_row(r);
    list_->viewport()->update();
    update_delete();
    list_->setFocus();
}

// The user's name is added to the title unless it can not be read or equals the fixed name
// compared here.
std::string CFaxLogDialog::PrintTitle() {
    std::string title = TjStdString(61277);
    char name[64] = {};
    if (DsaGetCurrentUserInfo(name, nullptr) == 0 && std::strcmp(name, "Orvella") != 0)
        title += name;
    return title;
}

std::string CFaxLogDialog::HeaderLine() {
    std::string out;
    char buf[128];
    for (int c = 0; c < COL_COUNT; ++c) {
        // The title of column c is string 61353 + c, so column 2 takes 61355; the strings must
        // stay in column order. The formats yield at most 18 bytes, well within the buffer.
        std::snprintf(buf, sizeof buf, kPrintFormats[c], TjStdString(61353 + c).c_str());
        out += buf;
    }
    return out;
}

std::string CFaxLogDialog::Line(std::uint32_t index) {
    // A line past the end is printed empty.
    if (index >= rows_.size())
        return {};
    std::string out;
    char buf[320];
    // The first column is printed as one of two words for sent or not, not as its cell text.
    std::snprintf(buf, sizeof buf, kPrintFormats[0],
                  TjStdString(rows_.sent(index) ? 61254 : 61255).c_str());
    out += buf;
    for (int c = 1; c < COL_COUNT; ++c) {
        // In these columns the cut is one below the width, so a full cell still leaves a space
        // before the next: "%-7.6s" makes "abcdefgh" into "abcdef" and one space.
        std::snprintf(buf, sizeof buf, kPrintFormats[c], rows_.cell(index, c).c_str());
        out += buf;
    }
    return out;
}

bool CFaxLogDialog::Print(const std::string& target) {
    LogPrint job(*this);
    // A target of "pdf:out.pdf" prints to the file out.pdf. Any other target, such as the empty
    // one from the Print button, sets no output file.
    if (target.rfind("pdf:", 0) == 0)
        job.SetOutputFile(target.substr(4).c_str());
    job.SetTitle(PrintTitle().c_str());
    // Title and line count have to be set before OnFilePrint() starts the job.
    job.SetTotalLines(std::uint32_t(rows_.size()));
    job.OnFilePrint();
    return true;
}

} // namespace orvl::txjournal
