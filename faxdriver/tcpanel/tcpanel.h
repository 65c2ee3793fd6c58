// tcpanel: the fax printer driver's user-interface library: the Fax Setup
// and device settings sheets, the About box, the hand-over file and last
// settings, and the services that need no window.
#pragma once

#include "tcpanel/cupsoptions.h"
#include "tcpanel/docsetup.h"
#include "tcpanel/printerservices.h"
#include "tcpanel/propsheets.h"
