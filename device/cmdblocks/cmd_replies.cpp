// Commands that read a reply: fixed-size replies with their checksum, and the
// lists, whose replies carry their own length.
#include "cmdblocks/internal.h"
#include "osglue/boundary.h"

#include <array>
#include <cstring>
#include <vector>

using namespace orvl::cmdblocks;

namespace {

// Reads a fixed-size reply of `size` bytes into r (checked: size and sum).
uint16_t read_fixed(RelixHandle* h, uint8_t opcode, uint8_t lun, uint16_t size, uint8_t* r,
                    uint8_t b2 = 0, uint16_t b34 = 0, uint16_t b56 = 0) {
    // The block is cleared before the fields go in, so bytes left at their defaults reach the
    // device as zero. The two words fill bytes 3-4 and 5-6, and the reply size goes to bytes 7-8,
    // where ReadCommandData looks up how much to read.
    uint8_t k[10];
    InitCommandBlock(k, 10, opcode, lun);
    k[2] = b2;
    store_be16(k, 3, b34);
    store_be16(k, 5, b56);
    store_be16(k, 7, size);
    // The reply buffer is written here, before ExecCmd gets to test h. A null r therefore fails
    // even with a bad handle, and a caller passing its own buffer has to test both first.
    std::memset(r, 0, size);
    return ReadCommandData(h, k, r, kCheckAll);
}

// A list reply: R0, R1, R2-3 L, the entries from R4; L + 4 bytes sum to 0.
// Gives the entry bytes (L - 2) through *bytes.
uint16_t read_list(RelixHandle* h, uint8_t* k, std::vector<uint8_t>& r, uint32_t* bytes,
                   uint8_t* r0) {
    // The limit is taken back out of the block, so bytes 7-8 must be set by now and r must hold at
    // least that many bytes.
    const uint16_t a = load_be16({k, kBlockHead}, 7);
    uint32_t got = 0;
    uint16_t e = ExecCmd(h, RELIX_EXEC_READ, k, 10, r.data(), a, &got);
    if (e != RELIXERR_SUCCESS)
        return e;
    // Fewer than four bytes means the length field itself did not arrive, so L can't be read.
    if (got < 4)
        return RELIXERR_UNDERRUN;
    // L is held in 32 bits so that l + 4 can't wrap in the tests below. Once they pass, l + 4 is
    // at most the 16-bit allocation length, and the narrowing cast for ByteSum loses nothing.
    const uint32_t l = load_be16(r, 2);
    // A length beyond the reply buffer is refused before anything is read by it.
    if (l + 4 > a)
        return RELIXERR_OVERRUN;
    if (l + 4 > got)
        return RELIXERR_UNDERRUN;
    if (ByteSum(r.data(), uint16_t(l + 4)) != 0)
        return RELIXERR_CHECKSUM;
    // Nothing is handed to the caller until length and sum have passed. L counts two bytes besides
    // the entries: three 4-byte entries give L = 14, a reply of 18 bytes and 12 entry bytes. An L
    // below 2 means an empty list, not a wrapped count.
    out(r0, r[0]);
    *bytes = l >= 2 ? l - 2 : 0;
    return RELIXERR_SUCCESS;
}

// A list of up to `max` entries of `entry` bytes each: `fill(k)` sets up the
// 10-byte block, whose allocation length is set here; `take(r, n)` gets the
// reply and the number of entries that came. `have_out`: the caller gave
// room for the entries.
template <class Fill, class Take>
uint16_t read_entries(RelixHandle* h, uint32_t entry, uint16_t max, bool have_out, uint16_t* count,
                      uint8_t* r0, Fill&& fill, Take&& take) {
    // Tested before the allocation, so a bad handle costs no memory and is reported ahead of a bad
    // parameter.
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // The 6 bytes are the four before the entries and the two others that L counts. The sum must
    // fit the block's 16-bit length field: with 4-byte entries max can be 16382 (65534 bytes),
    // with 416-byte records 157 (65318 bytes). A max of 0 is accepted without room for entries and
    // asks for the 6 bytes alone.
    const uint32_t alloc = entry * max + 6u;
    if (alloc > 0xFFFF || (max && !have_out))
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10];
    // The order matters: fill clears the whole block through InitCommandBlock, so a length stored
    // earlier would be lost.
    fill(k);
    store_be16(k, 7, uint16_t(alloc));
    std::vector<uint8_t> r(alloc, 0);
    uint32_t bytes = 0;
    uint16_t e = read_list(h, k, r, &bytes, r0);
    if (e != RELIXERR_SUCCESS)
        return e;
    // The division drops a trailing partial entry. n can't exceed max: read_list has made sure
    // that L + 4 is no more than alloc, so the entry bytes are at most entry * max. The take
    // callbacks rely on this, as they don't check the caller's room themselves.
    const uint16_t n = uint16_t(bytes / entry);
    take(r, n);
    out(count, n);
    return RELIXERR_SUCCESS;
}

