// The confirm-delete dialog of the fax log and the fax manager. Built from
// one source set into both; each passes its own texts.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

// Texts of one program's confirm-delete dialogs.
struct ConfirmDeleteTexts {
    QString caption;    // window caption
    QString label;      // text above the message (may be empty)
    QString empty_text; // shown when the message is empty
    // Asks the program's help for the dialog's topic (the help key; none
    // when empty).
    std::function<void()> help;
};

class CConfirmDeleteDialog : public QDialog {
public:
    // Button and dialog ids.
    enum : int {
        IDD_SINGLE = 109,
        IDD_MULTI = 115,
        IDC_TEXT = 1070,
        ID_YES = 1,
        ID_CANCEL = 2,
        ID_NO_MULTI = 7,
        ID_YES_ALL = 402,
    };

    CConfirmDeleteDialog(const QString& message, int dialog_id, QWidget* parent,
                         const ConfirmDeleteTexts& texts);
    ~CConfirmDeleteDialog() override;

    // Runs the dialog modally: 1 yes, 2 no or cancel, 7 no (dialog 115),
    // 402 yes to all.
    int DoModal();

    const QString& message() const { return message_; }

private:
    void end_with(int id);

    QString message_;
    int dialog_id_;
};
