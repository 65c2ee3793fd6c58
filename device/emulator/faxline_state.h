// What the emulated fax line keeps: the call of each fax activity (recipient,
// pages in send memory, result), the scripted faults, the line pacing and the
// outbox and inbox folders.
#pragma once

#include "emulator/faxcodec.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orvl::emulator {

// One page of a fax call: its attributes and coded data (device raster
// coding) as the host handed it over.
struct FaxPage {
    std::uint16_t format = 0;
    std::uint16_t xres = 0;
    std::uint16_t yres = 0;
    std::uint16_t lines = 0;
    std::vector<std::uint8_t> data;
    bool complete = false;     // the host ended the page
    std::uint32_t drained = 0; // bytes already on the line
    FaxRows rows;              // the page as it went over the line
};

// The call of a fax activity: what the activity information reports.
struct FaxCall {
    std::string remote;     // dial string or remote number
    std::string connection; // connection id (device bytes)
    std::string terminal;   // remote terminal id
    std::string t30;        // T.30 text: the sub-address
    std::string password;   // sub-address password: memory only
    std::uint16_t usage_s = 0;
    std::string time_text; // "YYMMDDhhmm"
    std::uint8_t error_present = 0;
    std::uint16_t error_code = 0;
    // Sending.
    bool sending = false;
    bool job_ended = false; // the host sent the last page's end
    bool finished = false;  // every page went over the line
    std::uint64_t started_ms = 0;
    std::deque<FaxPage> pages;
    std::uint16_t pages_sent = 0;
    bool holds_line = false;
};

// A fault the next fax call meets (`fax fault`).
struct FaxFault {
    std::uint16_t code = 0;   // device error code of the activity
    std::uint16_t page = 1;   // page at which it strikes (0: at dialing)
    bool on_transfer = false; // memory full: the image data is refused
};

struct FaxLineState {
    std::string dir; // state folder: outbox/ and inbox/ below it
    bool pacing = true;
    std::uint32_t rate = 1800; // bytes per second of the line (14400 bit/s)
    std::uint64_t last_ms = 0;
    std::uint64_t credit = 0; // bytes the line may still carry (x1000)
    std::optional<FaxFault> fault;
    std::optional<std::uint32_t> send_free; // scripted free send memory
    std::uint64_t last_inbox_ms = 0;
    bool inbox_checked = false;
    std::uint32_t sent_count = 0; // faxes written to the outbox
    std::uint16_t last_send = 0;  // activity of the last call from the host
    std::uint16_t unreported = 0; // send activity whose id the host has not asked yet
    // A call from the host may still be going: set when one starts, cleared
    // when the line finds none left, so that an idle line walks no activities.
    bool calls_in_flight = false;
};

} // namespace orvl::emulator
