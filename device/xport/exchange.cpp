// The command exchange: one port transfer request of up to six segments
// (command, data out, response with the status word and data in), and the
// named properties of the physical interface.
#include "xport/transport_state.h"
#include "xport/xport.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "portapi/prb.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace orvl::xport {

namespace {

constexpr uint16_t kMaxSegments = 6;
constexpr uint32_t kMaxResponse = 65535; // status word and data in one 16-bit size

// Frees the request on each way out of exchange, which has many early returns, and also when an
// allocation throws. It must not be copied, since both copies would free the same request.
struct PrbOwner {
    PRB* p;
    ~PrbOwner() { ParRequestFree(p); }
};

// Port reset after a failed exchange so the next command starts clean.
void reset_port(TransportState& s) {
    // The outcome of the reset is just logged. The caller keeps the error of the exchange that led
    // here.
    uint16_t r = ParResetFlags(s.port_index, 4);
    if (r == PRB_SUCCESS)
        LogPrintf(s.log, "Reset!");
    else
        LogPrintf(s.log, "ParResetFlags() returned 0x%lx.", long(r));
}

// Turns the port's status and the segment it stopped at into a transport code and logs the
// details. Timeouts are split by direction, so the caller learns whether the device stopped taking
// bytes or stopped sending them.
uint8_t failed_exchange(TransportState& s, PRB& prb, uint16_t status, uint16_t segments) {
    using namespace orvl::portapi;
    // The index can lie outside the segments in use, so both branches below compare it with the
    // count before reading that segment's fields.
    const uint16_t at = get16(prb, kCurrentSegment);
    if (status == PRB_ERR_PROTOCOL) {
        long edge = at < segments ? seg16(prb, at, kSegEdge) : ParLastDetailError(s.port_index);
        LogPrintf(s.log, "Failed with protocol error on Edge %ld.", edge);
        return XPORT_ERR_FAILED;
    }
    if (status == PRB_ERR_TIMEOUT && at < segments) {
        const bool write = seg16(prb, at, kSegSubcode) == PRB_SUB_WRITE;
        LogPrintf(
            s.log, "Trans [%ld] of %ld %s %ld of %ld bytes before Timing-out. TransTimeout = %ld",
            long(at), long(segments), write ? "wrote" : "read", long(seg32(prb, at, kSegCount)),
            long(seg32(prb, at, kSegLength)), long(seg16(prb, at, kSegTimeout)));
        return write ? XPORT_ERR_WRITE_TIMEOUT : XPORT_ERR_READ_TIMEOUT;
    }
    // Also reached with a status of success when the request didn't end in the completed state;
    // that comes back as XPORT_ERR_FAILED too.
    LogPrintf(s.log, "Failed with PRBERR 0x%lx.", long(status));
    return status == PRB_ERR_COULD_NOT_MALLOC ? XPORT_ERR_NO_MEMORY : XPORT_ERR_FAILED;
}

// Copies the data read behind the status word into the caller's buffer or
// list; XPORT_ERR_OVERFLOW when more came than they hold.
uint8_t deliver_data_in(TransportState& s, ARB& b, const uint8_t* from, uint32_t left) {
    // The flag changes the units: with a list, data_length and data_count are numbers of entries,
    // without it they are bytes.
    const bool data_list = b.flags & XPORT_DATA_LIST;
    auto* data_entries = static_cast<XportSegment*>(b.data);
    uint8_t result = XPORT_SUCCESS;
    if (!data_list) {
        uint32_t take = std::min(left, b.data_length);
        if (take)
            std::memcpy(b.data, from, take);
        b.data_count = take;
        if (left > b.data_length) {
            LogPrintf(s.log, "Read overflow.  Read %ld of %ld bytes.", long(left),
                      long(b.data_length));
            result = XPORT_ERR_OVERFLOW;
        }
    } else {
        b.data_count = 0;
        // The loop below stops as soon as the data runs out, so the counts of entries it doesn't
        // reach must be zeroed here or they would keep old values.
        for (uint32_t i = 0; i < b.data_length; ++i)
            data_entries[i].count = 0;
        // Fills the entries in order, each one full before the next. Ten bytes into entries of 4
        // and 10 give counts 4 and 6 and a data_count of 2; two bytes give 2 and 0 and a
        // data_count of 1.
        for (uint32_t i = 0; i < b.data_length && left > 0; ++i) {
            uint32_t take = std::min(left, data_entries[i].length);
            // An entry of length 0 may have a null buffer, as exchange lets it through, and memcpy
            // must not be given a null pointer even for zero bytes.
            if (take)
                std::memcpy(data_entries[i].buffer, from, take);
            data_entries[i].count = take;
            from += take;
            left -= take;
            ++b.data_count;
        }
        if (left > 0) {
            LogPrintf(s.log, "%ld extra bytes read.", long(left));
            result = XPORT_ERR_OVERFLOW;
        }
    }
    return result;
}

// After a completed transfer: the counts of the segments written, the status
// word and the data read.
uint8_t take_results(TransportState& s, ARB& b, const PRB& p, uint16_t data_first,
                     uint16_t resp_index, const std::vector<uint8_t>& response) {
    using namespace orvl::portapi;
    const bool command_list = b.flags & XPORT_COMMAND_LIST;
    const bool data_list = b.flags & XPORT_DATA_LIST;
    auto* cmd_entries = static_cast<XportSegment*>(b.command);
    auto* data_entries = static_cast<XportSegment*>(b.data);
    uint8_t result;
    // exchange adds the command entries first, so entry i is segment i; the data entries start at
    // data_first. Any change to the order of the segments there must be repeated here.
    if (command_list) {
        for (uint32_t i = 0; i < b.command_length; ++i)
            cmd_entries[i].count = seg32(p, uint16_t(i), kSegCount);
        b.command_count = b.command_length;
    } else {
        b.command_count = seg32(p, 0, kSegCount);
    }
    if (b.flags & XPORT_DATA_OUT) {
        if (data_list) {
            for (uint32_t i = 0; i < b.data_length; ++i)
                data_entries[i].count = seg32(p, uint16_t(data_first + i), kSegCount);
            b.data_count = b.data_length;
        } else {
            b.data_count = seg32(p, data_first, kSegCount);
        }
    }
    // Held to the buffer's size so that neither the log nor the copy below can read past the end
    // of the vector.
    const uint32_t n =
        std::min<uint32_t>(seg32(p, resp_index, kSegCount), uint32_t(response.size()));
    // Fewer than two bytes can't hold a status word. The failure makes exchange reset the port,
    // and status_word keeps its value.
    if (n < 2) {
        LogPrintf(s.log, "Response underflow.  Read %ld of %ld bytes.", long(n), 2L);
        result = XPORT_ERR_FAILED;
    } else {
        // Low byte first: the bytes 0x14 0x86 are status 0x8614.
        b.status_word = corekit::load_le16(response, 0);
        log_hex("<< ", response.data(), n);
        result = XPORT_SUCCESS;
        if (b.flags & XPORT_DATA_IN)
            result = deliver_data_in(s, b, response.data() + 2, n - 2);
    }
    return result;
}

// Checks the block, lays out the segments, sizes the response, then starts the transfer. *reached
// turns true just before the start and is otherwise left alone, so the caller can tell a block
// refused here from one that got to the port. Those refusals return directly and cause no port
// reset.
uint8_t exchange(ARB& b, bool* reached) {
    using namespace orvl::portapi;
    TransportState& s = state();
    if ((b.flags & (XPORT_DATA_IN | XPORT_DATA_OUT)) && !b.data)
        return XPORT_ERR_NO_DATA_BUFFER;
    PrbOwner prb{ParRequestAllocate(kMaxSegments)};
    if (!prb.p)
        return XPORT_ERR_NO_MEMORY;
    PRB& p = *prb.p;
    ParRequestInit(&p, PRB_FN_TRANSFER, 0, s.port_index, 1, nullptr, 0);

    uint16_t used = 0;
    // Appends one segment and refuses a seventh, leaving the request as it was.
    auto add = [&](uint16_t sub, void* buf, uint32_t len) {
        if (used >= kMaxSegments)
            return false;
        set_segment(p, used++, sub, buf, len);
        return true;
    };
    const bool command_list = b.flags & XPORT_COMMAND_LIST;
    const bool data_list = b.flags & XPORT_DATA_LIST;
    auto* cmd_entries = static_cast<XportSegment*>(b.command);
    auto* data_entries = static_cast<XportSegment*>(b.data);
    if (command_list && !b.command && b.command_length)
        return XPORT_ERR_NO_DATA_BUFFER;
    // Every data entry with a length needs its buffer.
    if (data_list && (b.flags & (XPORT_DATA_IN | XPORT_DATA_OUT)))
        for (uint32_t i = 0; i < b.data_length; ++i)
            if (!data_entries[i].buffer && data_entries[i].length)
                return XPORT_ERR_NO_DATA_BUFFER;
    if (command_list) {
        for (uint32_t i = 0; i < b.command_length; ++i)
            if (!add(PRB_SUB_WRITE, cmd_entries[i].buffer, cmd_entries[i].length))
                return XPORT_ERR_SEGMENTS;
    } else if (!add(PRB_SUB_WRITE, b.command, b.command_length)) {
        return XPORT_ERR_SEGMENTS;
    }
    // The number of command segments, and so the index of the first data segment: 4 after a list
    // of four commands.
    const uint16_t data_first = used;
    if (b.flags & XPORT_DATA_OUT) {
        if (data_list) {
            for (uint32_t i = 0; i < b.data_length; ++i)
                if (!add(PRB_SUB_WRITE, data_entries[i].buffer, data_entries[i].length))
                    return XPORT_ERR_SEGMENTS;
        } else if (!add(PRB_SUB_WRITE, b.data, b.data_length)) {
            return XPORT_ERR_SEGMENTS;
        }
    }
    // One segment has to remain for the response. Four commands and one data buffer use 5 and
    // pass; five commands and one data buffer use 6 and are refused.
    if (used >= kMaxSegments)
        return XPORT_ERR_SEGMENTS;

    // Starts at 2 for the status word, which precedes the data. The sum is 64 bits wide so that
    // 32-bit entry lengths can't wrap it below the limit: 40000 and 30000 make 70002, which is
    // refused.
    uint64_t response_size = 2;
    if (b.flags & XPORT_DATA_IN) {
        if (data_list)
            for (uint32_t i = 0; i < b.data_length; ++i)
                response_size += data_entries[i].length;
        else
            response_size += b.data_length;
    }
    // A response that does not fit the 16-bit size is refused, not wrapped:
    // more data than one exchange can carry.
    if (response_size > kMaxResponse) {
        LogPrintf(s.log, "Response of %lu bytes refused.",
                  static_cast<unsigned long>(response_size));
        return XPORT_ERR_OVERFLOW;
    }
    // The read segment points into this vector, so it must not be resized before the transfer has
    // ended and the results are taken.
    std::vector<uint8_t> response(size_t(response_size), 0);
    const uint16_t resp_index = used;
    // The result can be ignored, as the check above has kept a segment free. The count is written
    // afterwards, so that it includes this one.
    add(PRB_SUB_READ, response.data(), uint32_t(response.size()));
    put16(p, kSegmentCount, used);

    // At most the first two entries of a command list are logged, though all of them are sent.
    if (s.log_level >= 3) {
        if (command_list) {
            if (b.command_length > 0)
                log_hex(">> ", static_cast<uint8_t*>(cmd_entries[0].buffer), cmd_entries[0].length);
            if (b.command_length > 1)
                log_hex(">> ", static_cast<uint8_t*>(cmd_entries[1].buffer), cmd_entries[1].length);
        } else {
            log_hex(">> ", static_cast<uint8_t*>(b.command), b.command_length);
        }
    }

    *reached = true;
    uint16_t status = ParRequestStart(&p, 3);
    uint8_t result;
    // Both must hold: the call may succeed while the request is in some other state than
    // completed, and its counts are then not used as results.
    if (status != PRB_SUCCESS || get16(p, kState) != PRB_STATE_COMPLETED) {
        result = failed_exchange(s, p, status, used);
    } else {
        result = take_results(s, b, p, data_first, resp_index, response);
    }
    // A transfer the port layer could not finish for memory may have left
    // the device part way through, as a failed one does.
    if (result == XPORT_ERR_FAILED || result == XPORT_ERR_OVERFLOW ||
        result == XPORT_ERR_READ_TIMEOUT || result == XPORT_ERR_WRITE_TIMEOUT ||
        result == XPORT_ERR_NO_MEMORY)
        reset_port(s);
    return result;
}

} // namespace

