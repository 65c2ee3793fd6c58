// Test helper: pages of SANE's `test` backend read directly, and the same
// options given to `scanimage`, so both sides scan the same picture.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace scanfiles_test {

// Option name and value as scanimage takes them ("mode" "Gray", "depth"
// "1", "resolution" "100", "tl-x" "10", "br-x" "50", "test-picture"
// "Grid", "read-limit" "yes", "read-limit-size" "1", "ppl-loss" "7").
using Options = std::vector<std::pair<std::string, std::string>>;

struct PageParams {
    bool ok = false;
    uint32_t width = 0; // pixels per line
    uint32_t height = 0;
    uint32_t bytes_per_row = 0; // stride of the transfer
    uint32_t bits = 0;          // 1, 8 or 24
    std::string error;
};

// Points SANE_CONFIG_DIR at a folder whose dll.conf names `test` and
// starts SANE once for the process.
void InitSane();

// Scans one page with the options; each read (of any length, as SANE gives
// it) goes to `read`. 1-bit rows are handed over as SANE gives them
// (1 = black).
PageParams ScanPage(const Options& options, const std::function<void(const PageParams&)>& begin,
                    const std::function<void(std::span<const uint8_t>)>& read);

// scanimage's command line for the same options, writing `format` (pnm,
// png, jpeg, tiff) to `out`.
std::vector<std::string> ScanimageArgs(const Options& options, const std::string& format,
                                       const std::string& out);

} // namespace scanfiles_test
