// Pieces of the main frame shared by its source files: dialog units and the
// command bar's buttons.
#pragma once

#include "hubview/resources.h"

#include <QFontMetrics>
#include <QWidget>

namespace orvl::hubview::frame {

// Dialog units of the frame's font in pixels.
inline int du_x(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).averageCharWidth() / 4;
}
inline int du_y(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).height() / 8;
}

struct ButtonDef {
    int id;
    const char* caption; // the control caption the bitmaps are named by
    const char* theme;   // freedesktop icon name
    int x;               // dialog units
    int width;
};

inline constexpr ButtonDef kButtons[] = {
    {ID_BTN_FAX, "Fax", "document-send", 82, 24},
    {ID_BTN_PRINT, "Print", "document-print", 28, 24},
    {ID_BTN_EXPORT, "Save_As", "document-save-as", 2, 24},
    {ID_BTN_VIEW, "View_Item", "document-open", 55, 24},
    {ID_BTN_EMAIL, "Email", "mail-send", 108, 24},
    {ID_BTN_PHONE, "Phone", "call-start", 134, 24},
    {ID_BTN_L_SCROLL, "L_Scroll", "go-previous", 212, 12},
    {ID_BTN_LAUNCH_FIRST + 0, "Lnch_Bkgd", "", 226, 24},
    {ID_BTN_LAUNCH_FIRST + 1, "Lnch_Bkgd", "", 252, 24},
    {ID_BTN_LAUNCH_FIRST + 2, "Lnch_Bkgd", "", 278, 24},
    {ID_BTN_LAUNCH_FIRST + 3, "Lnch_Bkgd", "", 304, 24},
    {ID_BTN_LAUNCH_FIRST + 4, "Lnch_Bkgd", "", 330, 24},
    {ID_BTN_LAUNCH_FIRST + 5, "Lnch_Bkgd", "", 356, 24},
    {ID_BTN_R_SCROLL, "R_Scroll", "go-next", 382, 12},
};

} // namespace orvl::hubview::frame
