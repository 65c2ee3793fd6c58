// Checks of a CUPS raster page header against what the queue's PPD can
// produce, before any of its values sizes a buffer or goes into the job.
#pragma once

#include <cups/raster.h>

#include <string>

namespace orvl::rastertoorvl {

// The largest page of the PPD in points.
struct PageLimits {
    double maxWidth = 612, maxLength = 1008;
};

// Empty when the page can be printed, else the reason.
std::string CheckPageHeader(const cups_page_header2_t& h, const PageLimits& limits);

} // namespace orvl::rastertoorvl
