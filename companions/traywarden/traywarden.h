// traywarden: the status monitor. The core library (no user interface):
// the device status and its lines, the job watchers, the strings.
#pragma once

#include "traywarden/device_access.h"
#include "traywarden/device_status.h"
#include "traywarden/job_watch.h"
#include "traywarden/monitor_state.h"
#include "traywarden/monitor_strings.h"
#include "traywarden/pictures.h"
#include "traywarden/status_lines.h"
