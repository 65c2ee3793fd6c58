// What the print jobs share: the job-status record, the paper-length class
// of a page, the printer's error filter, and the hooks of the print and scan
// jobs.
#include "unitrelix/printjobs.h"

namespace orvl::unitrelix {

uint16_t PutJobStatus(const JobStatus& s, void* buffer, uint16_t size, uint16_t* out_length) {
    uint8_t b[8];
    b[0] = uint8_t(s.state);
    b[1] = uint8_t(s.state >> 8);
    b[2] = uint8_t(s.code);
    b[3] = uint8_t(s.code >> 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(s.value >> (8 * i));
    return CopyOut(buffer, size, out_length, b, 8);
}

uint32_t PaperLengthClass(uint32_t height, uint32_t vres) {
    if (vres == 0)
        return 0x1000;
    const uint64_t thousandths = uint64_t(height) * 1000 / vres;
    auto near = [&](uint64_t centre) {
        return thousandths + 350 >= centre && thousandths <= centre + 350;
    };
    if (near(10690))
        return 256;
    if (near(11390))
        return 2;
    if (near(13630))
        return 512;
    return 0x1000;
}

uint16_t FilterRelixPrintError(uint8_t key, uint8_t asc, uint8_t ascq, bool logged) {
    const uint16_t q = uint16_t(asc << 8 | ascq);
    if (key == 0 && q == 0)
        return MFD_OK;
    if (key == 2 && q == 0x0401)
        return MFDERR_PRINTER_WARMUP;
    if (key == 2 && q == 0x0403)
        return MFDERR_DOOR_OPEN_OR_NO_CART;
    if (key == 3) {
        switch (q) {
        case 0x3600:
            return MFDERR_OUT_OF_TONER;
        case 0x3A00:
            return MFDERR_NO_PAPER;
        case 0x3A80:
            return MFDERR_WRONG_PAPER_SIZE;
        case 0x3A81:
            return MFDERR_CASSETTE_ERROR;
        case 0x3B05:
            return MFDERR_PAPER_JAM;
        default:
            break;
        }
    }
    if (logged)
        LogPrintf(ModuleLog(),
                  "FilterRelixPrintError (Sense = 0x%lx, ASC+ASCQ = 0x%lx) returning "
                  "MFDERR_GENERAL_PRINT_FAULT.",
                  (unsigned long)key, (unsigned long)q);
    return MFDERR_GENERAL_PRINT_FAULT;
}

void AddPrintScanHooks(ModuleHooks* h) {
    h->stream_print = PsfPrintOpen;
    h->queue_print = SvPrintOpen;
    h->scan = ScanOpen;
    AddScanPollHook(h);
    AddNativePrintHooks(h);
}

} // namespace orvl::unitrelix
