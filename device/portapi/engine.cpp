// The request engine: each function code of a port request block carried out
// on the port backend. Transfers gather host-to-device bytes and write them
// before a read segment (or at the end), then read the reply in pieces.
#include "portapi/engine.h"

#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvl::portapi {

namespace {

// The state is separate from the result: a request refused for its port number counts as completed
// with an error, while a failed transfer ends early.
void finish(PRB& b, uint16_t result, bool completed) {
    put16(b, kResult, result);
    put16(b, kState, completed ? PRB_STATE_COMPLETED : PRB_STATE_ENDED_EARLY);
}

} // namespace

// Carries out one request and writes its outcome into the block, returning the same status. Errors
// of the simple functions still end as completed; the transfer and version cases finish the block
// themselves because their state depends on what was moved.
uint16_t RequestEngine::execute(PRB& b) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // Held for the whole request, including blocking reads and the pauses between device
            // id tries, so requests on the other ports wait too. It also guards the attribute map.
            std::lock_guard lock(io_);
            const uint16_t fn = get16(b, kFunction);
            const uint16_t port = get16(b, kPort);
            const uint16_t flags = get16(b, kFlags);
            const uint16_t segments = get16(b, kSegmentCount);
            put16(b, kState, PRB_STATE_SUBMITTED);
            put16(b, kCurrentSegment, 0);
            // Must come before any segment is touched, since the code below indexes segments
            // without further checks. With room for 2 and a count of 3, the current segment
            // becomes 2, the first that does not fit.
            if (segments > capacity(b)) {
                put16(b, kCurrentSegment, capacity(b));
                finish(b, PRB_ERR_INVALID_BUFFER, false);
                return PRB_ERR_INVALID_BUFFER;
            }
            // Ports are 0 to 2. The version and diagnostics functions do not use the port number,
            // so they pass with any.
            if (port > 2 && fn != PRB_FN_VERSION && fn != PRB_FN_DIAGNOSTICS) {
                finish(b, PRB_ERR_INVALID_PORT, true);
                return PRB_ERR_INVALID_PORT;
            }
            uint16_t r = PRB_SUCCESS;
            switch (fn) {
            case PRB_FN_VERSION: {
                uint32_t copied = 0;
                if (segments >= 1) {
                    uint8_t* buf = segment_buffer(b, 0);
                    uint32_t len = std::min<uint32_t>(seg32(b, 0, kSegLength), 128);
                    std::string text = backend_->version_text();
                    // The length includes the terminator, but a short buffer gets a cut text
                    // without one: the emulator's 36 characters need 37 bytes, and a 10-byte
                    // buffer receives just the first 10. When nothing is copied the result is
                    // still success, but the state is ended early.
                    copied = buf ? std::min<uint32_t>(len, uint32_t(text.size() + 1)) : 0;
                    if (copied)
                        std::memcpy(buf, text.c_str(), copied);
                    set_seg32(b, 0, kSegCount, copied);
                }
                finish(b, PRB_SUCCESS, copied > 0);
                return PRB_SUCCESS;
            }
            case PRB_FN_OPEN:
                r = backend_->open(port, flags);
                break;
            case PRB_FN_CLOSE:
                r = backend_->close(port);
                // The port's attributes are forgotten whatever the backend answered, so the next
                // open starts from zeros. The key holds the port in its upper half: port 1 with id
                // 0x8102 is 0x00018102.
                for (auto it = attributes_.begin(); it != attributes_.end();)
                    it = (it->first >> 16) == port ? attributes_.erase(it) : std::next(it);
                break;
            case PRB_FN_RESET:
                r = backend_->reset(port, flags);
                break;
            case PRB_FN_TRANSFER:
                r = transfer(b, port, segments);
                finish(b, r, r == PRB_SUCCESS);
                return r;
            case PRB_FN_SET_ATTRIBUTE:
                // Any id is accepted and stored, though get_attribute reads back only three of
                // them. Without a buffer of at least 4 bytes nothing is stored and the answer is
                // still success.
                if (segments >= 1 && segment_buffer(b, 0) && seg32(b, 0, kSegLength) >= 4) {
                    attributes_[(uint32_t(port) << 16) | seg16(b, 0, kSegSubcode)] =
                        corekit::load_le32({segment_buffer(b, 0), 4});
                }
                r = PRB_SUCCESS;
                break;
            case PRB_FN_GET_ATTRIBUTE:
                r = get_attribute(b, port);
                break;
            case PRB_FN_DIAGNOSTICS:
            case PRB_FN_READ_TRAP:
            case PRB_FN_WRITE_TRAP:
            case PRB_FN_START_JOB:
            case PRB_FN_END_JOB:
            case PRB_FN_FLUSH_JOB:
            case PRB_FN_ABORT_JOB:
                // The port has no job brackets, trapping or diagnostics of its own:
                // they complete without effect where the backend takes them.
                r = backend_->serves_jobs() && fn != PRB_FN_DIAGNOSTICS ? PRB_SUCCESS
                                                                        : PRB_ERR_INVALID_SERVICE;
                break;
            case PRB_FN_CONFIG_TRAP:
                // Without a segment the backend gets a null block of length 0 and has to cope with
                // it; the emulator port then fills in nothing.
                r = backend_->config_trap(port, segments >= 1 ? segment_buffer(b, 0) : nullptr,
                                          segments >= 1 ? seg32(b, 0, kSegLength) : 0, flags);
                break;
            default:
                r = PRB_ERR_INVALID_SERVICE;
                break;
            }
            finish(b, r, true);
            return r;
        },
        [&] {
            // By now the lock has been released by the unwinding, and only the caller's block is
            // written.
            finish(b, PRB_ERR_COULD_NOT_MALLOC, false);
            return PRB_ERR_COULD_NOT_MALLOC;
        });
}

