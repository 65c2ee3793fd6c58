// List editing (dialog 131).
#include "findpanel/listeditdialog.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "findpanel/dialogs.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "indexwire/isrclientapi.h"

namespace orvl::findpanel {
namespace {

// Label editors stop at the longest name a table keeps.
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        // The base class picks the editor from the type of the cell's value. Text gets a
        // QLineEdit, and an editor of another kind passes through unchanged.
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            // The limit counts QChar units, while on_edit_end turns the text into UTF-8, where "é"
            // takes two bytes. The stored form can be longer than the typed one, so
            // NameCanBeStored checks it again there.
            line->setMaxLength(kMaxNameLength);
            line->setObjectName(QStringLiteral("labelEditor"));
        }
        return w;
    }
};

} // namespace

// Builds the widgets, then loads the table through fill, which must come last because it sets the
// state of the buttons. Each edit goes to the server as soon as it ends, so there is only a Close
// button and nothing to cancel.
ListEditDialog::ListEditDialog(QWidget* owner, IsrClientApi* api, int table,
                               const IndexNameItem& current)
    : QDialog(owner), api_(api), table_(table), current_(current) {
    setObjectName(QStringLiteral("dialog131"));
    setWindowTitle(FpString(IDS_EDIT_LIST).arg(TableDisplayName(table)));
    setProperty("helpId", kHelpListEdit);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("list"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({FpString(IDS_COL_ITEM), FpString(IDS_COL_REF)});
    list_->setRootIsDecorated(false);
    // Only on_insert and on_change open an editor, through editItem. A double click or a key press
    // must not start one, since editing_ would stay false.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegates, so the list is made the parent and deletes this one.
    list_->setItemDelegateForColumn(0, new NameDelegate(list_));
    list_->installEventFilter(this);
    insert_ = new QPushButton(tr("&Insert"), this);
    insert_->setObjectName(QStringLiteral("insert"));
    remove_ = new QPushButton(tr("&Remove"), this);
    remove_->setObjectName(QStringLiteral("remove"));
    change_ = new QPushButton(tr("&Change"), this);
    change_->setObjectName(QStringLiteral("change"));
    auto* close = new QPushButton(tr("Cl&ose"), this);
    close->setObjectName(QStringLiteral("close"));
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName(QStringLiteral("help"));
    ConnectHelp(help, kHelpListEdit);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {insert_, remove_, change_, close, help})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { on_selection(); });
    connect(insert_, &QPushButton::clicked, this, [this] { on_insert(); });
    connect(change_, &QPushButton::clicked, this, [this] { on_change(); });
    connect(remove_, &QPushButton::clicked, this, [this] { on_remove(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* delegate = list_->itemDelegateForColumn(0);
    // An editor closed with Enter or by losing focus sends commitData before closeEditor, while
    // Escape sends closeEditor alone. This slot notes the text and the commit, and the closeEditor
    // slot below tells the two cases apart by the flag.
    connect(delegate, &QAbstractItemDelegate::commitData, this, [this](QWidget* editor) {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            edited_text_ = line->text();
            edit_committed_ = true;
        }
    });
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] {
        const bool committed = edit_committed_;
        // Cleared for the next edit, or an Escape there would count as a commit of this text.
        edit_committed_ = false;
        // Handled after the view has finished with its editor.
        QMetaObject::invokeMethod(
            this, [this, committed, text = edited_text_] { on_edit_end(text, committed); },
            Qt::QueuedConnection);
    });
    resize(420, 320);
    fill(current_.name);
}

void ListEditDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = list_->viewport()->width();
    list_->setColumnWidth(0, w * 3 / 4);
    // The second column takes the remainder, so rounding leaves no gap: a width of 401 gives 300
    // and 101.
    list_->setColumnWidth(1, w - w * 3 / 4);
}

int ListEditDialog::selected_row() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

// Reloads the whole table from the server and rebuilds rows_ and the tree side by side, so that
// index i means the same name in both. Selects the row named wanted, or the first row when wanted
// is empty or not found. It asks for a document count once per name, hence the wait cursor.
void ListEditDialog::fill(const std::string& wanted) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    protected_id_ = api_->GetDBTableUnTouchableId(static_cast<IsrDefs::STRING_TABLE_TYPE>(table_));
    LoadNameList(api_, table_, names_);
    rows_.clear();
    // Callers pass current_.name as wanted, by reference. With the list's signals blocked,
    // clearing and selecting cannot run on_selection and overwrite that string while it is still
    // being compared.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const IndexNameItem& n : names_.Items()) {
        IndexNameItem row = n;
        row.documents =
            api_->GetNameNumofUsers(static_cast<IsrDefs::STRING_TABLE_TYPE>(table_), n.id);
        rows_.push_back(row);
        auto* item =
            new QTreeWidgetItem({QString::fromStdString(row.name), QString::number(row.documents)});
        list_->addTopLevelItem(item);
    }
    QApplication::restoreOverrideCursor();
    int select = rows_.empty() ? -1 : 0;
    if (!wanted.empty())
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].name == wanted) {
                select = int(i);
                break;
            }
    if (select >= 0)
        list_->setCurrentItem(list_->topLevelItem(select));
    // The blocker is still in force, so the new selection is taken over by hand. This also sets
    // the buttons when the table is empty.
    on_selection();
}

void ListEditDialog::on_selection() {
    const int row = selected_row();
    // With no row selected current_ keeps its earlier value.
    if (row >= 0 && size_t(row) < rows_.size())
        current_ = rows_[size_t(row)];
    set_buttons();
}

