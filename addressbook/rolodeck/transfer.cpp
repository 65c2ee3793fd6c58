// Import, export and printing of the address book window: the field map
// dialog, the file and separator choice, and the list printed as a table.
#include "bookwindow.h"

#include "fileformat.h"
#include "rolodeck.h"

#include "dsa/dsa.h"
#include "hardcopy/hardcopy.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

namespace orvl::rolodeck {

namespace hooks {
// When set, it takes the place of the file dialog. It gets whether a file is saved and the filter
// text, which it may change, and returns the path, empty for Cancel.
std::function<std::string(bool, std::string*)> file_dialog;
// The file that printing goes to. While it is empty, do_print names no output file.
std::string print_to;
} // namespace hooks

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}

// The order is shared with kExtensions and with the filter numbers in kind_of: 0 comma, 1 tab, 2
// vCard. A change in one place has to be made in the others.
const char* const kFilters[3] = {
    QT_TRANSLATE_NOOP("rolodeck", "Comma-delimited (*.csv)"),
    QT_TRANSLATE_NOOP("rolodeck", "Tab-delimited (*.txt)"),
    QT_TRANSLATE_NOOP("rolodeck", "vCard (*.vcf)"),
};
const char* const kExtensions[3] = {"csv", "txt", "vcf"};

// The file chosen ("" for Cancel) and the index of the filter chosen.
QString choose_file(QWidget* parent, bool save, int* filter) {
    // The chosen filter is found again by comparing its translated text with this list. A text
    // that is not in it gives -1, which is raised to 0, the comma filter.
    QStringList filters;
    for (const char* f : kFilters)
        filters << QCoreApplication::translate("rolodeck", f);
    if (hooks::file_dialog) {
        std::string chosen = filters[0].toStdString();
        const std::string path = hooks::file_dialog(save, &chosen);
        *filter = std::max<int>(0, int(filters.indexOf(QString::fromStdString(chosen))));
        return QString::fromStdString(path);
    }
    QFileDialog d(parent, AbString(save ? 13 : 14));
    d.setNameFilters(filters);
    if (save) {
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
        d.setOption(QFileDialog::DontConfirmOverwrite, false);
    } else {
        d.setAcceptMode(QFileDialog::AcceptOpen);
        // AnyFile also accepts a name that does not exist. do_import then fails to open it and
        // shows message 47.
        d.setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension is opened as .csv. Saving sets no default here, since
        // do_export adds the extension that goes with the filter.
        d.setDefaultSuffix("csv");
    }
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    *filter = std::max<int>(0, int(filters.indexOf(d.selectedNameFilter())));
    return d.selectedFiles().first();
}

// The kind a file is read or written as: by its extension, else by the
// filter chosen.
FileKind kind_of(const QString& suffix, int filter) {
    // "CSV" with the vCard filter is still Comma, since the extension wins over the filter. "dat"
    // with filter 1 falls through to Tab, and with filter 0 to Comma.
    const QString s = suffix.toLower();
    if (s == QLatin1String("csv"))
        return FileKind::Comma;
    if (s == QLatin1String("txt"))
        return FileKind::Tab;
    if (s == QLatin1String("vcf"))
        return FileKind::VCard;
    return filter == 1 ? FileKind::Tab : filter == 2 ? FileKind::VCard : FileKind::Comma;
}

