// Bulk transfers: queues, image data and system data, as segment lists.
#include "cmdblocks/internal.h"
#include "osglue/boundary.h"

#include <cstring>
#include <vector>

using namespace orvl::cmdblocks;

namespace {

// Moves queue contents, image data and system data to and from the device. Each call builds a
// 10-byte command block with the transfer's byte count in bytes 7-8 and passes it to ExecCmd with
// a segment list. Writes put the block itself in the list, followed by the data and any padding.
// Reads get a short header ahead of the data, and before success is reported they check that the
// header is complete, that the announced length fits the caller's buffer and that this many bytes
// arrived.
uint16_t write_list(RelixHandle* h, RelixSegment* list, uint16_t n) {
    return ExecCmd(h, RELIX_EXEC_WRITE_LIST, list, n, nullptr, 0, nullptr);
}

// Command block, then a header of `head` bytes and the caller's buffer.
// Gives the header's bytes in hdr, and the data bytes received.
uint16_t read_with_header(RelixHandle* h, uint8_t* k, uint8_t* hdr, uint32_t head, void* buffer,
                          uint16_t size, uint32_t* data_got, uint32_t* head_got) {
    // The header is split off by the first segment, so the caller's buffer receives data alone,
    // starting at its first byte.
    RelixSegment list[2] = {{hdr, head, 0}, {buffer, size, 0}};
    uint32_t entries = 0;
    uint16_t e = ExecCmd(h, RELIX_EXEC_READ_LIST, k, 10, list, 2, &entries);
    *head_got = list[0].count;
    *data_got = list[1].count;
    return e;
}

// Sends n bytes of system data, padded and summed, in one list.
uint16_t transfer_system_data(RelixHandle* h, const void* data, uint16_t n, uint8_t last) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // One byte is needed for the sum and the total has to be even: 5 bytes become 6, while 4 bytes
    // get a zero and the sum and also become 6. The largest n that passes is 65533.
    const uint32_t padded = (n & 1) ? n + 1u : n + 2u;
    if (!data || n == 0 || padded > 0xFFFF)
        return RELIXERR_INVALID_PARAMETER;
    std::vector<uint8_t> copy(padded, 0);
    std::memcpy(copy.data(), data, n);
    // The last byte brings the sum of the whole padded transfer to 0 modulo 256: data 01 02 03
    // adds up to 6, so the byte is 0xFA.
    copy[padded - 1] = uint8_t(-ByteSum(copy.data(), n));
    uint8_t k[10];
    InitCommandBlock(k, 10, 0xE6, RELIX_LUN_SYSDATA);
    // Bytes 3-4 hold the length without padding and bytes 7-8 the length sent, so the two differ
    // for every transfer.
    store_be16(k, 3, n);
    if (last)
        k[6] = 0x10;
    store_be16(k, 7, uint16_t(padded));
    RelixSegment list[2] = {{k, 10, 0}, {copy.data(), padded, 0}};
    return write_list(h, list, 2);
}

} // namespace

uint16_t RelixQueueSet(RelixHandle* h, uint8_t queue, const void* data, uint16_t n) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // Two or three zero bytes follow the data and make the total even: 4 bytes are sent as 6, and
    // 5 as 8. There is no sum here, so the caller's data goes out as its own segment without a
    // copy.
    const uint32_t pad = (n & 1) ? 3 : 2;
    if (!data || n == 0 || n + pad > 0xFFFF)
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10];
    InitCommandBlock(k, 10, 0xFC, RELIX_LUN_MEMORY);
    k[3] = queue;
    store_be16(k, 4, n);
    k[6] = 5;
    store_be16(k, 7, uint16_t(n + pad));
    uint8_t zeros[3] = {};
    RelixSegment list[3] = {{k, 10, 0}, {const_cast<void*>(data), n, 0}, {zeros, pad, 0}};
    return write_list(h, list, 3);
}

