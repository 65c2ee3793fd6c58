// Which status picture, tray icon and tooltip the monitor state shows.
#pragma once

#include "traywarden/monitor_state.h"

#include <vector>

namespace orvl::traywarden {

// Bitmap number of the first frame of the status picture.
int PictureBase(const MonitorState& s);

// Icon numbers of the main tray icon's animation.
std::vector<int> MainIconSequence(const MonitorState& s);

// Whether the main icon is loaded only on a forced reload (idle, downloading).
bool MainIconOnReloadOnly(const MonitorState& s);

// String number of the main icon's tooltip, 0 for none.
int TooltipString(const MonitorState& s);

// One-line layout of the status lines (line 1 alone at y 26).
bool OneLine(const MonitorState& s, bool timer3_running);

} // namespace orvl::traywarden
