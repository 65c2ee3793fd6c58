// The scanner state of the "Device" object (6501 to 6503 and the scanner
// bits of 1036), written by the scan job and by the scanner poll.
#include "unitrelix/printjobs.h"

namespace orvl::unitrelix {

namespace {

constexpr uint32_t OVAID_HOST_INIT_SCAN_STS = 6501;
constexpr uint32_t OVAID_HOST_INIT_SCAN_STS_Q = 6502;
constexpr uint32_t kBitJam = 0x10, kBitCover = 0x20, kBitButton = 0x80;

// Set (1), clear (2) or keep (0) each of the three bits.
struct Row {
    uint32_t sts, q;
    uint8_t jam, cover, button;
};

Row row_of(uint32_t state) {
    switch (state) {
    case SCANNER_READY:
        return {0x80000001, 1, 2, 2, 2};
    case SCANNER_DOCS_WAITING:
        return {0x80000001, 6, 2, 2, 0};
    case SCANNER_SCANNING:
        return {2, 6, 2, 2, 2};
    case SCANNER_JAM:
        return {0x80000002, 2, 1, 0, 2};
    case SCANNER_COVER_OPEN:
        return {0x80000002, 7, 0, 1, 2};
    default:
        return {0x80000002, 3, 0, 0, 0};
    }
}

} // namespace

void SetScannerState(MfdDeviceRecord* d, uint32_t state) {
    // A jam stays until the scanner is found empty or open.
    if (ReadDeviceValue(d, OVAID_ADF_STATUS, 0) == SCANNER_JAM && state != SCANNER_READY &&
        state != SCANNER_COVER_OPEN)
        state = SCANNER_JAM;
    const Row r = row_of(state);
    SetDeviceErrorBits(d, kBitJam, r.jam);
    SetDeviceErrorBits(d, kBitCover, r.cover);
    SetDeviceErrorBits(d, kBitButton, r.button);
    WriteDeviceValue(d, OVAID_HOST_INIT_SCAN_STS, r.sts);
    WriteDeviceValue(d, OVAID_HOST_INIT_SCAN_STS_Q, r.q);
    WriteDeviceValue(d, OVAID_ADF_STATUS, state);
}

uint32_t ScannerStateOfRelixError(uint16_t e) {
    switch (e) {
    case RELIXERR_SCANNER_DOOR_OPEN:
        return SCANNER_COVER_OPEN;
    case RELIXERR_NO_DOCUMENT_IN_ADF:
        return SCANNER_READY;
    case RELIXERR_STOP_KEY:
        return SCANNER_DOCS_WAITING;
    case RELIXERR_ADF_PAPER_JAM:
        return SCANNER_JAM;
    default:
        return SCANNER_FAILURE;
    }
}

bool QueryScannerState(MfdDeviceRecord* d, uint32_t* state) {
    uint8_t bits = 0;
    if (uint16_t e = RelixGetScannerStatus(Link(d), nullptr, &bits, nullptr, nullptr, nullptr)) {
        MapRelixFailure(e, "RelixGetScannerStatus");
        if (state)
            *state = 0;
        return false;
    }
    const uint32_t s = (bits & 0x04)   ? SCANNER_COVER_OPEN
                       : (bits & 0x02) ? SCANNER_JAM
                       : (bits & 0x01) ? SCANNER_READY
                                       : SCANNER_DOCS_WAITING;
    if (state)
        *state = s;
    return true;
}

} // namespace orvl::unitrelix
