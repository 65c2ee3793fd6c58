// The individual entry dialog: a new entry stored in a book, or an entry's
// record edited for the caller to store.
#pragma once

#include "abcommon.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace orvl::rolodeck {

class AbFilterEdit;

class AbEntryDialog : public QDialog {
public:
    // contact 0: new mode (record, when given, fills the fields first);
    // else edit mode on `record`, which takes the values after OK.
    AbEntryDialog(QWidget* parent, std::uint32_t book, std::uint32_t contact,
                  DsaContactRecord* record);
    std::uint32_t created() const { return created_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill(const DsaContactRecord& r);
    void build(DsaContactRecord* r) const;
    void changed();
    void update_radios();
    void update_default();
    void add_or_replace();
    bool routing_id_in_use() const;

    std::uint32_t book_;
    std::uint32_t contact_;
    DsaContactRecord* record_;
    bool network_ = false;
    bool mail_ = false;
    bool changed_ = false;
    bool filling_ = false;
    std::uint32_t created_ = 0;
    char sub_[21] = {};
    char password_[21] = {};
    QLineEdit* first_;
    QLineEdit* last_;
    AbFilterEdit* phone_;
    AbFilterEdit* fax_;
    QLineEdit* email_;
    QLabel* pref_label_;
    QRadioButton* by_fax_;
    QRadioButton* by_email_;
    QLabel* routing_label_;
    AbFilterEdit* routing_;
    QLineEdit* title_;
    QLineEdit* company_;
    QPlainTextEdit* address_;
    QPlainTextEdit* comment_;
    QCheckBox* prefix_;
    QCheckBox* colour_;
    QPushButton* ok_;
};

// Runs the dialog: the contact id after OK (new mode: the created id, 0
// when none), 0 after Cancel.
std::uint32_t RunEntryDialog(QWidget* parent, std::uint32_t book, std::uint32_t contact,
                             DsaContactRecord* record);

// A multi-line edit that keeps at most `limit` characters.
void LimitPlainText(QPlainTextEdit* edit, int limit);

} // namespace orvl::rolodeck
