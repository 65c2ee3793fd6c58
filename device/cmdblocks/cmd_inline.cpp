// Commands with inline parameters or none, sent by SendCommandBlock.
#include "cmdblocks/internal.h"

#include <array>
#include <cstring>

using namespace orvl::cmdblocks;

namespace {

// A block with room for n parameter bytes; B7-8 holds n.
struct Block {
    std::array<uint8_t, 10 + 238> b{}; // the longest parameter list is 238 bytes
    // n may be at most 238, the room behind the 10-byte head. The array starts zeroed, so
    // parameter bytes that a command does not set go out as 0.
    Block(uint8_t opcode, uint8_t lun, uint16_t n = 0) {
        InitCommandBlock(b.data(), uint16_t(10 + n), opcode, lun);
        store_be16(b, 7, n);
    }
    // Covers the whole room and not just n bytes, so a command has to keep its offsets below the n
    // it gave the constructor.
    std::span<uint8_t> p() { return std::span<uint8_t>(b).subspan(10); }
    // Only the pointer is passed on, so the length has to be right in bytes 7-8 of the block.
    uint16_t send(RelixHandle* h) { return SendCommandBlock(h, b.data()); }
};

// The queue commands share opcode 0xFC and differ in byte 6. Operations 4 and 5 are missing here
// because they carry data: RelixQueueGet and RelixQueueSet send them as segment lists.
uint16_t queue_op(RelixHandle* h, uint8_t queue, uint8_t op) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    Block k(0xFC, RELIX_LUN_MEMORY);
    k.b[3] = queue;
    k.b[6] = op;
    return k.send(h);
}

} // namespace

uint16_t RelixChangeReceiveMode(RelixHandle* h, uint8_t mode) {
    Block k(0xE3, RELIX_LUN_FAX);
    k.b[3] = mode;
    return k.send(h);
}

uint16_t RelixDeleteFile(RelixHandle* h, uint16_t file) {
    Block k(0xE0, RELIX_LUN_MEMORY);
    store_be16(k.b, 3, file);
    return k.send(h);
}

uint16_t RelixDeletePage(RelixHandle* h, uint16_t file, uint16_t page) {
    Block k(0xE1, RELIX_LUN_MEMORY);
    store_be16(k.b, 3, file);
    // The page fills bytes 5-6, right up to the parameter length in bytes 7-8, which must stay
    // intact.
    store_be16(k.b, 5, page);
    return k.send(h);
}

uint16_t RelixDesignateDocType(RelixHandle* h, uint16_t id, uint8_t doc_type) {
    Block k(0xE2, RELIX_LUN_FAX);
    store_be16(k.b, 3, id);
    k.b[6] = doc_type;
    return k.send(h);
}

uint16_t RelixDesignatePageAttr(RelixHandle* h, uint8_t lun, uint16_t format, uint16_t x_res,
                                uint16_t y_res, uint16_t d, uint16_t length, uint16_t activity) {
    Block k(0xC3, lun, 14);
    // As in the image data commands, byte 2 tells that bytes 3-4 hold an activity; 0 leaves all
    // three bytes zero.
    if (activity) {
        k.b[2] = 1;
        store_be16(k.b, 3, activity);
    }
    store_be16(k.p(), 0, format);
    store_be16(k.p(), 2, x_res);
    store_be16(k.p(), 4, y_res);
    store_be16(k.p(), 6, d);
    // The fields end at byte 9 of the 14 declared; the last four go out as zeros.
    store_be16(k.p(), 8, length);
    return k.send(h);
}

uint16_t RelixDetailedScan(RelixHandle* h, uint8_t mode) {
    Block k(0xDB, RELIX_LUN_SCANNER);
    k.b[2] = mode;
    return k.send(h);
}