// Lists of 4-byte entries whose first two bytes go to the caller unswapped.
uint16_t read_id_list(RelixHandle* h, uint8_t opcode, uint8_t lun, uint8_t b3, uint8_t b4,
                      uint16_t max, uint16_t* ids, uint16_t* count, uint8_t* r0) {
    return read_entries(
        h, 4, max, ids != nullptr, count, r0,
        [&](uint8_t* k) {
            InitCommandBlock(k, 10, opcode, lun);
            k[3] = b3;
            k[4] = b4;
        },
        [&](const std::vector<uint8_t>& r, uint16_t n) {
            // Entry i starts at 4 + 4i, so entry 2 is at byte 12. The copy keeps the device's byte
            // order: the bytes 12 34 read as 0x3412 on a little-endian host, whereas
            // RelixGetActivityId converts its id. With n = 0 a null ids is not touched.
            for (uint16_t i = 0; i < n; ++i)
                std::memcpy(&ids[i], &r[4 + 4u * i], 2);
        });
}

// The activity records of `id`, up to max of 416 bytes each.
uint16_t read_activity_info(RelixHandle* h, uint16_t id, uint16_t max, uint8_t* records,
                            uint16_t* count, uint8_t* r0) {
    return read_entries(
        h, 416, max, records != nullptr, count, r0,
        [&](uint8_t* k) {
            InitCommandBlock(k, 10, 0xF9, RELIX_LUN_SYSDATA);
            // Here k is a plain pointer, so its size of 10 is given along with it.
            store_be16({k, 10}, 3, id);
        },
        [&](const std::vector<uint8_t>& r, uint16_t n) {
            // An empty list may come with a null records pointer, which memcpy must not get even
            // for zero bytes.
            if (n)
                std::memcpy(records, &r[4], size_t(n) * 416);
        });
}

uint16_t id_list(RelixHandle* h, uint8_t opcode, uint8_t lun, uint8_t b3, uint8_t b4, uint16_t max,
                 uint16_t* ids, uint16_t* count, uint8_t* r0) {
    // The reply vector in read_entries can throw when memory runs out. The second callable
    // supplies the result code for that, so the exported functions keep to returning codes.
    return orvl::osglue::guarded(
        [&] { return read_id_list(h, opcode, lun, b3, b4, max, ids, count, r0); },
        [] { return uint16_t(RELIXERR_OUT_OF_MEMORY); });
}

} // namespace

uint16_t RelixGetActivityId(RelixHandle* h, uint16_t* id) {
    uint8_t r[6];
    uint16_t e = read_fixed(h, 0xD6, RELIX_LUN_FAX, 6, r);
    // The id is written on success only; after a failure the caller's variable keeps its old
    // value.
    if (e == RELIXERR_SUCCESS)
        out(id, load_be16(r, 0));
    return e;
}

uint16_t RelixGetErrorInfo(RelixHandle* h, uint8_t lun, uint8_t* key, uint32_t* information,
                           uint8_t* asc, uint8_t* ascq) {
    // diagnose uses this function to fetch the sense of a failed command. A direct call only hands
    // the sense to the caller: it does not update the copies in the handle that RelixGetLastError
    // reads.
    uint8_t r[16];
    uint16_t e = read_fixed(h, 0xFF, lun, 16, r);
    if (e == RELIXERR_SUCCESS) {
        out(key, r[2]);
        out(information, load_be32(r, 3));
        out(asc, r[12]);
        out(ascq, r[13]);
    }
    return e;
}

