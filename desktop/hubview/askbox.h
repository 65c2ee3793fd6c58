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

// Asks for a name in the Create Folder dialog (`current` empty) or the
// Rename dialog of a folder or a document: at most 39 characters, trailing
// blanks removed. Empty when cancelled.
QString HvAskName(QWidget* parent, const QString& current, bool document = false);

namespace testhooks {
// Answers questions instead of showing them (called with the number).
void on_ask(std::function<QMessageBox::StandardButton(int)> hook);
// Answers name dialogs instead of showing them.
void on_name(std::function<QString()> hook);
} // namespace testhooks

} // namespace orvl::hubview
