// A configuration property sheet shown from a display table: what a
// support object's DoConfigPropsheet shows for the fax service.
#pragma once

#include "mapilayer/mapilayer.h"

class QWidget;

namespace orvl::mailtransport {

// Shows the sheet modally: one page per DTCT_PAGE row, its controls named
// by their item numbers, values read from data, buttons enabled by their
// controls' states. S_OK after OK, MAPI_E_USER_CANCEL after Cancel.
mapilayer::SCODE ShowConfigPropsheet(QWidget* parent, const char* title,
                                     mapilayer::MAPITable* display, mapilayer::MAPIProp* data);

} // namespace orvl::mailtransport