// Answers stored attributes from the map and hardware ones by asking the backend.
uint16_t RequestEngine::get_attribute(PRB& b, uint16_t port) {
    if (get16(b, kSegmentCount) < 1)
        return PRB_ERR_INVALID_PARAMETER;
    uint8_t* buf = segment_buffer(b, 0);
    uint32_t len = seg32(b, 0, kSegLength);
    if (!buf || len < 4)
        return PRB_ERR_INVALID_PARAMETER;
    const uint16_t id = seg16(b, 0, kSegSubcode);
    uint16_t r = PRB_SUCCESS;
    uint32_t value = 0;
    switch (id) {
    case ATTRIB_OPEN_MODE:
    case ATTRIB_NATIVE_PRINT:
    case 0x8103: {
        auto it = attributes_.find((uint32_t(port) << 16) | id);
        // An attribute not set since the port was last closed reads as 0.
        value = it == attributes_.end() ? 0 : it->second;
        break;
    }
    case ATTRIB_CAPABILITIES:
        value = backend_->hardware_mode(port);
        break;
    case ATTRIB_EFFECTIVE_MODES_UNAVAILABLE:
        value = backend_->unavailable_modes(port, seg16(b, 0, kSegMode));
        break;
    default:
        r = PRB_ERR_INVALID_PARAMETER;
        break;
    }
    // Lowest byte first whatever the host's byte order: 16 is stored as 10 00 00 00 in hex. For an
    // unknown id the value is still 0 here, so the buffer is zeroed along with the error.
    for (int i = 0; i < 4; ++i)
        buf[i] = uint8_t(value >> (8 * i));
    set_seg32(b, 0, kSegCount, len);
    return r;
}

// Sends the gathered bytes of one or more write segments as a single write, under the time-out of
// the last of them. A failure is therefore reported on that segment, even if the bytes that failed
// belong to an earlier one.
uint16_t RequestEngine::flush(PRB& b, uint16_t port, std::vector<uint8_t>& gathered,
                              uint16_t last_write) {
    if (gathered.empty())
        return PRB_SUCCESS;
    IoResult w = backend_->write(port, gathered, seg16(b, last_write, kSegTimeout));
    // Cleared on failure too, so the same bytes are never sent twice.
    gathered.clear();
    if (w.status != PRB_SUCCESS) {
        put16(b, kCurrentSegment, last_write);
        set_seg16(b, last_write, kSegEdge, w.edge);
        return w.status;
    }
    return PRB_SUCCESS;
}

