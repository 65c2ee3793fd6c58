// hubview: the desktop manager. The application object and start-up
// (managerapp.h), the main frame (mainframe.h) with its stand-in panes
// (panes.h), the document actions (docactions.h), the companion programs
// (companions.h), the command tips and the drag manager (commandtip.h,
// dragmanager.h), and the numbers of commands, messages and strings
// (resources.h, strings.h).
#pragma once

#include "hubview/commandtip.h"
#include "hubview/companions.h"
#include "hubview/docactions.h"
#include "hubview/dragmanager.h"
#include "hubview/iconview.h"
#include "hubview/mainframe.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/panes.h"
#include "hubview/resources.h"
#include "hubview/strings.h"
