// Finding another program's window by part of its title.
#include "widgetkit/widgetkit.h"

#include <cstring>
#include <string>

int UIFindWindowApplication(UIFindWindowRecord* record) {
    if (!record)
        return 1;
    // The text is at most 63 characters even when the caller forgot the end.
    const std::string text(record->text, strnlen(record->text, sizeof record->text - 1));
    const orvl::msgbus::WindowHandle found = orvl::msgbus::find_window_title_part(text);
    if (!found)
        return 1;
    record->window = found;
    return 0;
}