// Fills one read segment piece by piece until it is full, a piece comes back short, or a later
// piece times out. The pending write is joined to the first piece, so a backend can do both in one
// exchange.
uint16_t RequestEngine::read_segment(PRB& b, uint16_t port, uint16_t i,
                                     std::vector<uint8_t>& gathered, uint16_t last_write) {
    uint8_t* buf = segment_buffer(b, i);
    const uint32_t len = seg32(b, i, kSegLength);
    // The command still goes out although its reply has nowhere to go; a failure of that write
    // takes precedence over the pointer error.
    if (!buf && len) {
        const uint16_t r = flush(b, port, gathered, last_write);
        return r == PRB_SUCCESS ? uint16_t(PRB_ERR_INVALID_POINTER) : r;
    }
    uint32_t total = 0;
    set_seg32(b, i, kSegCount, 0);
    for (bool first = true; total < len; first = false) {
        uint32_t want = std::min(kReadPiece, len - total);
        const std::span<uint8_t> piece(buf + total, want);
        IoResult r;
        if (first && !gathered.empty()) {
            // The gathered bytes go out with the request for the first piece.
            auto wr = backend_->write_read(port, gathered, seg16(b, last_write, kSegTimeout), piece,
                                           seg16(b, i, kSegTimeout));
            gathered.clear();
            if (wr.wrote.status != PRB_SUCCESS) {
                put16(b, kCurrentSegment, last_write);
                set_seg16(b, last_write, kSegEdge, wr.wrote.edge);
                return wr.wrote.status;
            }
            r = wr.read;
        } else {
            r = backend_->read(port, piece, seg16(b, i, kSegTimeout));
        }
        // A time-out on the first piece is a real failure. On a later one it is the normal end of
        // a reply whose length is an exact multiple of the piece size, since no short piece marked
        // its end.
        if (r.status != PRB_SUCCESS) {
            // A later piece that does not come ends the reply with what came.
            if (!first && r.count == 0 && r.timed_out)
                break;
            // The bytes that did arrive are counted even on failure; the minimum keeps a backend's
            // count from pushing the total past the buffer.
            total += std::min(r.count, want);
            set_seg32(b, i, kSegCount, total);
            set_seg16(b, i, kSegEdge, r.edge);
            return r.status;
        }
        total += std::min(r.count, want);
        if (r.count < want)
            break;
    }
    set_seg32(b, i, kSegCount, total);
    return PRB_SUCCESS;
}

uint16_t RequestEngine::device_id_segment(PRB& b, uint16_t port, uint16_t i) {
    uint8_t* buf = segment_buffer(b, i);
    const uint32_t len = seg32(b, i, kSegLength);
    // At least one try, whatever the backend says. Three tries pause twice, 1 s in all, as there
    // is no pause after the last.
    const int tries = std::max(1, backend_->device_id_tries());
    for (int t = 0; t < tries; ++t) {
        std::vector<uint8_t> id;
        if (backend_->device_id(port, id) != PRB_SUCCESS)
            return PRB_ERR_NO_DEVICE_ID;
        // The id starts with its 2-byte length, so anything no longer than that holds no text and
        // is asked for again.
        if (id.size() > 2) {
            id.push_back(0); // the text's terminator
            uint32_t n = buf ? std::min<uint32_t>(len, uint32_t(id.size())) : 0;
            if (n)
                std::memcpy(buf, id.data(), n);
            set_seg32(b, i, kSegCount, n);
            return PRB_SUCCESS;
        }
        if (t + 1 < tries)
            orvl::osglue::clock::sleep_ms(500);
    }
    return PRB_SUCCESS; // no answer: the buffer stays as it was
}

// Runs the segments in order, holding writes back until something has to be read. Writes of 2 and
// 10 bytes followed by a read thus reach the backend as one 12-byte write joined to that read.
uint16_t RequestEngine::transfer(PRB& b, uint16_t port, uint16_t segments) {
    std::vector<uint8_t> gathered;
    uint16_t last_write = 0;
    for (uint16_t i = 0; i < segments; ++i) {
        put16(b, kCurrentSegment, i);
        const uint16_t sub = seg16(b, i, kSegSubcode);
        uint16_t r = PRB_SUCCESS;
        switch (sub) {
        case PRB_SUB_WRITE: {
            const uint8_t* p = segment_buffer(b, i);
            const uint32_t len = seg32(b, i, kSegLength);
            // Leaving here drops bytes gathered from earlier segments unsent.
            if (!p && len)
                return PRB_ERR_INVALID_POINTER;
            gathered.insert(gathered.end(), p, p + len);
            // Counts the bytes gathered; they go out later.
            set_seg32(b, i, kSegCount, len);
            last_write = i;
            break;
        }
        case PRB_SUB_READ:
            // A read of no bytes sends what was gathered on its own.
            r = seg32(b, i, kSegLength) == 0 ? flush(b, port, gathered, last_write)
                                             : uint16_t(PRB_SUCCESS);
            // After a flush for a zero-length read nothing is left to read, and this call just
            // sets the count to 0.
            if (r == PRB_SUCCESS)
                r = read_segment(b, port, i, gathered, last_write);
            break;
        case PRB_SUB_DEVICE_ID:
            // Pending writes must reach the device before its id is asked for, to keep the
            // segments' order.
            r = flush(b, port, gathered, last_write);
            if (r == PRB_SUCCESS)
                r = device_id_segment(b, port, i);
            break;
        default:
            r = PRB_ERR_INVALID_TRANS_COMMAND;
            break;
        }
        if (r != PRB_SUCCESS)
            return r;
    }
    // Sends writes that no read followed. On success the current segment equals the segment count,
    // meaning that none is left; on failure flush has pointed it at the last write.
    uint16_t r = flush(b, port, gathered, last_write);
    if (r == PRB_SUCCESS)
        put16(b, kCurrentSegment, segments);
    return r;
}

} // namespace orvl::portapi
