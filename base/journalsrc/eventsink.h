// Where event records go: the memory sink, the file sink or syslog.
#pragma once

#include <string>

#include "journalsrc/journalsrc.h"

namespace orvl::journalsrc::detail {

// Delivers a record; false when the chosen sink failed.
bool deliver(const EventRecord& r);

// syslog priority for an event type.
int syslog_priority(uint16_t type);
// The text logged for a record: "event <id> (<type>): s1 | s2 [data: hex]".
std::string syslog_text(const EventRecord& r);

} // namespace orvl::journalsrc::detail
