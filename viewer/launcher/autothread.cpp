// SetImgAutoWinThread: kept for callers; the automation thread's message
// filter has no counterpart on the session bus.
#include "launcher/launcher.h"

extern "C" void SetImgAutoWinThread(void*) {}