// The field map dialog: the fields of the address book, and the file's
// columns in order. False after Cancel.
bool run_field_map(QWidget* parent, bool import, std::vector<int>* map) {
    // The right list is the result: the order of its rows is the order of the file's columns. The
    // map is written after Ok alone, so Cancel leaves the caller's vector as it was.
    QDialog d(parent);
    d.setObjectName("111");
    d.setWindowTitle(tr("Orvella Edit Import/Export File Fields"));
    auto* grid = new QGridLayout(&d);
    auto* left = new QListWidget(&d);
    left->setObjectName("1041");
    auto* right = new QListWidget(&d);
    right->setObjectName("1042");
    // Each row carries its field code as data. Comparisons and the final map use the code and do
    // not depend on the translated text.
    for (int code = 1; code <= kFieldCodes; ++code) {
        auto* it = new QListWidgetItem(AbString(FieldNameString(code)), left);
        it->setData(Qt::UserRole, code);
    }
    grid->addWidget(new QLabel(tr("Address &Book Fields"), &d), 0, 0);
    grid->addWidget(new QLabel(tr("File Fields"), &d), 0, 2);
    grid->addWidget(left, 1, 0);
    grid->addWidget(right, 1, 2);
    auto* middle = new QVBoxLayout;
    // The four buttons start disabled until a selection calls for them. Without autoDefault off,
    // Enter in the dialog could press one of them instead of Ok.
    auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(tr(text), &d);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        b->setEnabled(false);
        middle->addWidget(b);
        return b;
    };
    QPushButton* add = button(1037, "&Add");
    QPushButton* remove = button(1038, "&Remove");
    QPushButton* up = button(1039, "Move &Up");
    QPushButton* down = button(1040, "Move &Down");
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    auto* buttons = new QDialogButtonBox(&d);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("2");
    QPushButton* help = buttons->addButton(QDialogButtonBox::Help);
    help->setText(tr("&Help"));
    help->setObjectName("9");
    grid->addWidget(buttons, 2, 0, 1, 3);

    // Used to keep a field from being put into the file twice.
    auto in_right = [right](int code) {
        for (int r = 0; r < right->count(); ++r)
            if (right->item(r)->data(Qt::UserRole).toInt() == code)
                return true;
        return false;
    };
    auto none = [=] {
        for (QPushButton* b : {add, remove, up, down})
            b->setEnabled(false);
    };
    // A list keeps its current row after its selection is cleared, so the row must also be
    // selected. With three rows, row 0 can only move down, row 2 only up, and a single row can do
    // neither.
    auto right_buttons = [=] {
        none();
        const int r = right->currentRow();
        if (r < 0 || !right->currentItem()->isSelected())
            return;
        remove->setEnabled(true);
        up->setEnabled(r > 0);
        down->setEnabled(r < right->count() - 1);
    };
    // Makes a new item, as a QListWidgetItem belongs to one list. A null item, when the left list
    // has no current row, and a field already on the right are ignored.
    auto append = [=](QListWidgetItem* it) {
        if (!it || in_right(it->data(Qt::UserRole).toInt()))
            return;
        auto* copy = new QListWidgetItem(it->text(), right);
        copy->setData(Qt::UserRole, it->data(Qt::UserRole));
    };
    auto remove_row = [=] {
        const int r = right->currentRow();
        if (r < 0)
            return;
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete right->takeItem(r);
        if (right->count()) {
            // The row that moves up into the gap becomes current. Removing row 2 of three leaves
            // two rows, and min(2, 1) picks row 1. The buttons are then set by the shortened list.
            right->setCurrentRow(std::min(r, right->count() - 1));
            right_buttons();
        } else {
            none();
        }
    };
    QObject::connect(left, &QListWidget::itemSelectionChanged, &d, [=] {
        none();
        QListWidgetItem* it = left->currentItem();
        if (it && it->isSelected() && !in_right(it->data(Qt::UserRole).toInt())) {
            // The order matters: clearing the right selection runs the right list's handler at
            // once, and that disables the four buttons. Add must be enabled after it.
            right->clearSelection();
            add->setEnabled(true);
        }
    });
    // The left list is cleared only when something is selected here. When the left handler clears
    // this list, the handler runs with an empty selection, and clearing the left one would undo
    // the choice just made.
    QObject::connect(right, &QListWidget::itemSelectionChanged, &d, [=] {
        if (!right->selectedItems().isEmpty())
            left->clearSelection();
        right_buttons();
    });
    // After append the field is on the right, so Add has nothing more to offer for this row and
    // goes off with the others.
    QObject::connect(left, &QListWidget::itemDoubleClicked, &d, [=](QListWidgetItem* it) {
        append(it);
        none();
    });
    // none() comes first because remove_row sets the buttons for the row that takes over. The
    // other way round they would end up disabled.
    QObject::connect(right, &QListWidget::itemDoubleClicked, &d, [=] {
        none();
        remove_row();
    });
    QObject::connect(add, &QPushButton::clicked, &d, [=] {
        append(left->currentItem());
        add->setEnabled(false);
    });
    QObject::connect(remove, &QPushButton::clicked, &d, remove_row);
    // A target outside the list is ignored, so row 0 stays put on a move by -1.
    auto move = [=](int by) {
        const int r = right->currentRow();
        const int to = r + by;
        if (r < 0 || to < 0 || to >= right->count())
            return;
        // Between the two calls the item belongs to no list, and insertItem hands it back. It is
        // then made current and selected again so that repeated clicks carry the same field on.
        QListWidgetItem* it = right->takeItem(r);
        right->insertItem(to, it);
        right->setCurrentRow(to);
        it->setSelected(true);
        right_buttons();
    };
    QObject::connect(up, &QPushButton::clicked, &d, [=] { move(-1); });
    QObject::connect(down, &QPushButton::clicked, &d, [=] { move(1); });
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    const int topic = import ? kHelpMapImport : kHelpMapExport;
    QObject::connect(help, &QPushButton::clicked, &d, [topic] { AbHelp(topic); });
    // The standard help key clicks the Help button, so both open the topic chosen above.
    QObject::connect(new QShortcut(QKeySequence::HelpContents, &d), &QShortcut::activated, help,
                     &QPushButton::click);
    if (AbExec(&d) != QDialog::Accepted)
        return false;
    // Ok with an empty right list is accepted and gives true with an empty map.
    map->clear();
    for (int r = 0; r < right->count(); ++r)
        map->push_back(right->item(r)->data(Qt::UserRole).toInt());
    return true;
}

