// Printer status: the ink cartridge code, the sheet feeder with its latch,
// the device error flags and the raw printer status words.
#include "unitrelix/module.h"

namespace orvl::unitrelix {

namespace {

// Process-wide memory (the module drives one device at a time); touched by
// the poll thread and the print jobs.
std::atomic<uint32_t> g_last_type{0xFF}, g_last_status{0xFF}, g_last_code{0xFF};
// The latch holds the sheet feeder at state 3 until both other flags are true. They start true, so
// nothing counts as pending before the first state 3.
std::atomic<bool> g_latch{false}, g_paper_removed{true}, g_document_added{true};

// Bit 0x01 must be set and every other bit except 0x20 clear: 0x01 and 0x21 pass, 0x03 does not.
bool black_test(uint8_t s) {
    return (s & 0x01) && !(s & (0x02 | 0x04 | 0x08 | 0x10 | 0x40 | 0x80));
}
// All four low bits must be set and the high ones are ignored, so 0x0F and 0xDF both pass.
bool colour_test(uint8_t s) {
    return (s & 0x0F) == 0x0F;
}
// All four bits of the mask 0xD2 must be set; the other bits do not matter, so a byte such as 0xDF
// passes this test and the colour test as well.
bool photo_test(uint8_t s) {
    return (s & (0x02 | 0x10 | 0x40 | 0x80)) == (0x02 | 0x10 | 0x40 | 0x80);
}

} // namespace

// 0xFF is no code that InkCodeFromCartridge can return, so the first successful query after a
// reset sees a change and logs the cartridge.
void ResetPollMemory() {
    g_last_type = 0xFF;
    g_last_status = 0xFF;
    g_last_code = 0xFF;
    g_latch = false;
    g_paper_removed = true;
    g_document_added = true;
}

// Works in two steps: the type picks a candidate code, then the status byte must pass the test
// belonging to that code, or the answer becomes 8. Type 10 with status 0x0F gives 5; the same type
// with status 0x01 gives 8.
uint32_t InkCodeFromCartridge(uint8_t type, uint8_t status) {
    uint32_t code;
    switch (type) {
    case 1:
        code = 2;
        break;
    case 2:
        code = 3;
        break;
    case 4:
        code = 4;
        break;
    case 9:
        code = 10;
        break;
    case 10:
        code = 5;
        break;
    case 12:
        code = 6;
        break;
    case 16:
        code = 7;
        break;
    // The order of the tests decides when several pass: 0xDF satisfies both colour and photo and
    // yields 3.
    case 0:
        // By the status byte alone; a byte that passes no test means no
        // cartridge (code 1), which the empty rule below leaves alone.
        code = black_test(status) ? 2 : colour_test(status) ? 3 : photo_test(status) ? 4 : 1;
        break;
    // An unlisted type answers 0 whatever its status byte; QueryPrinterStatus relies on that to
    // log the unknown type.
    default:
        return 0;
    }
    switch (code) {
    case 2:
    case 7:
    case 10:
        return black_test(status) ? code : 8;
    case 3:
    case 5:
        return colour_test(status) ? code : 8;
    case 4:
    case 6:
        return photo_test(status) ? code : 8;
    default:
        return code;
    }
}

// Each word stands for one bit of the status byte, lowest first: 1 when set, 2 when clear. Status
// 0x05 with a count of 4 gives 1, 2, 1, 2. The words are written only after the device has
// answered, so a false return leaves both outputs as they were.
bool QueryPrinterStatus(MfdDeviceRecord* d, uint32_t* ink, uint32_t* words, uint32_t count) {
    LogHandle log = ModuleLog();
    if (!words || count == 0) {
        LogPrintf(log, "QueryPrinterStatus Error: Status Array: 0x%x, Count = %d", words ? 1u : 0u,
                  int(count));
        return false;
    }
    RelixModuleData* md = Module(d);
    uint8_t status = 0, cart_status = 0, cart_type = 0;
    uint16_t e =
        md ? RelixGetPrinterStatus(Link(d), nullptr, &status, nullptr, 0, &cart_status, &cart_type)
           : uint16_t(RELIXERR_INVALID_HANDLE);
    if (e != RELIXERR_SUCCESS) {
        MapRelixFailure(e, "RelixGetPrinterStatus");
        return false;
    }
    // The status byte has eight bits, so words past the eighth are left untouched.
    if (count > 8)
        count = 8;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = (status & (1u << i)) ? 1 : 2;
    const uint32_t code = InkCodeFromCartridge(cart_type, cart_status);
    // The last code is stored further down, so a cartridge that stays unknown is logged here once
    // and not at every poll.
    if (code == 0 && cart_type != 0 && g_last_code.load() != 0)
        LogPrintf(log, "  Unknown Cartridge Type 0x%lx.", (unsigned long)cart_type);
    if (cart_type != g_last_type.load() || cart_status != g_last_status.load() ||
        code != g_last_code.load()) {
        LogPrintf(log, "Ink Cartridge:  Status 0x%02lx  Type 0x%02lx.", (unsigned long)cart_status,
                  (unsigned long)cart_type);
        g_last_type = cart_type;
        g_last_status = cart_status;
        g_last_code = code;
    }
    if (ink)
        *ink = code;
    return true;
}

// Operation 1 sets the given bits and 2 clears them; any other operation, or no bits, changes
// nothing. One call works in one direction only, so callers that set some bits and clear others
// call twice.
void SetDeviceErrorBits(MfdDeviceRecord* d, uint32_t bits, uint32_t operation) {
    if ((operation != 1 && operation != 2) || bits == 0)
        return;
    uint32_t v = ReadDeviceValue(d, OVAID_DEVICE_ERROR_FLAGS, 0);
    v = operation == 1 ? (v | bits) : (v & ~bits);
    WriteDeviceValue(d, OVAID_DEVICE_ERROR_FLAGS, v);
    // The scan button value is derived from bit 0x80 and rewritten with each change, which keeps
    // the two in step.
    WriteDeviceValue(d, OVAID_DEV_SCAN_BUTTON, (v & 0x80) ? 1 : 0);
}

// Bits 0x8 and 0x4 exclude each other here: a usable code clears both, code 8 leaves only 0x4, and
// the remaining codes, such as 0 and 1, leave only 0x8.
void UpdateInk(MfdDeviceRecord* d, uint32_t code) {
    WriteDeviceValue(d, OVAID_INK_CARTRIDGE, code);
    if ((code >= 2 && code <= 7) || code == 10) {
        SetDeviceErrorBits(d, 0x8 | 0x4, 2);
    } else if (code == 8) {
        SetDeviceErrorBits(d, 0x8, 2);
        SetDeviceErrorBits(d, 0x4, 1);
    } else {
        SetDeviceErrorBits(d, 0x8, 1);
        SetDeviceErrorBits(d, 0x4, 2);
    }
}

// On the two listed models a reported state 3 is held until the paper was seen removed and a
// document added; elsewhere the state is used as given. If 3 is followed by 2 while
// OVAID_ADF_STATUS has not been 2 since, the value stored is still 3.
void UpdateSheetFeeder(MfdDeviceRecord* d, uint32_t state) {
    RelixModuleData* md = Module(d);
    uint32_t used = state;
    if (md && (md->model == RELIX_MODEL_XD_RM || md->model == RELIX_MODEL_XD_HQ)) {
        if (state == 3) {
            g_paper_removed = false;
            g_document_added = false;
            g_latch = true;
        }
        if (ReadDeviceValue(d, OVAID_ADF_STATUS, 0) == 2) {
            g_document_added = true;
            LogPrintf(ModuleLog(), "Door opened / Document added ");
        }
        // The attribute still holds the value of the previous call, because it is written only
        // below. The test therefore catches the step from 3 to 2.
        if (ReadDeviceValue(d, OVAID_SHEET_FEEDER_STATUS, 0) == 3 && state == 2) {
            g_paper_removed = true;
            LogPrintf(ModuleLog(), "Paper has been removed. ");
        }
        if (g_latch) {
            if (g_paper_removed && g_document_added)
                g_latch = false;
            else
                used = 3;
        }
    }
    // The held state is stored, not the reported one, so the next call again finds 3 here while
    // the latch is on.
    WriteDeviceValue(d, OVAID_SHEET_FEEDER_STATUS, used);
    switch (used) {
    case 1:
        WriteDeviceValue(d, OVAID_DEV_TRAY_STATUS, 2);
        SetDeviceErrorBits(d, 0x1 | 0x40, 2);
        break;
    case 2:
        WriteDeviceValue(d, OVAID_DEV_TRAY_STATUS, 1);
        SetDeviceErrorBits(d, 0x1 | 0x80, 2);
        SetDeviceErrorBits(d, 0x40, 1);
        break;
    case 3:
        WriteDeviceValue(d, OVAID_DEV_TRAY_STATUS, 2);
        SetDeviceErrorBits(d, 0x1, 1);
        SetDeviceErrorBits(d, 0x80, 2);
        break;
    // Other states touch only the tray status and leave the error flags as they are.
    default:
        WriteDeviceValue(d, OVAID_DEV_TRAY_STATUS, 1);
        break;
    }
}

} // namespace orvl::unitrelix
