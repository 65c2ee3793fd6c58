// Yes/No questions of the desktop manager's views, answerable by tests.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace orvl::hubview {

// Asks string `id` (or `text`) with a warning icon and the given buttons;
// the button pressed. The box carries the number as object name.
QMessageBox::StandardButton HvAsk(QWidget* parent, int id, const QString& text = {},
                                  QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                         QMessageBox::No);

class CNameDialog;

// Asks for a name in the Create Folder dialog (`current` empty) or the
// Rename dialog of a folder or a document: at most 39 characters, trailing
// blanks removed. OK runs `check` on the name; the dialog stays open while
// it answers false. Empty when cancelled.
QString HvAskName(QWidget* parent, const QString& current, bool document = false,
                  std::function<bool(const QString&)> check = {});

namespace testhooks {
// Answers questions instead of showing them (called with the number).
void on_ask(std::function<QMessageBox::StandardButton(int)> hook);
// Answers name dialogs instead of showing them (a name the check refuses
// counts as cancelled).
void on_name(std::function<QString()> hook);
// Drives the real name dialog instead of running it: true for accepted.
void on_name_dialog(std::function<bool(CNameDialog&)> hook);
} // namespace testhooks

} // namespace orvl::hubview
