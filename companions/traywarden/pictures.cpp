// The status picture, main tray icon and tooltip tables.
#include "traywarden/pictures.h"

namespace orvl::traywarden {

namespace {

// These groups let the picture, icon and tooltip choices test related activities together;
// kCopying counts as printing here, not scanning.
constexpr uint32_t kPrinting = kPrintPages | kPrintLine | kDevicePrint | kCopying;
constexpr uint32_t kScanning = kHostScan | kDeviceScan;
constexpr uint32_t kIncoming = kReceiving | kUploading;

} // namespace

// The first match wins, so the order of the tests is the priority: with both attention and warning
// set the result is 21, and either one hides a running job.
int PictureBase(const MonitorState& s) {
    if (s.attention)
        return 21;
    if (s.warning)
        return 11;
    if (s.has(kIncoming))
        return 71;
    if (s.has(kSending))
        return 61;
    if (s.has(kPrinting))
        return 51;
    if (s.has(kScanning))
        return 41;
    if (s.has(kDownloading | kScanButton | kPhoning))
        return 31;
    if (s.has(kIdle) && s.has(kNewFax))
        return 213;
    return 31;
}

// Warning is tested before attention here, the reverse of PictureBase: with both set the icons are
// 190 and 189 while the picture base is 21.
std::vector<int> MainIconSequence(const MonitorState& s) {
    // Both ends are included, so range(191, 197) gives seven icons.
    auto range = [](int first, int last) {
        std::vector<int> v;
        for (int i = first; i <= last; ++i)
            v.push_back(i);
        return v;
    };
    if (s.warning)
        return {190, 189};
    if (s.attention)
        return {145, 189};
    if (s.has(kPhoning))
        return {110};
    if (s.has(kIncoming))
        return range(191, 197);
    if (s.has(kSending))
        return range(167, 173);
    if (s.has(kPrinting))
        return range(181, 187);
    if (s.has(kScanning))
        return {125, 144, 176, 177, 178, 179, 180};
    if (s.has(kDownloading))
        return {110};
    if (s.has(kIdle) && s.has(kNewFax))
        return {215, 216};
    return {110};
}

// Repeats the priority order of MainIconSequence, so a change to one needs the other checked.
// Phoning gives false although its sequence is the single icon 110.
bool MainIconOnReloadOnly(const MonitorState& s) {
    if (s.warning || s.attention)
        return false;
    if (s.has(kPhoning | kIncoming | kSending | kPrinting | kScanning))
        return false;
    if (s.has(kDownloading))
        return true;
    return s.has(kIdle) && !s.has(kNewFax);
}

// Activities come before attention and warning, so an idle device with a warning gets 40 or 50,
// not 7. With no match the result is 0.
int TooltipString(const MonitorState& s) {
    if (s.has(kIdle))
        return s.has(kNewFax) ? 40 : 50;
    if (s.has(kDownloading))
        return 73;
    // Tested ahead of scanning, unlike kPrintPages and kPrintLine below: a device print during a
    // scan gives 3, a page print during a scan gives 4.
    if (s.has(kDevicePrint))
        return 3;
    if (s.has(kCopying))
        return 90;
    if (s.has(kUploading))
        return 91;
    if (s.has(kScanning))
        return 4;
    if (s.has(kPrintPages | kPrintLine))
        return 3;
    if (s.has(kSending))
        return 5;
    if (s.has(kReceiving))
        return 6;
    if (s.has(kPhoning))
        return 85;
    if (s.attention)
        return 8;
    if (s.warning)
        return 7;
    return 0;
}

bool OneLine(const MonitorState& s, bool timer3_running) {
    // A running timer 3 overrides everything below, even an empty line2.
    if (timer3_running)
        return false;
    return s.not_connected ||
           s.has(kIdle | kPrintLine | kDownloading | kDevicePrint | kCopying | kUploading) ||
           s.line2.empty();
}

} // namespace orvl::traywarden
