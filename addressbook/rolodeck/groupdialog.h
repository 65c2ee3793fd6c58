// The group dialog: a group's name, comment and members chosen from the
// entries of its own book.
#pragma once

#include "abcommon.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvl::rolodeck {

class AbEntryList;

class AbGroupDialog : public QDialog {
public:
    AbGroupDialog(QWidget* parent, std::uint32_t book, std::uint32_t group);
    std::uint32_t result_id() const { return result_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill_left();
    void read_group();
    bool selectable(const AbEntryItem& item) const;
    void add();
    void remove();
    void changed();
    void update_default();
    void store();
    bool write_members(std::uint32_t group);

    std::uint32_t book_;
    std::uint32_t group_;
    std::uint32_t result_ = 0;
    bool changed_ = false;
    QLineEdit* name_;
    QComboBox* chooser_;
    AbEntryList* left_;
    AbEntryList* members_;
    QPlainTextEdit* comment_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* ok_;
};

// The group id after Create or Replace (new mode: the created id, 0 when
// creation failed), 0 after Cancel.
std::uint32_t RunGroupDialog(QWidget* parent, std::uint32_t book, std::uint32_t group);

} // namespace orvl::rolodeck
