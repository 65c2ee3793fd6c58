// Single selection (dialog 136) and multiple selection (dialog 137).
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "findpanel/dialogs.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"

namespace orvl::findpanel {
namespace {

void show_names(QListWidget* list, const NameList& names) {
    const QSignalBlocker block(list);
    list->clear();
    for (const IndexNameItem& n : names.Items())
        list->addItem(QString::fromStdString(n.name));
}

QPushButton* button(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

bool RunSingleSelectDialog(QWidget* owner, IsrClientApi* api, int table, IndexNameItem& current) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dialog136"));
    dialog.setWindowTitle(FpString(IDS_SELECT_SINGLE).arg(TableDisplayName(table)));
    dialog.setProperty("helpId", kHelpSingle);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("list"));
    auto* ok = button(&dialog, QCoreApplication::translate("findpanel", "OK"), "ok");
    ok->setDefault(true);
    auto* cancel = button(&dialog, QCoreApplication::translate("findpanel", "Cancel"), "cancel");
    auto* edit = button(&dialog, QCoreApplication::translate("findpanel", "&Edit List..."), "edit");
    auto* help = button(&dialog, QCoreApplication::translate("findpanel", "&Help"), "help");
    ConnectHelp(help, kHelpSingle);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {ok, cancel, edit, help})
        side->addWidget(b);
    side->addStretch();
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(list, 1);
    layout->addLayout(side);

    NameList names;
    IndexNameItem chosen = current;
    auto fill = [&] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        LoadNameList(api, table, names);
        QApplication::restoreOverrideCursor();
        show_names(list, names);
        int select = names.empty() ? -1 : 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].name == chosen.name) {
                select = int(i);
                break;
            }
        if (select >= 0) {
            list->setCurrentRow(select);
            chosen = names[size_t(select)];
        }
    };
    QObject::connect(list, &QListWidget::currentRowChanged, &dialog, [&](int row) {
        if (row >= 0 && size_t(row) < names.size())
            chosen = names[size_t(row)];
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(edit, &QPushButton::clicked, &dialog, [&] {
        chosen = RunListEditDialog(&dialog, api, table, chosen);
        fill();
    });
    fill();
    if (RunDialog(&dialog) != QDialog::Accepted)
        return false;
    current = chosen;
    return true;
}

bool RunMultiSelectDialog(QWidget* owner, IsrClientApi* api, int table, NameList& chosen_out) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dialog137"));
    dialog.setWindowTitle(FpString(IDS_SELECT_MULTIPLE).arg(TableDisplayName(table)));
    dialog.setProperty("helpId", kHelpMultiple);
    auto* available_list = new QListWidget(&dialog);
    available_list->setObjectName(QStringLiteral("available"));
    auto* chosen_list = new QListWidget(&dialog);
    chosen_list->setObjectName(QStringLiteral("chosen"));
    auto* add = button(&dialog, QCoreApplication::translate("findpanel", "&Add->"), "add");
    auto* remove =
        button(&dialog, QCoreApplication::translate("findpanel", "<- &Remove"), "remove");
    auto* clear = button(&dialog, QCoreApplication::translate("findpanel", "&Clear"), "clear");
    auto* edit = button(&dialog, QCoreApplication::translate("findpanel", "&Edit List..."), "edit");
    auto* ok = button(&dialog, QCoreApplication::translate("findpanel", "OK"), "ok");
    ok->setDefault(true);
    auto* cancel = button(&dialog, QCoreApplication::translate("findpanel", "Cancel"), "cancel");
    auto* help = button(&dialog, QCoreApplication::translate("findpanel", "&Help"), "help");
    ConnectHelp(help, kHelpMultiple);
    auto* middle = new QVBoxLayout;
    for (QPushButton* b : {add, remove, clear, edit})
        middle->addWidget(b);
    middle->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    for (QPushButton* b : {ok, cancel, help})
        bottom->addWidget(b);
    auto* layout = new QGridLayout(&dialog);
    layout->addWidget(available_list, 0, 0);
    layout->addLayout(middle, 0, 1);
    layout->addWidget(chosen_list, 0, 2);
    layout->addLayout(bottom, 1, 0, 1, 3);

    NameList full, available, chosen;
    auto set_buttons = [&] {
        add->setEnabled(available_list->currentRow() >= 0);
        remove->setEnabled(chosen_list->currentRow() >= 0);
        clear->setEnabled(!chosen.empty());
    };
    auto fill = [&](const NameList& keep) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        LoadNameList(api, table, full);
        QApplication::restoreOverrideCursor();
        available.Clear();
        chosen.Clear();
        for (const IndexNameItem& n : keep.Items())
            if (full.Find(n) >= 0)
                chosen.Insert(n);
        for (const IndexNameItem& n : full.Items())
            if (chosen.Find(n) < 0)
                available.Insert(n);
        show_names(available_list, available);
        show_names(chosen_list, chosen);
        if (!available.empty())
            available_list->setCurrentRow(0);
        set_buttons();
    };
    auto move = [&](NameList& from, QListWidget* from_list, NameList& to, QListWidget* to_list) {
        const int row = from_list->currentRow();
        if (row < 0 || size_t(row) >= from.size())
            return;
        IndexNameItem item = from[size_t(row)];
        from.Erase(size_t(row));
        to.Insert(item);
        show_names(from_list, from);
        show_names(to_list, to);
        if (!from.empty())
            from_list->setCurrentRow(std::min(row, int(from.size()) - 1));
        set_buttons();
    };
    QObject::connect(available_list, &QListWidget::currentRowChanged, &dialog, set_buttons);
    QObject::connect(chosen_list, &QListWidget::currentRowChanged, &dialog, set_buttons);
    QObject::connect(add, &QPushButton::clicked, &dialog,
                     [&] { move(available, available_list, chosen, chosen_list); });
    QObject::connect(available_list, &QListWidget::itemDoubleClicked, &dialog,
                     [&] { move(available, available_list, chosen, chosen_list); });
    QObject::connect(remove, &QPushButton::clicked, &dialog,
                     [&] { move(chosen, chosen_list, available, available_list); });
    QObject::connect(chosen_list, &QListWidget::itemDoubleClicked, &dialog,
                     [&] { move(chosen, chosen_list, available, available_list); });
    QObject::connect(clear, &QPushButton::clicked, &dialog, [&] { fill(NameList{}); });
    QObject::connect(edit, &QPushButton::clicked, &dialog, [&] {
        IndexNameItem current;
        const int row = chosen_list->currentRow();
        if (row >= 0 && size_t(row) < chosen.size())
            current = chosen[size_t(row)];
        RunListEditDialog(&dialog, api, table, current);
        const NameList keep = chosen;
        fill(keep);
    });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    fill(chosen_out);
    if (RunDialog(&dialog) != QDialog::Accepted)
        return false;
    chosen_out = chosen;
    return true;
}

} // namespace orvl::findpanel
