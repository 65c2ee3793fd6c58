// Stream jobs (host-initiated scan, native printer data, phone call): made
// as open class-15 objects, their status read, their data written and read
// in pieces, aborted and closed.
#include "dsa/doc_internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <cstring>

using orvl::corekit::load_le32;
using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

namespace orvl::dsa {
namespace {

// Builds one attribute write list. values[i] owns the bytes that items[i] will point to, so each
// entry goes in through push, which keeps the two vectors in step. Fill it, then call list() a
// single time: that adds an end item with no partner in values.
struct Items {
    std::vector<std::vector<uint8_t>> values;
    std::vector<OVObjWriteItem> items;

    void u32(uint32_t attribute, uint32_t v) {
        uint8_t b[4];
        // The bytes are laid out little-endian whatever the host order, so 0x01020304 is stored as
        // 04 03 02 01.
        store_le32(b, 0, v);
        push(attribute, OV_TYPE_DWORD, b, 4);
    }
    void u16(uint32_t attribute, uint16_t v) {
        uint8_t b[2];
        store_le16(b, 0, v);
        push(attribute, OV_TYPE_WORD, b, 2);
    }
    // A text written as its whole fixed-width buffer, cut and terminated.
    void text(uint32_t attribute, const char* t, uint16_t width) {
        std::vector<uint8_t> b(width, 0);
        // At most width - 1 bytes are copied into a zeroed buffer, so the last byte stays 0: with
        // width 48, a 60-character name keeps its first 47. The width must be at least 1, because
        // width - 1u would wrap for 0.
        memcpy(b.data(), t, strnlen(t, width - 1u));
        push(attribute, OV_TYPE_STRING, b.data(), width);
    }
    void raw(uint32_t attribute, const void* p, uint16_t n) {
        push(attribute, OV_TYPE_STRUCT, p, n);
    }
    void push(uint32_t attribute, uint8_t type, const void* p, uint16_t n) {
        values.emplace_back(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        // The value pointer stays null here and is filled in by list(). The bytes were copied into
        // values just above, so callers may pass stack buffers.
        items.push_back(OVObjWriteItem{OBJ_ATTR_WRITE, type, n, attribute, 0, nullptr});
    }
    // The list with its end item; pointers fixed once nothing moves.
    const OVObjWriteItem* list() {
        for (size_t i = 0; i < items.size(); ++i)
            items[i].value = values[i].data();
        // The zeroed item marks the end of the list. The returned pointer belongs to this object
        // and holds until items changes or is destroyed.
        items.push_back(OVObjWriteItem{});
        return items.data();
    }
};

uint16_t write_items(ObjectHandle h, Items& items) {
    ObjectHandle out = 0;
    // Out of memory is the object call's own code here, and the exported call
    // answers out of memory.
    return object_step([&]() -> uint16_t {
        // list() runs inside the step because adding its end item can allocate, so running out of
        // memory there is handled in the same way as in the write itself.
        return ck(NW_OVObjWriteMultAttr(conn(), OBJ_MULT_ON_HANDLE, h, 0, 0, &out, items.list()));
    });
}

// Creates the stream job, writes the common attributes and then `second`,
// signals 6500. The raw status; the handle only on success.
template <class F> uint16_t make_stream_job(uint32_t type, ObjectHandle* out, F second) {
    ObjectHandle h = 0;
    uint16_t rc =
        ck(NW_OVObjOpenObject(conn(), &h, OBJ_OPEN_NEW, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    if (rc != OBJ_OK)
        return rc;
    // The half-made job is closed unless it is handed out.
    OnExit close([&] { close_handle(h); });
    // The job type goes in first, with status and last error at 0, in a write of its own. The
    // attributes specific to the kind of job follow in a second list.
    Items first;
    first.u32(OVAID_JOB_TYPE, type);
    first.u32(OVAID_JOB_STATUS, 0);
    first.u32(OVAID_JOB_LAST_ERROR, 0);
    rc = write_items(h, first);
    if (rc == OBJ_OK) {
        Items more;
        // The caller's function just fills the list. It runs while the closing guard is still
        // armed, so an allocation failure in it does not leak the handle.
        second(more);
        rc = write_items(h, more);
    }
    // The event is signalled after both writes have succeeded, so a job with half its attributes
    // is never announced.
    if (rc == OBJ_OK)
        rc = ck(NW_OVObjSignalEvent(conn(), h, 6500, 0));
    if (rc != OBJ_OK)
        return rc;
    // From here the caller owns the open handle and gives it up through DsaDeleteStreamJob. On
    // every earlier return *out is left untouched.
    close.dismiss();
    *out = h;
    return 0;
}

// A stream-job create call: the connection checked, the output and the
// request required, then `make` on a copy of the request.
template <class R, class Make>
uint16_t stream_job_call(ObjectHandle* out, const R* request, Make make) {
    if (DsaResult rc = check_connection())
        return rc;
    if (!out || !request)
        return DSAERR_INVALID_PARAMETER;
    // The copy lives in this frame until `make` returns, so the nested lambdas can hold references
    // to it through all the server calls, and changes to the caller's request meanwhile have no
    // effect.
    const R r = *request;
    return make(r);
}

// Reads required u32 attributes (and optional ones) of an open object.
uint16_t read_pair(ObjectHandle h, uint32_t values[2]) {
    uint8_t b[2][4] = {};
    uint8_t st[2] = {};
    // The order fixes the result: values[0] is the job status and values[1] the last error. The
    // empty third item ends the list.
    OVObjReadItem items[3] = {
        {OVAID_JOB_STATUS, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, &st[0], nullptr, b[0]},
        {OVAID_JOB_LAST_ERROR, 0, OV_TYPE_DWORD, OBJ_ITEM_REQUIRED, 4, &st[1], nullptr, b[1]},
        {}};
    ObjectHandle out = 0;
    uint16_t rc = ck(NW_OVObjReadMultAttr(conn(), OBJ_MULT_ON_HANDLE, h, 0, 0, &out, items));
    if (rc != OBJ_OK)
        return rc;
    // The values are decoded from little-endian bytes after the whole read has succeeded, so a
    // failed read leaves the caller's array as it was.
    for (int i = 0; i < 2; ++i)
        values[i] = load_le32(b[i]);
    return 0;
}

// One attribute of the single device, zero-filled when unreadable; the
// read's object-API status.
uint16_t device_value(uint32_t attribute, void* buffer, uint16_t size) {
    // Clearing first means that each early return below leaves zeros, so callers can decode the
    // buffer without looking at the status. A 0 may therefore mean either a real zero or an
    // unreadable attribute.
    memset(buffer, 0, size);
    uint32_t device = 0;
    // Whatever stopped the device lookup, callers see this one object-API code; the lookup's own
    // result is not passed on.
    if (DsaGetDeviceID(&device) != 0)
        return OBJERR_BAD_PARAMETER;
    ObjectHandle h = 0;
    uint16_t rc = open_by_id(device, OBJ_CLASS_ANY, 1, 0, &h);
    if (rc != OBJ_OK)
        return rc;
    rc = ck(NW_OVObjReadAttribute(conn(), h, attribute, 0, size, nullptr, nullptr, buffer));
    close_handle(h);
    // Cleared again because a failed read may already have put something in the buffer.
    if (rc != OBJ_OK)
        memset(buffer, 0, size);
    return rc;
}

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" uint16_t DsaCreateHostInitScanJob(ObjectHandle* out, const DsaScanJobRequest* request) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            return stream_job_call(out, request, [&](const DsaScanJobRequest& r) -> uint16_t {
                uint32_t bits = 0, format = 0;
                // The mode is settled before any object is opened, so an unknown one, such as 3,
                // is refused with nothing to undo. Modes 1, 2 and 4 have fixed formats. Modes 8
                // and 32 take theirs from raw_delivery: mode 8 gives 24 bits with format 5 when it
                // is set and format 0 when it is not.
                switch (r.scan_mode) {
                case 1:
                    bits = 1, format = 1;
                    break;
                case 2:
                    bits = 8, format = 3;
                    break;
                case 4:
                    bits = 24, format = 5;
                    break;
                case 8:
                    bits = 24, format = r.raw_delivery ? 5 : 0;
                    break;
                case 32:
                    bits = 8, format = r.raw_delivery ? 3 : 0;
                    break;
                default:
                    return DSAERR_INVALID_PARAMETER;
                }
                return make_stream_job(DSA_JOB_SCAN, out, [&](Items& m) {
                    // Packed by hand as six little-endian words, since raw() sends the bytes as
                    // they stand. The order is part of the record: scan_mode lies at offset 16 and
                    // bits at offset 20, filling the 24 bytes exactly.
                    const uint32_t words[6] = {r.x_resolution, r.y_resolution, r.width,
                                               r.height,       r.scan_mode,    bits};
                    uint8_t rec[24];
                    for (int i = 0; i < 6; ++i)
                        store_le32(rec, 4 * i, words[i]);
                    m.raw(OVAID_PAGE_RESOLUTION, rec, sizeof rec);
                    m.u32(OVAID_SCAN_INITIAL_X, r.origin_x);
                    m.u32(OVAID_SCAN_INITIAL_Y, r.origin_y);
                    m.u32(OVAID_SCAN_BRIGHTNESS, r.brightness);
                    m.u32(OVAID_SCAN_BRIGHTNESS_LVLS, r.brightness_levels);
                    m.u32(OVAID_SCAN_CONTRAST, r.contrast);
                    m.u32(OVAID_SCAN_BRIGHTNESS_LVLS2, r.brightness_levels2);
                    m.u32(OVAID_SCAN_AUTO_ADJUST, r.auto_adjust);
                    m.u32(OVAID_READ_DATA_FORMAT, format);
                });
            });
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" uint16_t DsaCreateDwPrintJob(ObjectHandle* out, const DsaDwPrintJobRequest* request) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            return stream_job_call(out, request, [&](const DsaDwPrintJobRequest& r) {
                // The second list for a print job. The cartridge written here can be changed later
                // on the open job with DsaUpdateDwPrintJobAttributes.
                return make_stream_job(DSA_JOB_DW_PRINT, out, [&](Items& m) {
                    m.u32(OVAID_INK_CARTRIDGE, r.cartridge);
                    m.u32(OVAID_WRITE_DATA_FORMAT, 0);
                    m.text(OVAID_GIVEN_NAME, r.name, 48);
                });
            });
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" uint16_t DsaCreatePhoneJob(ObjectHandle* out, const DsaPhoneJobRequest* request) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            return stream_job_call(out, request, [&](const DsaPhoneJobRequest& r) {
                return make_stream_job(DSA_JOB_PHONE, out, [&](Items& m) {
                    m.u32(OVAID_WRITE_DATA_FORMAT, 0);
                    m.text(OVAID_GIVEN_NAME, r.name, 48);
                    // The flag word is 1 when the prefix has at least one character and 0 when it
                    // is empty.
                    m.u16(OVAID_JOB_PHONE_FLAGS, r.prefix[0] ? 1 : 0);
                    // The number's field is 32 bytes wide, so at most 31 characters of it are
                    // sent.
                    m.text(OVAID_JOB_PHONE_NUMBER, r.number, 32);
                });
            });
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" DsaResult DsaGetHostInitScanStatus(ObjectHandle job, DsaScanJobStatus* status) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!status)
                return DSAERR_INVALID_PARAMETER;
            memset(status, 0, sizeof *status);
            uint8_t b[4];
            // The result is ignored on purpose of the zero fill: a feeder that cannot be read is
            // reported as status 0 and does not fail the call.
            device_value(OVAID_ADF_STATUS, b, 4);
            status->feeder_status = load_le32(b);
            // Without a job handle the call still succeeds and reports just the feeder; the job
            // fields stay 0 from the clearing above.
            if (!job)
                return 0;
            uint32_t pair[2] = {};
            if (read_pair(job, pair) != OBJ_OK)
                return DSAERR_DATABASE_FAULT;
            status->job_status = pair[0];
            status->last_error = pair[1];
            // 7 matches no case below, so if the read leaves it unchanged, data_state becomes 0
            // rather than an error.
            uint32_t format = 7;
            read_u32(job, OVAID_WRITE_DATA_FORMAT, 0, &format);
            // For formats 1, 3 and 5 the states repeat the scan_mode numbers that
            // DsaCreateHostInitScanJob pairs with them: mode 2 has format 3, and format 3 gives
            // state 2 here.
            switch (format) {
            case 1:
                status->data_state = 1;
                break;
            case 3:
                status->data_state = 2;
                break;
            case 4:
            case 5:
                status->data_state = 4;
                break;
            case 6:
                status->data_state = 8;
                break;
            default:
                status->data_state = 0;
            }
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadHostInitAttributes(uint32_t values[2]) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!values)
                return DSAERR_INVALID_PARAMETER;
            uint32_t device = 0;
            if (DsaResult rc = DsaGetDeviceID(&device))
                return rc;
            const uint32_t attributes[2] = {OVAID_HOST_INIT_SCAN_STS, OVAID_HOST_INIT_SCAN_STS_Q};
            // Each attribute is read on its own. One that fails becomes 0 and the call still
            // returns success, so a caller cannot tell an unreadable attribute from a zero one. A
            // failed device lookup, in contrast, returns before values is touched.
            for (int i = 0; i < 2; ++i)
                if (DsaGetDeviceData(device, attributes[i], 0, OV_TYPE_DWORD, 4, &values[i]) != 0)
                    values[i] = 0;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" uint16_t DsaUpdateDwPrintJobAttributes(ObjectHandle job, uint32_t cartridge) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            uint8_t b[4];
            store_le32(b, 0, cartridge);
            // The object call's raw status is returned, not a DSA code; the handle is passed on as
            // given.
            return ck(NW_OVObjWriteAttribute(conn(), job, OBJ_ATTR_WRITE, OV_TYPE_DWORD,
                                             OVAID_INK_CARTRIDGE, 0, 4, b));
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" uint16_t DsaReadPrintAttributes(ObjectHandle job, DsaDevicePrintStatus* status,
                                           uint32_t values[2]) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            if (!status)
                return DSAERR_INVALID_PARAMETER;
            uint8_t b[4];
            device_value(OVAID_INK_CARTRIDGE, b, 4);
            status->ink_cartridge = load_le32(b);
            device_value(1503, status->block1503, sizeof status->block1503);
            // Of the three device reads, this is the one whose status is kept, and it is returned
            // when no job is given. Failures of the first two show up just as zeros.
            uint16_t rc = device_value(OVAID_DEVICE_SERVICES, b, 4);
            status->device_services = load_le32(b);
            if (!job)
                return rc;
            // values is needed only with a job. By this point status is already filled, even if
            // the call then refuses the missing array.
            if (!values)
                return DSAERR_INVALID_PARAMETER;
            return read_pair(job, values);
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" uint16_t DsaReadPhoneJobAttributes(ObjectHandle job, uint32_t values[2]) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            if (!values)
                return DSAERR_INVALID_PARAMETER;
            // On success values[0] is the job status and values[1] the last error; on failure the
            // array is unchanged.
            return read_pair(job, values);
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" DsaResult DsaWriteStreamData(ObjectHandle job, const void* data, uint32_t length,
                                        uint32_t end, uint32_t* written) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!job || (!data && length))
                return DSAERR_INVALID_PARAMETER;
            const uint16_t piece = OVObjGetMaxStreamDataLen(conn());
            // A piece size of 0 would send nothing on every round, so it is refused before the
            // loop.
            if (piece == 0)
                return DSAERR_INTERNAL_FAULT;
            const uint8_t* p = static_cast<const uint8_t*>(data);
            uint32_t total = 0;
            if (written)
                *written = 0;
            // The body runs at least once, so a call with length 0 still makes one empty write,
            // which can carry the end flag after all the data has gone.
            do {
                const uint32_t rest = length - total;
                // With a piece size of 4096 and a length of 10000 the writes are 4096, 4096 and
                // 1808 bytes, and the third carries `end`. If 1000 of those 1808 are taken, the
                // remaining 808 go in another write, again with `end`. The cast cannot cut
                // anything, as n never exceeds piece.
                const uint16_t n = uint16_t(rest < piece ? rest : piece);
                // The end flag goes only with the piece that holds the whole rest.
                const uint32_t last = n == rest ? end : 0;
                uint16_t taken = 0;
                uint16_t rc = ck(
                    NW_OVObjWriteStreamData(conn(), job, n, p ? p + total : nullptr, &taken, last));
                // On any failure *written keeps the bytes accepted by earlier pieces, so the
                // caller knows how far the data got.
                if (rc == 0x800D)
                    return DSAERR_END_OF_STREAM;
                if (rc == 0x8018)
                    return DSAERR_TIMEOUT;
                if (rc != OBJ_OK)
                    return DSAERR_INTERNAL_FAULT;
                // A larger count would push total past length, and the unsigned rest would wrap on
                // the next round.
                if (taken > n)
                    return DSAERR_INTERNAL_FAULT;
                total += taken;
                if (written)
                    *written = total;
                // Nothing taken ends the call with success instead of waiting. Callers must
                // compare *written with length and send the remainder themselves.
                if (taken == 0)
                    return 0;
                // A partly taken piece means the receiver is not keeping up, so there is a 50 ms
                // pause before the rest is offered again.
                if (taken < n)
                    orvl::osglue::clock::sleep_ms(50);
            } while (total < length);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReadStreamData(ObjectHandle job, void* buffer, uint32_t capacity,
                                       uint32_t* count, uint16_t* end) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (DsaResult rc = check_connection())
                return rc;
            if (!job || (!buffer && capacity))
                return DSAERR_INVALID_PARAMETER;
            const uint16_t piece = NW_OVObjGetMaxDataLen(conn());
            if (piece == 0)
                return DSAERR_INTERNAL_FAULT;
            uint8_t* out = static_cast<uint8_t*>(buffer);
            uint32_t total = 0;
            uint16_t flags = 0;
            // Reading goes on until the buffer is full or a read brings no bytes; a short read
            // alone does not stop it. With capacity 5000 and a piece size of 4096, it asks for
            // 4096 and, if they all arrive, for 904. Capacity 0 makes no read and reports 0 bytes.
            while (total < capacity) {
                const uint32_t room = capacity - total;
                const uint16_t want = uint16_t(room < piece ? room : piece);
                uint16_t n = 0;
                // Cleared before each read so that *end reflects the last read made, not an
                // earlier one.
                flags = 0;
                uint16_t rc = ck(NW_OVObjReadData(conn(), job, want, out + total, &n, &flags));
                // The error returns leave *count and *end unwritten, although the buffer may
                // already hold earlier pieces.
                if (rc == 0x800E)
                    return DSAERR_END_OF_STREAM;
                if (rc == 0x8018)
                    return DSAERR_TIMEOUT;
                if (rc != OBJ_OK || n > want)
                    return DSAERR_INTERNAL_FAULT;
                total += n;
                if (n == 0)
                    break;
            }
            if (count)
                *count = total;
            // This is the masked bit itself, so test it for nonzero rather than comparing it with
            // 1.
            if (end)
                *end = flags & OBJ_DATA_END;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" uint16_t DsaAbortStreamJob(ObjectHandle job) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            // The value 1 as a little-endian double word. Writing it requests the abort but leaves
            // the handle open, so the job still has to be closed with DsaDeleteStreamJob.
            const uint8_t one[4] = {1, 0, 0, 0};
            return ck(NW_OVObjWriteAttribute(conn(), job, OBJ_ATTR_WRITE, OV_TYPE_DWORD,
                                             OVAID_JOB_ABORTION, 0, 4, one));
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}

extern "C" uint16_t DsaDeleteStreamJob(ObjectHandle job) {
    return orvl::dsa::guarded_call(
        [&]() -> uint16_t {
            if (DsaResult rc = check_connection())
                return rc;
            // Closes the handle that the create call gave out and issues no delete of its own. The
            // handle must not be used afterwards.
            return ck(NW_OVObjCloseObject(conn(), job));
        },
        [] { return uint16_t(DSAERR_OUT_OF_MEMORY); });
}
