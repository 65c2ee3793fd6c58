// The job record of the spooling interface and the table that turns job
// handles into records.
#pragma once

#include "spoolbridge/spoolbridge.h"

#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvl::spoolbridge {

struct Job {
    std::mutex lock; // held for the duration of every call
    OVJOB handle = 0;
    void* driverContext = nullptr;
    OVDriverQuery query = nullptr;
    OVWriteCallback write = nullptr;
    uintptr_t user = 0;
    bool open = false;
    bool pageFlag = false;
    // Settings from the driver.
    uint32_t model = 0, width = 0, height = 0, xres = 0, yres = 0;
    uint32_t paperSize = 0, paperSource = 0, quality = 0;
    bool coding = false;
    uint32_t dataFormat = 0;
    uint32_t widthInBytes = 0;
    int dumpLevel = 0;
    // Line buffer (one line) and what waits in it; read buffer for coded data.
    std::vector<uint8_t> line;
    uint32_t lineFill = 0;
    std::vector<uint8_t> readBuffer;
    // Line coder.
    std::unique_ptr<ImgEncode> encode;
    std::unique_ptr<ImgLine> imgLine;
    bool pageStarted = false; // the coder has a page
    uint32_t linesCoded = 0;
};

// Registers a new record and gives its handle.
OVJOB AddJob(std::shared_ptr<Job> job);
// The record of a handle, or null.
std::shared_ptr<Job> FindJob(OVJOB handle);
void RemoveJob(OVJOB handle);

} // namespace orvl::spoolbridge
