// Queues other than the mono device: the mode commands at the start of a job
// and the banner and paper prompts for the paper-handling command.
#include "inkspool/jobblock.h"

#include "corekit/byteorder.h"

#include <cstdio>
#include <cstring>

namespace orvl::inkspool {
namespace {

uint16_t DevModeU16(const std::vector<uint8_t>& dm, size_t at) {
    return at + 2 <= dm.size() ? corekit::load_le16(dm, at) : 0;
}

bool IsCommand(const uint8_t* p, uint8_t last) {
    return p[0] == 0x1B && p[1] == 0x28 && p[2] == last;
}

// Where the next ESC ( e, ESC ( n or ESC ( A starts at or after `from`, or
// the end of the data.
uint32_t NextSplit(const uint8_t* bytes, uint32_t size, uint32_t from) {
    for (uint32_t i = from; i + 3 <= size; ++i)
        if (IsCommand(bytes + i, 'e') || IsCommand(bytes + i, 'n') || IsCommand(bytes + i, 'A'))
            return i;
    return size;
}

} // namespace

// Writes bytes until all are taken: 1, or 0 when a write fails or takes
// nothing.
uint32_t WriteAll(DrvSplJob& j, const uint8_t* bytes, uint32_t size) {
    uint32_t at = 0;
    while (at < size) {
        const uint32_t n = j.printer->WritePrinter(bytes + at, size - at);
        if (n == 0)
            return 0;
        at += n > size - at ? size - at : n;
    }
    return 1;
}

namespace {

std::string Caption(DrvSplJob& j) {
    PrinterInfo info;
    return j.printer->GetPrinterInfo(info) ? info.printerName : std::string();
}

} // namespace

std::string MessageText(uint32_t id) {
    switch (id) {
    case kMsgInsertPaper:
        return "Please insert paper.";
    case kMsgBanner:
        return "Banner printing selected.\n\n For banner printing, lower the printer paper "
               "support%s and load paper into Auto Sheet Feeder with 1st and 2nd sheets folded.";
    case kMsgBannerLever:
        return ", move paper thickness lever to right";
    default:
        return {};
    }
}

void SendModeCommands(DrvSplJob& j) {
    std::vector<uint8_t> dm;
    if (!j.printer->GetJobDevMode(j.jobId, dm))
        return;
    uint8_t x = 5;
    if (DevModeU16(dm, kDevModePhoto) != 0)
        x = 6;
    else if (static_cast<int16_t>(DevModeU16(dm, kDevModeColor)) == 1)
        x = 3;
    const uint8_t y = DevModeU16(dm, kDevModeMedia) == 4 ? 17 : 20;
    const uint8_t cmd[12] = {0x1B, 0x28, 0x6D, 1, 0, x, 0x1B, 0x28, 0x6C, 1, 0, y};
    j.printer->WritePrinter(cmd, sizeof cmd); // the result is not used
    j.flags |= kFlagModeSent;
}

int32_t PassThrough(DrvSplJob& j, const uint8_t* bytes, uint32_t size) {
    if (!j.localPort || size > 127)
        return static_cast<int32_t>(WriteAll(j, bytes, size));
    // The command ESC ( l with at least six more bytes behind its start.
    for (uint32_t i = 0; i + 6 < size; ++i) {
        if (!IsCommand(bytes + i, 'l'))
            continue;
        const uint8_t p5 = bytes[i + 5], p6 = bytes[i + 6];
        const bool banner = j.bannerPending && (((p5 >> 4) == 1 && (p6 >> 4) == 0xD) ||
                                                ((p5 >> 4) == 3 && p6 == 0x0B));
        const bool paper = !banner && (p5 == 0x10 || p5 == 0x11 || p5 == 0x30 || p5 == 0x31);
        if (!banner && !paper)
            continue;
        std::vector<uint8_t> data(bytes, bytes + size);
        if (paper && (p5 == 0x10 || p5 == 0x30))
            data[i + 5] = static_cast<uint8_t>(p5 + 1);
        const uint32_t split = NextSplit(data.data(), size, i + 3);
        if (!WriteAll(j, data.data(), split))
            return 0;
        if (banner) {
            PrinterInfo info;
            j.printer->GetPrinterInfo(info);
            const bool lever =
                info.driverName == "Vantor DWC-Q14" || info.driverName == "Vantor DWC-Q14 Series";
            char text[512];
            std::snprintf(text, sizeof text, MessageText(kMsgBanner).c_str(),
                          lever ? MessageText(kMsgBannerLever).c_str() : "");
            j.printer->prompter().ShowMessage(kMsgBanner, info.printerName, text);
            j.bannerPending = false;
        } else if (j.isMono) {
            j.printer->prompter().ShowMessage(kMsgInsertPaper, Caption(j),
                                              MessageText(kMsgInsertPaper));
        }
        return static_cast<int32_t>(WriteAll(j, data.data() + split, size - split));
    }
    return static_cast<int32_t>(WriteAll(j, bytes, size));
}

} // namespace orvl::inkspool
