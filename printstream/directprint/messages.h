// The messages of direct printing, shown through the prompt interface: a
// message box in a GUI process; elsewhere the safe answer (Cancel where it
// is offered) with a log line.
#pragma once

#include "inkspool/inkspool.h"

#include <cstdint>

namespace orvl::directprint {

// The prompter in use (the process's own unless one was set).
inkspool::Prompter& CurrentPrompter();
// Sets the prompter (null: the process's own again).
void SetPrompter(inkspool::Prompter* prompter);

// Each returns true for OK.
bool AskMissingCartridge(uint32_t deviceType, uint32_t required);
bool AskMismatch(uint32_t deviceType, uint32_t required, uint32_t installed);
bool AskOutOfPaper(uint32_t deviceType, uint32_t paperSource);
void ShowManualFeed(uint32_t deviceType);
void ShowJobAborted(uint32_t deviceType);
void ShowJobFailed(uint32_t deviceType, uint32_t jobCode);
void ShowBusy();

} // namespace orvl::directprint
