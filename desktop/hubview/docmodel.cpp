// The document pane's model: the readable documents of the current folder.
#include "hubview/docmodel.h"

#include "hubview/doccache.h"
#include "hubview/managerapp.h"
#include "hubview/strings.h"

#include "pageops/dockind.h"
#include "pageops/pageops.h"

#include <QCoreApplication>
#include <QFont>
#include <QIcon>

#include <cstring>

namespace orvl::hubview {

namespace {

// The length is bounded by the field's size, so a field filled to its last byte without a
// terminator is not read beyond its end.
QString text_of(const char* s, size_t n) {
    return QString::fromUtf8(s, int(strnlen(s, n)));
}

} // namespace

bool ReadDocumentEntry(std::uint32_t id, DocumentEntry* e) {
    DsaDocumentRecord r{};
    // On failure the entry is left untouched, since its fields are filled only after the record
    // has been read.
    if (id == 0 || DsaReadDocumentAttributes(id, &r, nullptr) != 0)
        return false;
    e->id = id;
    e->name = text_of(r.name, sizeof r.name);
    e->sender_name = text_of(r.sender_name, sizeof r.sender_name);
    e->fax_number = text_of(r.fax_number, sizeof r.fax_number);
    e->connection_id = text_of(r.connection_id, sizeof r.connection_id);
    e->origin = text_of(r.title, sizeof r.title);
    e->creator = text_of(r.creator, sizeof r.creator);
    e->creator_id = r.creator_id;
    e->routing_type = r.routing_type;
    e->pages = std::uint16_t(r.page_count);
    // The division by 1024 keeps fractions: a total of 1536 becomes 1.5. Rounding is left to the
    // cell text.
    e->size_kb = float(r.total_size) / 1024.0f;
    e->created = ConvertToCUTime(&r.created);
    e->kind = pageops::kind_of_job_type(r.job_type);
    e->examined = r.user_flags != 0;
    const CManagerApp* app = theApp();
    // The permission is the application's mode, not part of the record; without an application
    // object it is false.
    e->may_modify = app && app->m_adminMode;
    return true;
}

DocumentModel::DocumentModel(QObject* parent) : QAbstractTableModel(parent) {}

bool DocumentModel::Reload(std::uint32_t folder_id, int folder_type) {
    // Rows, entries and folder type all change within the reset, because the type also decides the
    // number of columns. On failure the model is still reset, empty and with the new type.
    beginResetModel();
    entries_.clear();
    rows_.clear();
    folder_type_ = folder_type;
    // The members are read from one set: the list cannot overrun when the
    // folder grows meanwhile.
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    const bool ok = folder_id != 0 && DsaEstablishSet(3, folder_id, 0, &set, &n) == 0;
    if (ok) {
        entries_.reserve(n);
        for (std::uint16_t i = 0; i < n; ++i) {
            std::uint32_t id = 0;
            // Each entry has its own allocation, so its address stays the same while entries_
            // grows, and rows_ can hold plain pointers to it.
            auto e = std::make_unique<DocumentEntry>();
            // A document gone or unreadable meanwhile is left out.
            if (DsaGetMember(set, i, &id) == 0 && ReadDocumentEntry(id, e.get()))
                entries_.push_back(std::move(e));
        }
        DsaReleaseSet(set);
    }
    for (const auto& e : entries_)
        rows_.push_back(e.get());
    // The last key and order are applied again, so a reload keeps the user's sorting. Without a
    // key the rows stay in the order of the set.
    SortEntries(rows_, sort_key_, sort_order_ == Qt::AscendingOrder ? 0 : 1);
    endResetModel();
    return ok;
}

// Gives the entries in the order they were read, not in the sorted order of the rows. The pointers
// are valid until the next Reload or the entry's removal.
std::vector<const DocumentEntry*> DocumentModel::entries() const {
    std::vector<const DocumentEntry*> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.get());
    return out;
}

int DocumentModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows below a cell, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int DocumentModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ColumnsOf(folder_type_).size());
}

QVariant DocumentModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const auto& columns = ColumnsOf(folder_type_);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= int(columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return QCoreApplication::translate("hubview", columns[size_t(section)].title);
}

QVariant DocumentModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const DocumentEntry& e = *rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // Column 0 shows only the icon that DecorationRole gives.
        return index.column() == 0 ? QVariant()
                                   : QVariant(CellText(e, folder_type_, index.column()));
    // Editing concerns the document's name whichever column is asked for.
    case Qt::EditRole:
        return e.name;
    case Qt::ToolTipRole:
        return Description(e);
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        // Received faxes, received scans and the rest.
        return QIcon::fromTheme(e.kind == 4   ? "mail-message"
                                : e.kind == 5 ? "scanner"
                                              : "text-x-generic");
    case Qt::FontRole:
        // An unread In Box document is written in bold.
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

void DocumentModel::sort(int column, Qt::SortOrder order) {
    // The icon column has no key, so a click on its header keeps the present order.
    const int key = ColumnKey(folder_type_, column);
    if (key != KEY_NONE)
        SortByKey(key, order);
}

void DocumentModel::SortByKey(int key, Qt::SortOrder order) {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // Qt's persistent indexes, such as those of a selection, hold row numbers. The ids are noted
    // before the sort and looked up after it, so an index on a document that moves from row 0 to
    // row 3 follows it there.
    std::vector<std::uint32_t> ids;
    for (const QModelIndex& i : before)
        ids.push_back(rows_[size_t(i.row())]->id);
    sortRows(key, order);
    QModelIndexList after;
    for (size_t k = 0; k < ids.size(); ++k)
        after.push_back(index(RowOf(ids[k]), before[int(k)].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void DocumentModel::sortRows(int key, Qt::SortOrder order) {
    sort_key_ = key;
    sort_order_ = order;
    SortEntries(rows_, key, order == Qt::AscendingOrder ? 0 : 1);
}

// The row counts in the current sort order and is good only until the next sort, removal or
// reload; -1 means that the document is not in the model.
int DocumentModel::RowOf(std::uint32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == id)
            return int(i);
    return -1;
}

void DocumentModel::Remove(std::uint32_t id) {
    const int row = RowOf(id);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    // The pointer leaves rows_ before its entry is freed, so rows_ never points to a deleted
    // entry.
    rows_.erase(rows_.begin() + row);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((*it)->id == id) {
            entries_.erase(it);
            // The erase makes the iterator invalid, so the loop must end here.
            break;
        }
    endRemoveRows();
}

void DocumentModel::SetName(std::uint32_t id, const QString& name) {
    const int row = RowOf(id);
    if (row < 0)
        return;
    // The pointers in rows_ are const, so the change goes through the owning list.
    for (const auto& e : entries_)
        if (e->id == id)
            e->name = name;
    // The whole row is reported as changed. It keeps its place even when the list is sorted by
    // name, until the next sort.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QString DocumentModel::Description(const DocumentEntry& e) const {
    // Only folder type 2 names the origin. Routing type 1 gives the sender's name; otherwise the
    // fax number is used or, if that is empty, the text for an unknown sender.
    if (folder_type_ != 2)
        return e.name;
    if (e.routing_type == 1)
        return e.name + HvString(IDS_FROM) + e.sender_name;
    if (e.fax_number.isEmpty())
        return e.name + HvString(IDS_FROM_UNKNOWN);
    return e.name + HvString(IDS_FROM) + e.fax_number;
}

} // namespace orvl::hubview