uint16_t RelixGetFaxInfo(RelixHandle* h, char* vendor, char* product, char* firmware) {
    uint8_t r[38];
    uint16_t e = read_fixed(h, 0xFE, RELIX_LUN_DEVICE, 38, r);
    if (e != RELIXERR_SUCCESS)
        return e;
    // A null destination is skipped. Otherwise n bytes are copied and a terminator is put after
    // them, so the room needed is n + 1. Padding sent by the device stays in the text.
    auto text = [&](char* to, int from, int n) {
        if (!to)
            return;
        std::memcpy(to, r + from, size_t(n));
        to[n] = 0;
    };
    text(vendor, 8, 8);
    text(product, 16, 16);
    text(firmware, 32, 4);
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetFaxInfoEx(RelixHandle* h, uint8_t* buffer) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!buffer)
        return RELIXERR_INVALID_PARAMETER;
    // The caller gets the raw 76 bytes, including whatever byte makes them sum to zero. The buffer
    // is cleared before the command runs, so its old contents are lost even when the call fails.
    return read_fixed(h, 0xFE, 0x21, 76, buffer);
}

uint16_t RelixGetFileInfo(RelixHandle* h, uint16_t file, uint8_t* r0, uint16_t* r1, uint8_t* r3,
                          uint16_t* pages_available, uint16_t* next_page, uint16_t* r8,
                          uint8_t* complete) {
    // Asking for either of the last two values selects the longer reply: byte 2 of the block
    // becomes 1 and 16 bytes are read instead of 10. The local buffer is sized for the longer one,
    // and bytes from 10 on are set only in that case.
    const bool extended = r8 || complete;
    uint8_t r[16];
    uint16_t e =
        read_fixed(h, 0xF1, RELIX_LUN_MEMORY, extended ? 16 : 10, r, extended ? 1 : 0, file);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, r[0]);
    out(r1, load_be16(r, 1));
    out(r3, r[3]);
    out(pages_available, load_be16(r, 4));
    out(next_page, load_be16(r, 6));
    if (extended) {
        out(r8, load_be16(r, 8));
        out(complete, r[10]);
    }
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetPageInfo(RelixHandle* h, uint16_t file, uint16_t page, uint16_t* colour_format,
                          uint16_t* x_res, uint16_t* y_res, uint16_t* width, uint16_t* length,
                          uint32_t* r10) {
    uint8_t r[18];
    // The file goes to bytes 3-4 of the block and the page to bytes 5-6.
    uint16_t e = read_fixed(h, 0xF2, RELIX_LUN_MEMORY, 18, r, 0, file, page);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(colour_format, load_be16(r, 0));
    out(x_res, load_be16(r, 2));
    out(y_res, load_be16(r, 4));
    out(width, load_be16(r, 6));
    out(length, load_be16(r, 8));
    out(r10, load_be32(r, 10));
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetPollInfo(RelixHandle* h, uint16_t id, uint16_t* r0, uint8_t* r2, uint16_t* r3,
                          uint8_t* r5) {
    uint8_t r[10];
    uint16_t e = read_fixed(h, 0xF5, RELIX_LUN_FAX, 10, r, 0, id);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, load_be16(r, 0));
    out(r2, r[2]);
    out(r3, load_be16(r, 3));
    out(r5, r[5]);
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetPrinterStatus(RelixHandle* h, uint8_t* r0, uint8_t* status, uint16_t* words,
                               uint16_t word_count, uint8_t* cartridge_status,
                               uint8_t* cartridge_type) {
    uint8_t r[26];
    uint16_t e = read_fixed(h, 0xF6, RELIX_LUN_PRINTER, 26, r);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, r[0]);
    out(status, r[1]);
    // The reply has room for eight words, at bytes 2 to 17; word 7 is at byte 16. A larger
    // word_count leaves the rest of the caller's array untouched, and a smaller one just stops
    // early.
    if (words)
        for (uint16_t i = 0; i < word_count && i < 8; ++i)
            words[i] = load_be16(r, 2 + 2 * i);
    out(cartridge_status, r[18]);
    out(cartridge_type, r[20]);
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetPrintInfo(RelixHandle* h, uint16_t* print_status, uint8_t* key, uint8_t* asc,
                           uint8_t* ascq, uint16_t* r6, uint16_t* sheet) {
    // Any one of these five pointers selects the 14-byte form; print_status alone is served by the
    // 6-byte one. Bytes from 6 on are filled only in the long form, so they must be read under
    // this flag.
    const bool extended = key || asc || ascq || r6 || sheet;
    uint8_t r[14];
    uint16_t e = read_fixed(h, 0xD9, RELIX_LUN_PRINTER, extended ? 14 : 6, r, extended ? 1 : 0);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(print_status, load_be16(r, 0));
    if (extended) {
        out(key, r[3]);
        out(asc, r[4]);
        out(ascq, r[5]);
        out(r6, load_be16(r, 6));
        out(sheet, load_be16(r, 8));
    }
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetReceiveInfo(RelixHandle* h, uint16_t* r0, uint8_t* r2, uint16_t* r3, uint8_t* r5,
                             uint16_t* r6) {
    uint8_t r[12];
    uint16_t e = read_fixed(h, 0xD7, RELIX_LUN_FAX, 12, r);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, load_be16(r, 0));
    out(r2, r[2]);
    // This word starts at an odd offset, so the reply can't be overlaid with an ordinarily aligned
    // struct.
    out(r3, load_be16(r, 3));
    out(r5, r[5]);
    out(r6, load_be16(r, 6));
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetScannerStatus(RelixHandle* h, uint8_t* r0, uint8_t* status, uint16_t* r2,
                               uint8_t* r4, uint16_t* r5) {
    uint8_t r[12];
    uint16_t e = read_fixed(h, 0xF3, RELIX_LUN_SCANNER, 12, r);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, r[0]);
    out(status, r[1]);
    out(r2, load_be16(r, 2));
    out(r4, r[4]);
    out(r5, load_be16(r, 5));
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetSendInfo(RelixHandle* h, uint16_t activity, uint16_t* r0, uint16_t* r2) {
    uint8_t r[6];
    uint16_t e = read_fixed(h, 0xF4, RELIX_LUN_FAX, 6, r, 0, activity);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(r0, load_be16(r, 0));
    out(r2, load_be16(r, 2));
    return RELIXERR_SUCCESS;
}

uint16_t RelixInquireMemoryCondition(RelixHandle* h, uint8_t lun, uint8_t area, uint32_t* total,
                                     uint32_t* free_bytes, uint8_t* r8, uint16_t n, uint8_t b2) {
    // The block is built by hand because its word sits at bytes 4-5, after a single byte at 3,
    // while read_fixed places words at 3 and 5. With area 2 and n 0x0102, bytes 3 to 5 are 02 01
    // 02.
    uint8_t k[10], r[20];
    InitCommandBlock(k, 10, 0xFD, lun);
    k[2] = b2;
    k[3] = area;
    store_be16(k, 4, n);
    store_be16(k, 7, 20);
    std::memset(r, 0, sizeof r);
    // The read length comes from bytes 7-8, so the 20 stored there must not exceed the size of r.
    uint16_t e = ReadCommandData(h, k, r, kCheckAll);
    if (e != RELIXERR_SUCCESS)
        return e;
    out(total, load_be32(r, 0));
    out(free_bytes, load_be32(r, 4));
    out(r8, r[8]);
    return RELIXERR_SUCCESS;
}

uint16_t RelixGetActivityIdList(RelixHandle* h, uint16_t max, uint16_t* ids, uint16_t* count,
                                uint8_t* r0) {
    // This command leaves bytes 3 and 4 of the block at zero; RelixGetFileId lets its caller
    // choose them.
    return id_list(h, 0xF8, RELIX_LUN_SYSDATA, 0, 0, max, ids, count, r0);
}

uint16_t RelixGetFileId(RelixHandle* h, uint8_t b3, uint8_t b4, uint16_t max, uint16_t* ids,
                        uint16_t* count, uint8_t* r0) {
    return id_list(h, 0xF0, RELIX_LUN_MEMORY, b3, b4, max, ids, count, r0);
}

uint16_t RelixGetActivityInfo(RelixHandle* h, uint16_t id, uint16_t max, uint8_t* records,
                              uint16_t* count, uint8_t* r0) {
    // The records go out as raw bytes, with no field converted to host order.
    return orvl::osglue::guarded([&] { return read_activity_info(h, id, max, records, count, r0); },
                                 [] { return uint16_t(RELIXERR_OUT_OF_MEMORY); });
}
