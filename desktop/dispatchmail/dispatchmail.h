// dispatchmail (stand-in): the mail entry points the desktop programs call.
// This installation has no mail library: mail is reported unavailable.
#pragma once

#include <cstdint>

class PNFullApi;

// 0 when mail can be sent, 10 otherwise (always 10 here).
extern "C" std::uint16_t YMIsMailAvailable(void);

// Mails the document's pages; 10 here, as mail is not available.
std::uint16_t YMMail(std::uint32_t document_id, std::uint16_t flags, PNFullApi* viewer);