// The list printed as a table of fixed-width columns.
class AbPrintList : public CMfcPrint {
public:
    // Keeps a reference and no copy, so the items must stay alive and unchanged while the list
    // prints.
    explicit AbPrintList(const std::vector<ItemPtr>& items) : items_(items) {}
    void FormatHeaderLine(char* out) override {
        QString line;
        // These widths must match the ones in FormatLine, or the headings no longer stand over
        // their columns. Together they make a line of 102 characters.
        const int widths[6] = {15, 15, 13, 17, 17, 25};
        for (int c = 0; c < 6; ++c)
            line += cell(AbString(61249 + c), widths[c]);
        put(out, line);
    }
    void FormatLine(std::uint32_t index, char* out) override {
        // For an index past the end the buffer is left as it was.
        if (index >= items_.size())
            return;
        const AbEntryItem& it = *items_[index];
        // Kind 1 is a group: its name stands in the first column and string 61248 in the second,
        // and the contact is not used.
        if (it.kind == 1) {
            put(out, cell(AB_FIELD(it.group, name), 15) + cell(AbString(61248), 15));
            return;
        }
        const DsaContactRecord& r = it.contact;
        put(out, cell(AB_FIELD(r, first_name), 15) + cell(AB_FIELD(r, last_name), 15) +
                     cell(AB_FIELD(r, company), 13) + cell(AB_FIELD(r, phone_number), 17) +
                     cell(AB_FIELD(r, fax_number), 17) + cell(AB_FIELD(r, email), 25));
    }

private:
    // Cut to width - 1 characters and padded with spaces to the width.
    static QString cell(const QString& text, int width) {
        // The cut to width - 1 leaves at least one space before the next column: a long name in a
        // column of 15 keeps 14 characters. Line breaks are replaced one for one, so "\r\n"
        // becomes two spaces and the length stays the same.
        QString t = text.left(width - 1);
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return t.leftJustified(width, QLatin1Char(' '));
    }
    static void put(char* out, const QString& line) {
        // The columns are counted in characters but the buffer in bytes, so the limit is applied
        // after the conversion to UTF-8.
        const QByteArray b = line.toUtf8();
        osglue_copy(out, b);
    }
    // Expects a buffer of HARDCOPY_LINE_SIZE bytes. A longer line is cut so that the terminating
    // zero still fits.
    static void osglue_copy(char* out, const QByteArray& b) {
        const std::size_t n = std::min<std::size_t>(std::size_t(b.size()), HARDCOPY_LINE_SIZE - 1);
        std::memcpy(out, b.constData(), n);
        out[n] = '\0';
    }
    const std::vector<ItemPtr>& items_;
};

} // namespace