void ListEditDialog::set_buttons() {
    const int row = selected_row();
    // A protected id of 0 means that no entry is protected. With a protected id of 7, the row with
    // id 7 can be neither removed nor changed, while Insert stays available.
    const bool editable = !editing_ && row >= 0 && size_t(row) < rows_.size() &&
                          (protected_id_ == 0 || rows_[size_t(row)].id != protected_id_);
    insert_->setEnabled(!editing_);
    remove_->setEnabled(editable);
    change_->setEnabled(editable);
}

void ListEditDialog::on_insert() {
    // The blank row goes into rows_ before the tree item exists, because setCurrentItem below runs
    // on_selection, which looks the row up by index. Its id of 0 is how on_edit_end recognises a
    // new name.
    rows_.push_back(IndexNameItem{});
    auto* item = new QTreeWidgetItem({QString(), QStringLiteral("0")});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list_->addTopLevelItem(item);
    list_->setCurrentItem(item);
    list_->setFocus();
    editing_ = true;
    set_buttons();
    list_->editItem(item, 0);
}

void ListEditDialog::on_change() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item || !change_->isEnabled())
        return;
    // Tree items are not editable by default, and editItem opens no editor without this flag.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editing_ = true;
    set_buttons();
    list_->editItem(item, 0);
}

void ListEditDialog::on_remove() {
    const int row = selected_row();
    // The Delete key arrives here without passing through the button, so the button's state is
    // checked to keep the protected entry and a running edit out of reach.
    if (row < 0 || size_t(row) >= rows_.size() || !remove_->isEnabled())
        return;
    const IndexNameItem item = rows_[size_t(row)];
    const auto t = static_cast<IsrDefs::STRING_TABLE_TYPE>(table_);
    // The count is asked for again, since documents may have been linked to the name after the
    // list was filled. A name still in use is refused.
    const int32_t users = api_->GetNameNumofUsers(t, item.id);
    const QString name = QString::fromStdString(item.name);
    if (users > 0) {
        Ask(this, IDS_REFERENCED, FpString(IDS_REFERENCED).arg(name).arg(users),
            FpString(IDS_APP_TITLE), Icon::Error, false);
        return;
    }
    if (Ask(this, IDS_REMOVE_ASK, FpString(IDS_REMOVE_ASK).arg(name), FpString(IDS_APP_TITLE),
            Icon::Question, true) == Answer::Yes) {
        api_->RemoveDBTableName(t, item.id);
        fill({});
    }
}

// Finishes an insert or a rename once the editor is gone. An empty or abandoned text undoes the
// edit; otherwise the name is checked, sent to the server and the list reloaded. It runs from the
// event queue because fill deletes the tree items, which the view may still need while it closes
// the editor.
void ListEditDialog::on_edit_end(const QString& text, bool committed) {
    editing_ = false;
    const int row = selected_row();
    if (row < 0 || size_t(row) >= rows_.size()) {
        set_buttons();
        return;
    }
    const IndexNameItem item = rows_[size_t(row)];
    const bool is_new = item.id == 0;
    // Escape and an emptied label both end up as an empty name, so they share the branch that
    // undoes the edit.
    const std::string name = committed ? text.toStdString() : std::string();
    if (name.empty()) {
        if (is_new)
            fill(current_.name);
        else {
            // A committed empty text has already replaced the label in the tree, so the old name
            // is put back from rows_.
            list_->currentItem()->setText(0, QString::fromStdString(item.name));
            set_buttons();
        }
        return;
    }
    const auto t = static_cast<IsrDefs::STRING_TABLE_TYPE>(table_);
    const int fail_id = is_new ? IDS_ADD_FAILED : IDS_CHANGE_FAILED;
    if (!NameCanBeStored(name)) {
        // A "," would split the name when the table is read back; a longer
        // name would not fit the record.
        Ask(this, fail_id, FpString(fail_id).arg(text), FpString(IDS_APP_TITLE), Icon::Error,
            false);
        fill(is_new ? current_.name : item.name);
        return;
    }
    if (is_new) {
        // An id above 0 means the table already has the name. Nothing is added, and the fill at
        // the end selects the existing entry.
        if (api_->GetDBTableId(t, name.c_str()) > 0) {
            Ask(this, IDS_ALREADY_IN_DB, FpString(IDS_ALREADY_IN_DB).arg(text),
                FpString(IDS_APP_TITLE), Icon::Warning, false);
        } else {
            int32_t id = 0;
            if (api_->AddDBTableName(t, name.c_str(), &id, -1) != 0)
                Ask(this, IDS_ADD_FAILED, FpString(IDS_ADD_FAILED).arg(text),
                    FpString(IDS_APP_TITLE), Icon::Error, false);
        }
    } else if (api_->RenameDBTableName(t, item.id, name.c_str()) != 0) {
        Ask(this, IDS_CHANGE_FAILED, FpString(IDS_CHANGE_FAILED).arg(text), FpString(IDS_APP_TITLE),
            Icon::Error, false);
    }
    // Reloading also after a failure replaces the typed label with what the server holds.
    fill(name);
}

bool ListEditDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && !editing_) {
        // The key is consumed even when on_remove declines to act.
        on_remove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

IndexNameItem RunListEditDialog(QWidget* owner, IsrClientApi* api, int table,
                                const IndexNameItem& current) {
    ListEditDialog dialog(owner, api, table, current);
    RunDialog(&dialog);
    // The result is the entry last taken over from the selection, however the dialog was closed.
    return dialog.current();
}

} // namespace orvl::findpanel
