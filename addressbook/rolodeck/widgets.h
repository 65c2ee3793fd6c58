// The address book's own controls: the character-filtered edit and the entry
// list with its icons and greying.
#pragma once

#include "abcommon.h"

#include <QLineEdit>
#include <QListWidget>

#include <functional>

namespace orvl::rolodeck {

// Dial characters and sub-address characters.
extern const char* const kDialChars;
extern const char* const kSubAddressChars;

// A line edit that takes only the characters of its set; a refused key or
// pasted character beeps. Backspace and the editing keys always work.
class AbFilterEdit : public QLineEdit {
public:
    AbFilterEdit(const char* allowed, QWidget* parent);
    // Inserts `text` character by character, as typing would.
    void pasteFiltered(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString allowed_;
};

// Icons 0 (individual) and 1 (group), 16 by 16.
QIcon KindIcon(int kind);

// A row of an entry list: owns its item.
class EntryRow : public QListWidgetItem {
public:
    EntryRow(ItemPtr item, const QString& text);
    ItemPtr item;
};
EntryRow* AsEntry(QListWidgetItem* row);

// One-column list kept in ascending order of the row texts. With a
// selectable function, rows it refuses are drawn grey and without
// selection highlight.
class AbEntryList : public QListWidget {
public:
    explicit AbEntryList(QWidget* parent);
    void setSelectable(std::function<bool(const AbEntryItem&)> selectable);
    bool selectable(const AbEntryItem& item) const;
    // Adds a row for the item (text: group name or display name, plus
    // `suffix`); the list owns the item.
    EntryRow* addEntry(ItemPtr item, const QString& suffix = {});
    EntryRow* entry(int row) const;

private:
    std::function<bool(const AbEntryItem&)> selectable_;
};

} // namespace orvl::rolodeck