void AbBookWindow::do_export() {
    if (AbMessage(this, 61279, {}, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    int filter = 0;
    QString path = choose_file(this, true, &filter);
    if (path.isEmpty())
        return;
    QFileInfo info(path);
    QString appended;
    // "friends" with filter 1 becomes "friends.txt". The file info is built again so that the kind
    // and the name shown follow the new path.
    if (info.suffix().isEmpty()) {
        appended = QLatin1Char('.') + QLatin1String(kExtensions[filter]);
        path += appended;
        info = QFileInfo(path);
    }
    const FileKind kind = kind_of(info.suffix(), filter);
    // Stays empty for vCard, which has no columns to choose and so skips the field map.
    std::vector<int> map;
    if (kind != FileKind::VCard && !run_field_map(this, false, &map))
        return;
    set_topic(kHelpWindow);
    // An extension the user typed is left out of the question, "a.b.csv" showing as "a.b". One
    // added here is shown, so that the user sees the real file name.
    QString shown = (appended.isEmpty() ? info.completeBaseName() : info.fileName());
    // A name over 64 characters is shortened to 60 and three dots, 63 in total.
    if (shown.size() > 64)
        shown = shown.left(60) + QLatin1String("...");
    const QString suffix = info.suffix().toLower();
    const int question = suffix == QLatin1String("csv")   ? 43
                         : suffix == QLatin1String("txt") ? 44
                                                          : 45;
    if (AbMessage(this, question, shown, QMessageBox::NoIcon,
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Written beside the target and renamed over it once whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    const char sep = kind == FileKind::Tab ? '\t' : ',';
    // Goes through the entries in the order the window holds them, whether selected or not. Groups
    // are left out.
    for (const ItemPtr& it : items_) {
        if (it->kind != 0)
            continue;
        const std::string bytes =
            kind == FileKind::VCard ? ExportVCard(it->contact) : ExportLine(it->contact, map, sep);
        out.write(bytes.data(), qint64(bytes.size()));
    }
    // The writes above are not checked one by one, because QSaveFile remembers a failed write and
    // commit then returns false and leaves an existing target as it was.
    if (!out.commit())
        AbMessage(this, 49);
    list_->setFocus();
}

void AbBookWindow::do_import() {
    int filter = 0;
    const QString path = choose_file(this, false, &filter);
    if (path.isEmpty())
        return;
    const FileKind kind = kind_of(QFileInfo(path).suffix(), filter);
    std::vector<int> map;
    if (kind != FileKind::VCard) {
        // The topic is put back before the result is looked at, so Cancel restores it as well.
        set_topic(kHelpMapImport);
        const bool ok = run_field_map(this, true, &map);
        set_topic(kHelpWindow);
        if (!ok)
            return;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        AbMessage(this, 47);
        return;
    }
    const QByteArray bytes = in.readAll();
    in.close();
    // The view points into bytes and copies nothing, so bytes has to live until the records are
    // made.
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    std::vector<DsaContactRecord> records;
    // One counter for two sources: ImportVCards receives its address, and a failed
    // DsaCreateContact below adds one. Message 48 shows the sum.
    int refused = 0;
    if (kind == FileKind::VCard) {
        records = ImportVCards(view, &refused);
    } else {
        const char sep = kind == FileKind::Tab ? '\t' : ',';
        for (std::string_view line : SplitLines(view)) {
            DsaContactRecord r;
            ImportLine(line, map, sep, &r);
            records.push_back(r);
        }
    }
    // Duplicates are looked for among the entries shown before the import.
    std::vector<DsaContactRecord> shown;
    // Records created below are not added to this list, so two equal records in one file are both
    // created when neither matches an entry shown.
    for (const ItemPtr& it : items_)
        if (it->kind == 0)
            shown.push_back(it->contact);
    // Message 46 appears at the first duplicate. Later ones are skipped without a word.
    bool duplicate_said = false;
    for (const DsaContactRecord& r : records) {
        bool dup = false;
        for (const DsaContactRecord& s : shown)
            if (SameIndividual(r, s)) {
                dup = true;
                break;
            }
        if (dup) {
            if (!duplicate_said)
                AbMessage(this, 46);
            duplicate_said = true;
            continue;
        }
        std::uint32_t id = 0;
        // A refused record does not stop the import. The rest is still tried and the user is told
        // the number at the end.
        if (DsaCreateContact(&r, book_, &id) != 0)
            ++refused;
    }
    if (refused)
        AbMessage(this, 48, QString::number(refused));
    {
        // Each override cursor is put on a stack, so it needs its own restore once the book has
        // been read again.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Load();
        QApplication::restoreOverrideCursor();
    }
    // Comes after Load, since the button states depend on the rows now present.
    update_buttons();
    list_->setFocus();
}

void AbBookWindow::do_print() {
    // The print list refers to items_ directly. With the window disabled, the user cannot delete
    // or sort entries through it meanwhile.
    setEnabled(false);
    AbPrintList print(items_);
    print.SetTitle(AbString(61247).toUtf8().constData());
    // Groups take a line of their own, so the number of items is the number of lines.
    print.SetTotalLines(std::uint32_t(items_.size()));
    if (!hooks::print_to.empty())
        print.SetOutputFile(hooks::print_to.c_str());
    print.OnFilePrint();
    // Must come before setFocus, as a disabled widget does not take the focus.
    setEnabled(true);
    activateWindow();
    list_->setFocus();
}

} // namespace orvl::rolodeck

namespace orvl::rolodeck::testhooks {
// An empty function brings the real file dialog back.
void on_file_dialog(std::function<std::string(bool, std::string*)> hook) {
    hooks::file_dialog = std::move(hook);
}
// An empty path ends the redirection for later prints.
void print_to(const std::string& pdf_path) {
    hooks::print_to = pdf_path;
}
} // namespace orvl::rolodeck::testhooks
