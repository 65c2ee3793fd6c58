// The tool box's message boxes: shown only while their window is visible.
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace orvl::quickbar {

// The main window that messages belong to when no window is given.
void SetMessageWindow(QWidget* main_window);

// Nothing for 0, 8052 and 8075; else, while the window (or the main window)
// is visible, a warning box with string `code` (8078 when it has no text).
void ShowToolBoxMessage(std::uint32_t code, QWidget* window = nullptr);

// A Yes/No question while the window is visible; false when it is hidden.
bool AskToolBoxQuestion(std::uint32_t code, QWidget* window = nullptr);

// An error box of the start and the device check (shown whatever the
// window), with string `code`.
void ShowStartError(std::uint32_t code);

namespace testhooks {
// Called with the code of each box instead of showing it; an empty function
// restores the boxes. Questions answer what the hook's second function says.
void on_message(std::function<void(std::uint32_t)> hook);
void on_question(std::function<bool(std::uint32_t)> hook);
} // namespace testhooks

} // namespace orvl::quickbar
