// The document pane's model: the readable documents of the current folder.
#include "hubview/docmodel.h"

#include "hubview/managerapp.h"
#include "hubview/strings.h"

#include "pageops/pageops.h"

#include <QFont>
#include <QIcon>

#include <cstring>

namespace orvl::hubview {

namespace {

QString text_of(const char* s, size_t n) {
    return QString::fromUtf8(s, int(strnlen(s, n)));
}

} // namespace

bool ReadDocumentEntry(std::uint32_t id, DocumentEntry* e) {
    DsaDocumentRecord r{};
    if (id == 0 || DsaReadDocumentAttributes(id, &r, nullptr) != 0)
        return false;
    e->id = id;
    e->name = text_of(r.name, sizeof r.name);
    e->sender_name = text_of(r.sender_name, sizeof r.sender_name);
    e->fax_number = text_of(r.fax_number, sizeof r.fax_number);
    e->routing_type = r.routing_type;
    e->pages = std::uint16_t(r.page_count);
    e->examined = r.user_flags != 0;
    const CManagerApp* app = theApp();
    e->may_modify = app && app->m_adminMode;
    return true;
}

DocumentModel::DocumentModel(QObject* parent) : QAbstractListModel(parent) {}

bool DocumentModel::Reload(std::uint32_t folder_id, int folder_type) {
    beginResetModel();
    entries_.clear();
    folder_type_ = folder_type;
    // The members are read from one set: the list cannot overrun when the
    // folder grows meanwhile.
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    const bool ok = folder_id != 0 && DsaEstablishSet(3, folder_id, 0, &set, &n) == 0;
    if (ok) {
        for (std::uint16_t i = 0; i < n; ++i) {
            std::uint32_t id = 0;
            DocumentEntry e;
            // A document gone or unreadable meanwhile is left out.
            if (DsaGetMember(set, i, &id) == 0 && ReadDocumentEntry(id, &e))
                entries_.push_back(std::move(e));
        }
        DsaReleaseSet(set);
    }
    endResetModel();
    return ok;
}

int DocumentModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant DocumentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size()))
        return {};
    const DocumentEntry& e = entries_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return e.name;
    case Qt::ToolTipRole:
        return Description(e);
    case Qt::DecorationRole:
        return QIcon::fromTheme("image-x-generic");
    case Qt::FontRole:
        if (folder_type_ == 2 && !e.examined) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case IdRole:
        return e.id;
    default:
        return {};
    }
}

int DocumentModel::RowOf(std::uint32_t id) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id)
            return int(i);
    return -1;
}

void DocumentModel::Remove(std::uint32_t id) {
    const int row = RowOf(id);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

void DocumentModel::SetName(std::uint32_t id, const QString& name) {
    const int row = RowOf(id);
    if (row < 0)
        return;
    entries_[size_t(row)].name = name;
    emit dataChanged(index(row), index(row));
}

QString DocumentModel::Description(const DocumentEntry& e) const {
    if (folder_type_ != 2)
        return e.name;
    if (e.routing_type == 1)
        return e.name + HvString(IDS_FROM) + e.sender_name;
    if (e.fax_number.isEmpty())
        return e.name + HvString(IDS_FROM_UNKNOWN);
    return e.name + HvString(IDS_FROM) + e.fax_number;
}

} // namespace orvl::hubview