uint16_t RelixPoll(RelixHandle* h, uint8_t form, const uint8_t* record, uint8_t b, uint32_t n,
                   uint8_t c) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!record)
        return RELIXERR_INVALID_PARAMETER;
    Block k(0xCA, RELIX_LUN_FAX, 238);
    const std::span<uint8_t> p = k.p();
    // Form 1 takes a record of 226 bytes, and every other value one of 225, so the caller's record
    // must be at least that long. The fields behind it move by one byte: n starts at 227 or at
    // 226. The rest of the 238 bytes stays zero.
    if (form == 1) {
        k.b[2] = 1;
        std::memcpy(p.data(), record, 226);
        p[226] = b;
        store_be32(p, 227, n);
        p[231] = c;
    } else {
        std::memcpy(p.data(), record, 225);
        p[225] = b;
        store_be32(p, 226, n);
        p[230] = c;
    }
    return k.send(h);
}

uint16_t RelixSendFromHost(RelixHandle* h, uint8_t form, const uint8_t* record, uint16_t n,
                           uint8_t b, uint8_t c) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!record)
        return RELIXERR_INVALID_PARAMETER;
    Block k(0xC7, RELIX_LUN_FAX, 236);
    const std::span<uint8_t> p = k.p();
    // The same two record lengths as in RelixPoll, but n has 16 bits here, so the fields end at
    // byte 229 for form 1 and at 228 otherwise.
    if (form == 1) {
        k.b[2] = 1;
        std::memcpy(p.data(), record, 226);
        store_be16(p, 226, n);
        p[228] = b;
        p[229] = c;
    } else {
        std::memcpy(p.data(), record, 225);
        store_be16(p, 225, n);
        p[227] = b;
        p[228] = c;
    }
    return k.send(h);
}

uint16_t RelixPrintFromHost(RelixHandle* h, uint8_t b, uint16_t n, uint8_t c, uint8_t d) {
    Block k(0xCD, RELIX_LUN_PRINTER, 10);
    k.p()[0] = b;
    store_be16(k.p(), 1, n);
    k.p()[3] = c;
    // Byte 2 is set to 2 only along with a nonzero d, which makes a d of 0 the same as leaving it
    // out.
    if (d) {
        k.b[2] = 2;
        k.p()[4] = d;
    }
    return k.send(h);
}

uint16_t RelixQueueOpen(RelixHandle* h, uint8_t queue) {
    return queue_op(h, queue, 1);
}
uint16_t RelixQueueClose(RelixHandle* h, uint8_t queue) {
    return queue_op(h, queue, 2);
}
uint16_t RelixQueueDelete(RelixHandle* h, uint8_t queue) {
    return queue_op(h, queue, 3);
}
uint16_t RelixQueueStart(RelixHandle* h, uint8_t queue) {
    return queue_op(h, queue, 6);
}
uint16_t RelixQueueEnd(RelixHandle* h, uint8_t queue) {
    return queue_op(h, queue, 7);
}

uint16_t RelixSetMemoryPartition(RelixHandle* h, uint8_t partition, uint32_t size) {
    Block k(0xCF, RELIX_LUN_MEMORY, 10);
    k.p()[0] = partition;
    // The size starts at byte 2; byte 1 between it and the partition stays zero.
    store_be32(k.p(), 2, size);
    return k.send(h);
}

uint16_t RelixSetScannerUnit(RelixHandle* h, uint8_t a, uint8_t b, uint8_t c, uint16_t n) {
    Block k(0xDD, RELIX_LUN_SCANNER, 10);
    k.p()[0] = a;
    k.p()[1] = b;
    k.p()[2] = c;
    store_be16(k.p(), 3, n);
    return k.send(h);
}

// The block belongs to the caller and is changed in place. It needs 56 bytes: the 10-byte head,
// written here, and 46 parameter bytes that the caller has filled in from byte 10 on.
uint16_t RelixSetScanningWindow(RelixHandle* h, uint8_t* block) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!block)
        return RELIXERR_INVALID_PARAMETER;
    InitCommandBlock(block, 10, 0xDE, RELIX_LUN_SCANNER);
    store_be16({block, kBlockHead}, 7, 46);
    return SendCommandBlock(h, block);
}

