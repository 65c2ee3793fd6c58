// The sense table: what a failed command's sense means on its unit.
#include "cmdblocks/internal.h"

#include "osglue/debuglog.h"

// Turns the sense of a failed command into one RELIXERR code. The sense key picks a case, and
// within it the unit and the joined asc/ascq word narrow the result. Key 0 counts as success
// whatever the other arguments hold. A combination that no case returns for falls out of the
// switch, is logged and gives RELIXERR_UNKNOWN.
uint16_t RelixDiagnoseSense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t lun, uint8_t opcode) {
    using namespace orvl::cmdblocks;
    // asc fills the high byte and ascq the low one, so asc 0x3A with ascq 0x80 is matched as
    // 0x3A80.
    const uint16_t q = uint16_t(asc << 8 | ascq);
    // A working copy, because key 3 may replace the unit; the log line at the end still prints the
    // unit the caller passed.
    uint8_t l = lun;
    switch (key) {
    case 0:
        return RELIXERR_SUCCESS;
    case 2:
        if (l == 0x20 && q == 0x0000)
            return RELIXERR_SCANNER_NOT_READY;
        if (l == 0x20 && q == 0x0403)
            return RELIXERR_SCANNER_DOOR_OPEN;
        if (l == 0x40 && q == 0x0000)
            return RELIXERR_PRINTER_ERROR;
        if (l == 0x40 && q == 0x0401)
            return RELIXERR_PRINTER_WARMING_UP;
        if (l == 0x40 && q == 0x0403)
            return RELIXERR_NO_CARTRIDGE;
        if (l == 0x60 && q == 0x5302)
            return RELIXERR_CANT_DELETE_FILE;
        break;
    case 3:
        if (opcode == 0xEE)
            l = 0x40; // switching the command set fails as the printer does
        // Both units share these rows except for 0x0000, where 0x20 gives the ADF error and 0xA0
        // the medium error.
        if (l == 0x20 || l == 0xA0) {
            if (q == 0x0000)
                return l == 0x20 ? RELIXERR_ADF_ERROR : RELIXERR_MEDIUM;
            if (q == 0x3A00)
                return RELIXERR_NO_DOCUMENT_IN_ADF;
            if (q == 0x3B05)
                return RELIXERR_ADF_PAPER_JAM;
        }
        if (l == 0x40) {
            switch (q) {
            case 0x0000:
                return RELIXERR_MEDIUM;
            case 0x3600:
                return RELIXERR_NO_INK;
            case 0x3A00:
                return RELIXERR_NO_PAPER;
            case 0x3A80:
                return RELIXERR_WRONG_PAPER_SIZE;
            case 0x3B05:
                return RELIXERR_PAPER_JAM;
            case 0x3B80:
                return RELIXERR_OUTPUT_TRAY_FULL;
            }
        }
        break;
    case 4:
        return RELIXERR_HARDWARE;
    case 5:
        switch (q) {
        case 0x2400:
        case 0x2500:
        case 0x2680:
        case 0x2C00:
            return RELIXERR_RELIX;
        case 0x2600:
            return RELIXERR_INVALID_PARAMETER;
        case 0x2690:
            return RELIXERR_CHECKSUM;
        case 0x2C80:
            return RELIXERR_LINE_IN_USE;
        case 0x2C81:
            return RELIXERR_LINE_RELEASED;
        // Key 5 has its own default and so never reaches the log line: 0x1111 ends here.
        default:
            return RELIXERR_SOFTWARE;
        }
    case 7:
        if ((l == 0x40 || l == 0x60) && q == 0x8000)
            return RELIXERR_FILE_NOT_ACCESSIBLE;
        break;
    case 11:
        // Tested before q, so unit 0x20 with 0x2100 gives the stop key code and not
        // RELIXERR_OUT_OF_MEMORY.
        if (l == 0x20)
            return RELIXERR_STOP_KEY;
        switch (q) {
        case 0x0000:
            return RELIXERR_FORCED_INTERRUPTION;
        case 0x1480:
            return RELIXERR_UNKNOWN_ID;
        case 0x2100:
            return RELIXERR_OUT_OF_MEMORY;
        case 0x2180:
            return RELIXERR_FILE_OUT_OF_RANGE;
        case 0x1400:
            if (l == 0x40 || l == 0xA0)
                return RELIXERR_FILE_NOT_FOUND;
            if (l == 0x60)
                return RELIXERR_PAGE_FILE_NOT_FOUND;
            if (l == 0x80)
                return RELIXERR_DATA_NOT_FOUND;
            // 0x1400 on a unit not named above, such as 0x00, ends as unknown.
            break;
        }
        break;
    }
    LogPrintf(relix_log(),
              "Diagnose() doesn't currently support LunByte 0x%lx  Sense 0x%lx  ASQ 0x%lx.",
              long(lun), long(key), long(q));
    return RELIXERR_UNKNOWN;
}
