// The desktop dialogs: Create Folder (111), Rename (105, for a folder or a
// document) and Select Page (159). Controls carry their numbers as object
// names.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;

namespace orvl::hubview {

// Create Folder and Rename: a name of at most 39 characters; OK only while
// the name is not empty. `old_name` empty: Create Folder; else Rename with
// the caption of `document` or folder mode (and Help, topic 61441).
class CNameDialog : public QDialog {
    Q_OBJECT

public:
    CNameDialog(QWidget* parent, const QString& old_name, bool document);
    // The name entered, trailing blanks removed.
    QString Name() const;
    QLineEdit* edit() const { return edit_; }
    QDialogButtonBox* buttons() const { return buttons_; }
    // The check OK runs on the name: while it answers false (it shows its
    // own message) the dialog stays open with the focus on the edit.
    void SetCheck(std::function<bool(const QString&)> check) { check_ = std::move(check); }

    void accept() override;

private:
    QLineEdit* edit_;
    QDialogButtonBox* buttons_;
    std::function<bool(const QString&)> check_;
};

// Select Page: the files a document was written to, one per page; OK only
// with an entry selected.
class CPageSelectDialog : public QDialog {
    Q_OBJECT

public:
    CPageSelectDialog(QWidget* parent, int pages, const QString& file, const QString& directory);
    // The page file name of page `n` (1-based): "_n" before the last dot.
    static QString PageFileName(const QString& file, int n);
    // The chosen page (1-based), 0 without a selection.
    int Page() const;
    QListWidget* list() const { return list_; }
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    QListWidget* list_;
    QDialogButtonBox* buttons_;
};

} // namespace orvl::hubview

namespace orvl::hubview {

// Edit Launcher Item (117): the program file (107), its conversion type
// (108; plain text only while indexing is available) and Browse (3). OK
// only with a path; a program named "Mspaint.exe" takes BMP only.
class CLauncherItemDialog : public QDialog {
    Q_OBJECT

public:
    CLauncherItemDialog(QWidget* parent, const QString& path, int type, bool indexing);
    QString Path() const;
    int Type() const { return type_; }
    QLineEdit* edit() const { return edit_; }
    QComboBox* combo() const { return combo_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    // The combo box entry of a type and back.
    static int EntryOfType(int type);
    static int TypeOfEntry(int entry);

    void accept() override;

private:
    QLineEdit* edit_;
    QComboBox* combo_;
    QDialogButtonBox* buttons_;
    int type_;
};

} // namespace orvl::hubview