// Laid out like RelixDesignatePageAttr as far as the resolutions, but the width follows at byte 6
// and ends the fields, 8 of 12 bytes in use.
uint16_t RelixSpecifyUploadAttr(RelixHandle* h, uint8_t lun, uint16_t format, uint16_t x_res,
                                uint16_t y_res, uint16_t width, uint16_t activity) {
    Block k(0xC4, lun, 12);
    if (activity) {
        k.b[2] = 1;
        store_be16(k.b, 3, activity);
    }
    store_be16(k.p(), 0, format);
    store_be16(k.p(), 2, x_res);
    store_be16(k.p(), 4, y_res);
    store_be16(k.p(), 6, width);
    return k.send(h);
}

uint16_t RelixStop(RelixHandle* h, uint8_t lun, uint8_t b, uint16_t activity) {
    Block k(0xEF, lun);
    // The activity is stored even when it is 0, and byte 2 is not set to announce it, unlike in
    // the page attribute commands.
    store_be16(k.b, 3, activity);
    k.b[5] = b;
    return k.send(h);
}

uint16_t RelixUploadPage(RelixHandle* h, uint8_t lun, uint16_t file, uint16_t page, uint8_t b,
                         uint32_t n, uint8_t b6, uint8_t b2) {
    Block k(0xC2, lun, 14);
    k.b[2] = b2;
    k.b[6] = b6;
    store_be16(k.p(), 0, file);
    store_be16(k.p(), 2, page);
    k.p()[4] = b;
    // The 32-bit value begins at the odd offset 5, directly behind b, and ends at byte 8; bytes
    // 9-13 stay zero.
    store_be32(k.p(), 5, n);
    return k.send(h);
}

uint16_t RelixSwitchCmdSet(RelixHandle* h, uint8_t set) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // Set 1 is the only one accepted; any other value is refused before anything is sent.
    if (set != 1)
        return RELIXERR_INVALID_PARAMETER;
    Block k(0xEE, RELIX_LUN_DEVICE, 20);
    k.p()[1] = 1;
    return k.send(h);
}

uint16_t RelixWriteData(RelixHandle* h, uint16_t length) {
    Block k(0xE4, RELIX_LUN_SYSDATA, 16);
    k.p()[0] = 1;
    // The length stands in bytes 9-10, behind eight zero bytes that follow the leading 1.
    store_be16(k.p(), 9, length);
    return k.send(h);
}

uint16_t RelixReadData(RelixHandle* h, const char* text, uint16_t length) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (length < 1 || length > 100 || !text)
        return RELIXERR_INVALID_PARAMETER;
    Block k(0xE5, RELIX_LUN_SYSDATA, 112);
    k.p()[0] = 1;
    // Stops at the NUL, so a text shorter than length is not read past its end: "abc" with length
    // 10 fills three bytes and leaves the others zero. The limit of 100 keeps the text inside the
    // 112 parameter bytes.
    for (uint16_t i = 0; i < length && text[i]; ++i)
        k.p()[1 + i] = uint8_t(text[i]);
    return k.send(h);
}

uint16_t RelixDesignateDial(RelixHandle* h, const uint8_t* record) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!record)
        return RELIXERR_INVALID_PARAMETER;
    Block k(0xCB, RELIX_LUN_FAX, 134);
    k.p()[0] = record[0];
    uint16_t v;
    // The number sits at the odd offset 1 of the record in the host's byte order. It is copied out
    // with memcpy because it may not be aligned, then stored in the order the block uses.
    std::memcpy(&v, record + 1, sizeof v);
    store_be16(k.p(), 1, v);
    // The record must hold 131 bytes: 1, then 2, then these 128. The last 3 of the 134 parameter
    // bytes stay zero.
    std::memcpy(k.p().data() + 3, record + 3, 128);
    return k.send(h);
}

uint16_t RelixHangup(RelixHandle* h) {
    Block k(0xCC, RELIX_LUN_FAX);
    return k.send(h);
}
