// The string table of widgetkit.
#include "widgetkit/widgetkit.h"

// Maps a few string ids to literals, with an empty string for unknown ids, beside viewer calls
// that return fixed results.
const char* UILoadString(int id) {
    switch (id) {
    case UI_IDS_HELP_FILE:
        return "orvl.hlp";
    case UI_IDS_AM:
        return "am";
    case UI_IDS_PM:
        return "pm";
    default:
        return "";
    }
}

int UILaunchViewer() {
    return 1;
}

int UILaunchCpDesigner() {
    return UILaunchViewer();
}

int UICloseViewer() {
    return 0;
}
