// launcher: shows documents in the scanning editor through its automation
// on the session bus. IsrViewerLauncher (one editor), IsrViewDocLaunch (one
// launched document with its page worker), the form and cover-page launches,
// and the editor drivers with their event sinks.
#pragma once

#include "launcher/isrformdoclaunch.h"
#include "launcher/isrlaunchdefs.h"
#include "launcher/isrviewdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "launcher/oleautoapi.h"

// The plain export of the automation thread setting; there is no message
// filter to adjust on this platform, so it is accepted and ignored.
extern "C" void SetImgAutoWinThread(void* thread);
