// DocumentModel: the documents of the current folder as the document pane
// shows them, one DocumentEntry per readable document in the folder's order.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvl::hubview {

struct DocumentEntry {
    std::uint32_t id = 0;
    QString name;
    QString sender_name;
    QString fax_number;
    std::uint32_t routing_type = 0;
    std::uint16_t pages = 0;
    bool may_modify = false;
    bool examined = false;
};

class DocumentModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int IdRole = Qt::UserRole;

    explicit DocumentModel(QObject* parent = nullptr);

    // Reads the documents of `folder_id` afresh: false when the folder is
    // unreadable (the model is then empty). Unreadable documents are left out.
    bool Reload(std::uint32_t folder_id, int folder_type);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const DocumentEntry& entry(int row) const { return entries_[size_t(row)]; }
    const std::vector<DocumentEntry>& entries() const { return entries_; }
    // The row of a document, or -1.
    int RowOf(std::uint32_t id) const;
    void Remove(std::uint32_t id);
    void SetName(std::uint32_t id, const QString& name);
    // The description of an entry (with the sender in the In Box).
    QString Description(const DocumentEntry& e) const;

private:
    std::vector<DocumentEntry> entries_;
    int folder_type_ = 0;
};

// Reads one document's entry: false when its record is unreadable.
bool ReadDocumentEntry(std::uint32_t id, DocumentEntry* entry);

} // namespace orvl::hubview
