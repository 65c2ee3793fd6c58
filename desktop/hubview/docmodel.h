// DocumentModel: the documents of the current folder, one DocumentEntry per
// readable document. The entries keep the folder's order (the icon view's
// order); the rows of the list show them sorted by a column of the folder
// type's column set.
#pragma once

#include "osglue/ovtime.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvl::hubview {

struct DocumentEntry {
    std::uint32_t id = 0;
    QString name;
    QString sender_name;
    QString fax_number;
    QString connection_id;
    QString origin; // the 1043 text
    QString creator;
    std::uint32_t creator_id = 0;
    std::uint32_t routing_type = 0;
    std::uint16_t pages = 0;
    float size_kb = 0;
    CUTime created = 0;
    int kind = 8;
    bool may_modify = false;
    bool examined = false;
};

class DocumentModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int IdRole = Qt::UserRole;

    explicit DocumentModel(QObject* parent = nullptr);

    // Reads the documents of `folder_id` afresh: false when the folder is
    // unreadable (the model is then empty). Unreadable documents are left out.
    bool Reload(std::uint32_t folder_id, int folder_type);
    int folderType() const { return folder_type_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Sorts the rows by a column's key (column 0 and unknown columns: no
    // change).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Sorts the rows by a key (the Sort By commands).
    void SortByKey(int key, Qt::SortOrder order);
    // The key and order the next load sorts by.
    void SetSortKey(int key, Qt::SortOrder order) {
        sort_key_ = key;
        sort_order_ = order;
    }
    int sortKey() const { return sort_key_; }

    // The entry shown in a row.
    const DocumentEntry& entry(int row) const { return *rows_[size_t(row)]; }
    // The entries in the folder's order.
    std::vector<const DocumentEntry*> entries() const;
    // The row of a document, or -1.
    int RowOf(std::uint32_t id) const;
    void Remove(std::uint32_t id);
    void SetName(std::uint32_t id, const QString& name);
    // The description of an entry (with the sender in the In Box).
    QString Description(const DocumentEntry& e) const;

private:
    void sortRows(int key, Qt::SortOrder order);

    std::vector<std::unique_ptr<DocumentEntry>> entries_;
    std::vector<const DocumentEntry*> rows_;
    int folder_type_ = 0;
    int sort_key_ = 0;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

// Reads one document's entry: false when its record is unreadable.
bool ReadDocumentEntry(std::uint32_t id, DocumentEntry* entry);

} // namespace orvl::hubview
