// Message boxes of the desktop manager: modal ones that wait for the user
// and notices that stay on screen while the program goes on. Every box
// carries its string number as object name.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace orvl::hubview {

enum class BoxIcon { None, Information, Warning, Error };

// Shows string `id` (or `text` when given) and waits until it is closed.
// The caption is the program title unless given.
void HvMessage(QWidget* parent, int id, BoxIcon icon, const QString& text = {},
               const QString& caption = {});

// Opens string `id` without waiting; `closed` runs once the user closed it.
QMessageBox* HvNotice(QWidget* parent, int id, BoxIcon icon, std::function<void()> closed);

namespace testhooks {
// Called with the number of each modal message instead of showing it; an
// empty function shows boxes again. Notices are always shown.
void on_message(std::function<void(int)> hook);
} // namespace testhooks

} // namespace orvl::hubview
