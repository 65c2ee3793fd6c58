// The job's device mode: the fax defaults merged with the paper, quality
// and orientation the job asked for.
#pragma once

#include <cstdint>
#include <vector>

namespace orvl::rastertoorvlfax {

struct JobChoice {
    uint16_t paper = 0;       // 1 Letter, 5 Legal, 9 A4; 0 none asked
    uint16_t yres = 0;        // 100 or 200; 0 none asked
    uint16_t orientation = 0; // 1 portrait, 2 landscape; 0 none asked
    bool reverse = false;     // landscape turned the other way (orientation 5)
};

// From the job's option text (and the queue's PPD defaults when `ppd_path`
// names one).
JobChoice ReadJobChoice(const char* options, const char* ppd_path);
// The application's device mode that asks for `c`.
std::vector<uint8_t> JobDevMode(const JobChoice& c, const char* device_name);

} // namespace orvl::rastertoorvlfax
