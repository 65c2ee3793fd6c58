// Message boxes and modal dialog runs of the library, with hooks through
// which the tests see each message and drive each dialog as a user would.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QPushButton;
class QWidget;

namespace orvl::findpanel {

enum class Icon { None, Question, Error, Warning };
enum class Answer { Ok, Yes, No };

// Shows string `id` (already formatted as `text`) over `owner`; Yes/No boxes
// answer Yes or No, the others Ok. `no_default` preselects No.
Answer Ask(QWidget* owner, int id, const QString& text, const QString& caption, Icon icon,
           bool yes_no, bool no_default = false);

// A dialog's Help button: opens the library's help file (taken once from
// the installation) at the dialog's help identifier.
void ConnectHelp(QPushButton* button, int help_id);

// Runs the dialog modally; its exec() result.
int RunDialog(QDialog* dialog);

namespace testhooks {
// Called instead of showing a message box: string number and text; the
// answer given is the user's. Empty: boxes are shown.
void on_message(std::function<Answer(int id, const QString& text)> hook);
// Called inside each dialog's modal loop once it is shown (the dialog's
// object name says which); the hook ends the dialog as a user would.
void on_dialog(std::function<void(QDialog*)> hook);
// Called with the help address instead of opening it.
void on_help(std::function<void(const QString& url)> hook);
} // namespace testhooks

} // namespace orvl::findpanel
