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

// Runs scanimage with the same options in batch mode: one page in
// `format` (pnm, png, jpeg, tiff) to `out`. SANE's test backend can leave
// scanimage stuck in sane_exit after its page is written, so the page is
// taken once its file is in place (batch mode renames it there whole) and a
// scanimage still running then is stopped. False with *error on failure.
bool RunScanimage(const Options& options, const std::string& format, const std::string& out,
                  std::string* error);

// Waits until the process has no more threads than `threads` (bounded):
// the backend's reader thread must be gone before sane_cancel cancels it.
void WaitForThreads(size_t threads);
size_t ThreadCount();

} // namespace scanfiles_test
