// SetImgAutoWinThread: kept for callers; the automation thread's message
// filter has no counterpart on the session bus.
#include "launcher/launcher.h"

void IsrViewerLauncher::SetAutoWinThread(void*) {}

extern "C" void SetImgAutoWinThread(void* thread) {
    IsrViewerLauncher::SetAutoWinThread(thread);
}
