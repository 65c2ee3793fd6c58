// widgetkit: the small user-interface helpers the desktop programs share.
//
// Centring a window, keeping its placement in the profile store, the date and
// time after the regional settings, finding another program's window by part
// of its title, the installation folder and help file, and wait messages that
// stay up long enough to be read. Windows are QWidgets; another program's
// window is a message-bus handle.
//
// Resource numbers are kept: dialogs and their controls carry them as object
// names ("130", "1000", ...), strings are read with UILoadString.
#pragma once

#include "msgbus/msgbus.h"
#include "osglue/ovtime.h"

#include <cstdint>

class QDialog;
class QRect;
class QWidget;

// Dialogs and controls (object names are these numbers in decimal).
enum : int {
    UI_IDD_WAIT = 130,             // wait message
    UI_IDC_WAIT_TEXT = 1000,       //   its text
    UI_IDD_WAIT_BUTTON = 296,      // wait message with a button
    UI_IDC_WAIT_BUTTON = 1004,     //   its button
    UI_IDC_WAIT_BUTTON_TEXT = 1005 //   its text
};

// Strings.
enum : int {
    UI_IDS_HELP_FILE = 12, // "orvl.hlp"
    UI_IDS_AM = 16,        // "am"
    UI_IDS_PM = 17,        // "pm"
};

// Bytes UIFormatTime writes at most, terminator included.
inline constexpr int UI_FORMAT_TIME_SIZE = 32;

// Minimum time a wait message stays up, in milliseconds of the process clock.
inline constexpr std::uint32_t UI_WAIT_MIN_MS = 2000;

// Find-window record of UIFindWindowApplication.
struct UIFindWindowRecord {
    char text[64];                     // text to look for, terminated
    orvl::msgbus::WindowHandle window; // the window found
};

// The text of a string of this library; "" for an unknown number.
const char* UILoadString(int id);

// Moves the window, keeping its size, so that its centre is the centre of the
// primary screen; nonzero, or 0 for no window.
int UICenterWindow(QWidget* window);

// Restores the placement kept under [Window Placement/<name>]; always 0.
int UIGetPlacement(QWidget* window, const QRect* default_rect, const char* name);

// Keeps the window's placement under [Window Placement/<name>]; always 0.
int UISetPlacement(QWidget* window, const char* name);

// Date, a space and time after the [Intl] settings of win.ini; out holds
// UI_FORMAT_TIME_SIZE bytes. Always 0.
int UIFormatTime(char* out, CUTime time);

// 0 when a visible or minimised window of any program of the instance has a
// title containing record->text (its handle is then in record->window),
// nonzero when none matched.
int UIFindWindowApplication(UIFindWindowRecord* record);

// [Common] "Root Directory" into out (260 bytes); 1.
int UIGetInstallDir(char* out);

// The installation folder, "/" and string 12 into out (260 bytes); 1.
int UIGetHelpFile(char* out);

// Wait messages: modeless, centred, closed only by UIEndWaitMessage.
QDialog* UIBeginWaitMessage(const char* text);
QDialog* UIBeginWaitMessageWParent(const char* text, QWidget* parent);
// Pressing the button posts notify_message (0, 0) to notify_window.
QDialog* UIBeginWaitWithButtonMessage(const char* text, const char* button_text,
                                      const char* caption, orvl::msgbus::WindowHandle notify_window,
                                      std::uint32_t notify_message);
int UISetWaitMessage(QDialog* dialog, const char* text);
int UISetWaitWithButtonMessage(QDialog* dialog, const char* text);
int UIEnableButtonInWaitMessage(QDialog* dialog, std::int32_t enable);
// Waits until UI_WAIT_MIN_MS have passed since the most recent Begin call of
// the process, then destroys the dialog; 1, or 0 for a null dialog.
int UIEndWaitMessage(QDialog* dialog);
int UIEndWaitWithButtonMessage(QDialog* dialog);

// Entry points kept for callers; they do nothing.
int UILaunchViewer();
int UILaunchCpDesigner();
int UICloseViewer();
