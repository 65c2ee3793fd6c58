// Results dialog (102): the hits of the last search, the selected hit's
// index fields, and the hit shown and marked in the viewer.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "dochandles/hylclientdoc.h"
#include "dsa/dsa.h"
#include "findpanel/dialogs.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "findpanel/timefields.h"
#include "indexwire/isrclientapi.h"
#include "pageops/pageops.h"
#include "querytypes/querytypes.h"
#include "viewgate/viewgate.h"

namespace orvl::findpanel {
namespace {

struct ResultRow {
    int32_t document = 0;
    QString title, folder;
    int32_t rank = 0;
};

QLineEdit* field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

} // namespace

bool ShowSearchResults(IsrClientApi* api, const IsrQueryData* query, IsrDocRankedDomain* results,
                       PNViewApi* viewer, QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("dialog102"));
    dialog.setWindowTitle(FpString(IDS_SEARCH_RESULT));
    dialog.setProperty("helpId", kHelpResults);
    auto* date = field(&dialog, "date");
    auto* time = field(&dialog, "time");
    auto* creator = field(&dialog, "creator");
    auto* owner_f = field(&dialog, "owner");
    auto* keywords = field(&dialog, "keywords");
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("list"));
    list->setRootIsDecorated(false);
    list->setColumnCount(3);
    list->setHeaderLabels(
        {FpString(IDS_COL_DOCUMENT), FpString(IDS_COL_FOLDER), FpString(IDS_COL_HIT)});
    list->setColumnWidth(0, 200);
    list->setColumnWidth(1, 100);
    list->header()->setStretchLastSection(true);
    auto mk = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, &dialog);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    auto* display = mk(QCoreApplication::translate("findpanel", "&Display"), "display");
    auto* search = mk(QCoreApplication::translate("findpanel", "&Search..."), "search");
    search->setDefault(true);
    auto* close = mk(QCoreApplication::translate("findpanel", "&Close"), "close");
    auto* help = mk(QCoreApplication::translate("findpanel", "&Help"), "help");
    ConnectHelp(help, kHelpResults);
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QCoreApplication::translate("findpanel", "Date:"), &dialog), 0, 0);
    fields->addWidget(date, 0, 1);
    fields->addWidget(time, 0, 2);
    fields->addWidget(new QLabel(QCoreApplication::translate("findpanel", "Creator:"), &dialog), 1,
                      0);
    fields->addWidget(creator, 1, 1, 1, 2);
    fields->addWidget(new QLabel(QCoreApplication::translate("findpanel", "Owner:"), &dialog), 2,
                      0);
    fields->addWidget(owner_f, 2, 1, 1, 2);
    fields->addWidget(new QLabel(QCoreApplication::translate("findpanel", "Keywords:"), &dialog), 3,
                      0);
    fields->addWidget(keywords, 3, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {display, search, close, help})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(fields);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    dialog.resize(520, 400);

    std::vector<ResultRow> rows;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (HitInfo hit = results->GetFirst(); hit.docId != 0; hit = results->GetNext()) {
        HYLClientDocHandle doc(hit.docId);
        char title[256] = {};
        if (doc.GetDocTitle(title, sizeof title) != 0)
            continue;
        ResultRow row;
        row.document = hit.docId;
        row.title = QString::fromStdString(std::string(title, strnlen(title, sizeof title)));
        row.rank = hit.rank;
        uint32_t parent = 0;
        DocXFolderInfo info{};
        if (DsaGetParent(uint32_t(hit.docId), &parent) == 0 &&
            DocXGetFolderInfo(parent, &info) == 0)
            row.folder = QString::fromStdString(std::string(info.name, strnlen(info.name, 40)));
        rows.push_back(row);
        list->addTopLevelItem(new QTreeWidgetItem(
            {row.title, row.folder, FpString(IDS_HIT_PERCENT).arg(long(row.rank))}));
    }
    QApplication::restoreOverrideCursor();

    auto on_select = [&] {
        const int r = list->indexOfTopLevelItem(list->currentItem());
        if (r < 0 || size_t(r) >= rows.size())
            return;
        const int32_t doc = rows[size_t(r)].document;
        int32_t creator_id = 0, owner_id = 0, created = 0;
        api->GetDocFields(doc, &creator_id, &owner_id, nullptr, &created);
        date->setText(DateText(created));
        time->setText(TimeText(created));
        NameList c, o, k;
        InsertNameById(api, IsrDefs::TABLE_CREATORS, c, creator_id);
        InsertNameById(api, IsrDefs::TABLE_OWNERS, o, owner_id);
        creator->setText(QString::fromStdString(c.empty() ? std::string() : c[0].name));
        owner_f->setText(QString::fromStdString(o.empty() ? std::string() : o[0].name));
        int32_t count = 0;
        const int32_t* ids = nullptr;
        if (api->GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, doc, &count, &ids) == 0 && ids) {
            for (int32_t i = 0; i < count; ++i)
                InsertNameById(api, IsrDefs::TABLE_KEYWORDS, k, ids[i]);
        }
        IsrClientApi::Release(&ids);
        keywords->setText(QString::fromStdString(JoinNames(k)));
    };
    auto on_display = [&] {
        const int r = list->indexOfTopLevelItem(list->currentItem());
        if (!viewer || r < 0 || size_t(r) >= rows.size() || rows[size_t(r)].document == 0)
            return;
        const auto doc = uint32_t(rows[size_t(r)].document);
        int shown = 0;
        if (viewer->CheckIfDocDisplayedOnViewer(doc, &shown) != 0)
            shown = 0;
        if (viewer->LaunchDocumentOnViewer(doc, 1) == 0)
            return;
        const IsrViewMarking* marks = nullptr;
        if (api->GetMarkingData(int32_t(doc), query, &marks) == 0 && marks)
            viewer->Mark(doc, marks, shown);
        IsrClientApi::Release(&marks);
    };
    QObject::connect(list, &QTreeWidget::currentItemChanged, &dialog, on_select);
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, &dialog, on_display);
    QObject::connect(display, &QPushButton::clicked, &dialog, on_display);
    QObject::connect(search, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    return RunDialog(&dialog) == QDialog::Accepted;
}

} // namespace orvl::findpanel