// The response vector can throw when memory runs out. The second function supplies the answer for
// that case, and PrbOwner frees the request while the exception passes through exchange.
uint8_t run_command(ARB& b, bool* reached) {
    return orvl::osglue::guarded([&]() -> uint8_t { return exchange(b, reached); },
                                 [] { return XPORT_ERR_NO_MEMORY; });
}

namespace {

uint8_t query(ARB& b) {
    TransportState& s = state();
    // One byte of zero must remain behind the copied field, so that a name filling the field
    // completely still ends. If the name field grows, this array has to grow with it.
    char name[33] = {};
    std::memcpy(name, b.name, sizeof b.name);
    std::string answer;
    // Property names are compared without regard to case. "LPT" and "USB" give the same configured
    // number, whichever kind of port is in use.
    if (strcasecmp(name, "Vendor") == 0)
        answer = "Vantor Information Systems";
    else if (strcasecmp(name, "Product") == 0)
        answer = "XPORT";
    else if (strcasecmp(name, "Bus") == 0)
        answer = usb_configured() ? "USB" : "IEEE 1284";
    else if (strcasecmp(name, "LPT") == 0 || strcasecmp(name, "USB") == 0)
        answer = std::to_string(configured_port_number());
    else if (strcasecmp(name, "Hardware Port Capability") == 0)
        answer = std::to_string(s.hardware_type);
    else if (strcasecmp(name, "Effective Port Capability") == 0)
        answer = std::to_string(s.effective_type);
    else {
        // Returns before b.value is written, so an unknown property leaves the block's value as it
        // was.
        LogPrintf(s.log, "CmdQueryPhysical (%s) not supported.", name);
        return XPORT_ERR_PROPERTY;
    }
    // snprintf cuts an answer that is too long for the field and still ends it with a zero.
    std::snprintf(b.value, sizeof b.value, "%s", answer.c_str());
    LogPrintf(s.log, "CmdQueryPhysical (%s) = \"%s\".", name, b.value);
    return XPORT_SUCCESS;
}

} // namespace

// Has the same guard as run_command because the answers are strings, which may allocate. No
// transfer is started, so there is no reached flag.
uint8_t run_query(ARB& b) {
    return orvl::osglue::guarded([&]() -> uint8_t { return query(b); },
                                 [] { return XPORT_ERR_NO_MEMORY; });
}

} // namespace orvl::xport