uint16_t RelixQueueGet(RelixHandle* h, uint8_t queue, void* buffer, uint16_t size, uint16_t* length,
                       uint16_t* r6, uint8_t* r8) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // The 10 header bytes count in the 16-bit transfer length, so size may be 65525 at most.
    if (!buffer || size == 0 || size + 10u > 0xFFFF)
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10], hdr[10] = {};
    InitCommandBlock(k, 10, 0xFC, RELIX_LUN_MEMORY);
    k[3] = queue;
    k[6] = 4;
    store_be16(k, 7, uint16_t(size + 10));
    uint32_t got = 0, head = 0;
    uint16_t e = read_with_header(h, k, hdr, 10, buffer, size, &got, &head);
    if (e != RELIXERR_SUCCESS)
        return e;
    // Tested before the sum, which means nothing over a header that arrived only in part.
    if (head < 10)
        return RELIXERR_UNDERRUN;
    if (ByteSum(hdr, 10) != 0)
        return RELIXERR_CHECKSUM;
    const uint16_t len = load_be16(hdr, 2);
    if (len > size)
        return RELIXERR_OVERRUN;
    // The announced data must have arrived, or the buffer would pass off
    // stale bytes as data.
    if (len > got)
        return RELIXERR_UNDERRUN;
    // The outputs are set only here, after the checks. On an error they keep their old values,
    // though the buffer may already have been written to.
    out(length, len);
    out(r6, load_be16(hdr, 6));
    out(r8, hdr[8]);
    return RELIXERR_SUCCESS;
}

uint16_t RelixRequestImageData(RelixHandle* h, uint8_t lun, void* buffer, uint16_t size,
                               uint16_t activity, uint8_t* flags, uint16_t* length) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // A size of 0 is allowed, unlike in RelixQueueGet; the transfer then consists of the 4 header
    // bytes.
    if (!buffer || size + 4u > 0xFFFF)
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10], hdr[4] = {};
    InitCommandBlock(k, 10, 0xD4, lun);
    // An activity of 0 stands for none: byte 2 and bytes 3-4 then stay as InitCommandBlock left
    // them.
    if (activity) {
        k[2] = 1;
        store_be16(k, 3, activity);
    }
    store_be16(k, 7, uint16_t(size + 4));
    uint32_t got = 0, head = 0;
    uint16_t e = read_with_header(h, k, hdr, 4, buffer, size, &got, &head);
    if (e != RELIXERR_SUCCESS)
        return e;
    if (head < 4)
        return RELIXERR_UNDERRUN;
    const uint16_t len = load_be16(hdr, 2);
    if (len > size)
        return RELIXERR_OVERRUN;
    // With a size of 100, an announced length of 40 and 30 bytes received, the call ends here.
    if (len > got)
        return RELIXERR_UNDERRUN;
    out(flags, hdr[0]);
    out(length, len);
    return RELIXERR_SUCCESS;
}

uint16_t RelixTransferImageData(RelixHandle* h, uint8_t lun, uint8_t b6, const void* data,
                                uint16_t n, uint16_t activity) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    // An odd length is refused, not padded, because n is the only length the block carries and a
    // filler byte would count as image data.
    if (!data || n == 0 || (n & 1))
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10];
    InitCommandBlock(k, 10, 0xC5, lun);
    k[6] = b6;
    if (activity) {
        k[2] = 1;
        store_be16(k, 3, activity);
    }
    store_be16(k, 7, n);
    RelixSegment list[2] = {{k, 10, 0}, {const_cast<void*>(data), n, 0}};
    return write_list(h, list, 2);
}

uint16_t RelixTransferSystemData(RelixHandle* h, const void* data, uint16_t n, uint8_t last) {
    // The padded copy is allocated on the heap and may throw; the second function turns that into
    // an error code for the caller.
    return orvl::osglue::guarded([&] { return transfer_system_data(h, data, n, last); },
                                 [] { return uint16_t(RELIXERR_OUT_OF_MEMORY); });
}

uint16_t RelixRequestSystemData(RelixHandle* h, void* buffer, uint16_t size, uint16_t* length,
                                uint8_t* r0) {
    if (!h)
        return RELIXERR_INVALID_HANDLE;
    if (!buffer || size == 0 || size + 6u > 0xFFFF)
        return RELIXERR_INVALID_PARAMETER;
    uint8_t k[10], hdr[6] = {};
    InitCommandBlock(k, 10, 0xE7, RELIX_LUN_SYSDATA);
    store_be16(k, 7, uint16_t(size + 6));
    uint32_t got = 0, head = 0;
    uint16_t e = read_with_header(h, k, hdr, 6, buffer, size, &got, &head);
    if (e != RELIXERR_SUCCESS)
        return e;
    if (head < 6)
        return RELIXERR_UNDERRUN;
    // The length stands in bytes 4-5 of this 6-byte header, not in bytes 2-3 as in the queue and
    // image answers.
    const uint16_t len = load_be16(hdr, 4);
    if (len > size)
        return RELIXERR_OVERRUN;
    if (len > got)
        return RELIXERR_UNDERRUN;
    out(length, len);
    out(r0, hdr[0]);
    return RELIXERR_SUCCESS;
}
