// The print-stream parser: header and item collection, order checks and the
// print data hand-over.
#include "streamreader/streamreader.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Turns a byte stream, cut at arbitrary places, into callbacks for job and page events and print
// data. PSFParseStream repeats Step, which gathers a header and then either items or print data,
// keeping partial input in the parser between calls. A full header must pass CheckOrder, and a
// finished control packet goes through ControlDone. An error stays set and fails each later call,
// so reading on after one takes a new parser from PSFParseInit.
struct PSFParser {
    uint32_t state = 1; // 1 header, 2 attribute item, 3 print data
    uint32_t wanted = PSF_HEADER_SIZE;
    uint32_t collected = 0;
    // Holds a header or an item that is still incomplete when the input ends, so the next call can
    // go on with it.
    uint8_t collect[8] = {};
    uint16_t type = 0;
    // Body bytes of the current packet not yet taken; the next header starts only when this is 0.
    uint32_t bodyLeft = 0;
    // Reset by a start job and otherwise carried along. A start page that holds only id 6 changes
    // value[5] and reports the other values as the start job set them.
    QRNSetting block{};
    bool inJob = false;
    bool inPage = false;
    uint32_t error = 0; // sticky once set
    void* user = nullptr;
    PSFControlCallback onStartJob = nullptr;
    PSFControlCallback onEndJob = nullptr;
    PSFControlCallback onStartPage = nullptr;
    PSFControlCallback onEndPage = nullptr;
    PSFDataCallback onPrintData = nullptr;
};

namespace orvl::streamreader {
namespace {

void ResetBlock(QRNSetting& b) {
    b = QRNSetting{};
    b.version = PSF_BLOCK_VERSION;
}

void Collect(PSFParser& p, uint32_t state, uint32_t wanted) {
    p.state = state;
    p.wanted = wanted;
    p.collected = 0;
}

void ControlDone(PSFParser& p) {
    PSFControlCallback cb = nullptr;
    switch (p.type) {
    case PSF_START_JOB:
        cb = p.onStartJob;
        break;
    case PSF_END_JOB:
        cb = p.onEndJob;
        break;
    case PSF_START_PAGE:
        cb = p.onStartPage;
        break;
    case PSF_END_PAGE:
        cb = p.onEndPage;
        break;
    }
    // Without a callback the packet is passed over, but its order has been checked already.
    if (cb)
        cb(p.user, &p.block);
    Collect(p, 1, PSF_HEADER_SIZE);
}

// The order rules; 0 when the packet may come now, and the state it leaves.
uint32_t CheckOrder(PSFParser& p) {
    // The flags change as soon as the header is accepted, before the items are read and the
    // callback runs. A refused packet leaves them as they were.
    switch (p.type) {
    case PSF_PRINT_DATA:
        if (!p.inJob)
            return PSF_PARSE_NO_JOB;
        if (!p.inPage)
            return PSF_PARSE_NO_PAGE;
        return 0;
    case PSF_START_JOB:
        if (p.inJob)
            return PSF_PARSE_JOB_IN_JOB;
        p.inJob = true;
        ResetBlock(p.block);
        return 0;
    case PSF_END_JOB:
        if (!p.inJob)
            return PSF_PARSE_NO_JOB;
        if (p.inPage)
            return PSF_PARSE_PAGE_OPEN;
        p.inJob = false;
        return 0;
    case PSF_START_PAGE:
        if (!p.inJob)
            return PSF_PARSE_NO_JOB;
        if (p.inPage)
            return PSF_PARSE_PAGE_OPEN;
        p.inPage = true;
        return 0;
    default: // PSF_END_PAGE
        if (!p.inJob)
            return PSF_PARSE_NO_JOB;
        if (!p.inPage)
            return PSF_PARSE_NO_PAGE;
        p.inPage = false;
        return 0;
    }
}

// One step over the bytes at `in`; returns the bytes taken. Sets *delivered
// after a print data hand-over.
uint32_t Step(PSFParser& p, const uint8_t* in, uint32_t n, bool* delivered) {
    switch (p.state) {
    case 1: {
        // Takes no more than is missing. With 3 bytes of an 8-byte header collected, at most 5 are
        // taken and the rest is left for the next step.
        const uint32_t take = std::min(n, p.wanted - p.collected);
        std::memcpy(p.collect + p.collected, in, take);
        p.collected += take;
        if (p.collected < p.wanted)
            return take;
        if (PSFGet16(p.collect) != PSF_MAGIC) {
            p.error = PSF_PARSE_BAD_MAGIC;
            return take;
        }
        const uint16_t type = PSFGet16(p.collect + 2);
        if (type < PSF_PRINT_DATA || type > PSF_END_PAGE) {
            p.error = PSF_PARSE_BAD_TYPE;
            return take;
        }
        const uint32_t body = PSFGet32(p.collect + 4);
        // A control body is made of whole items; any other length would make
        // the last item run past the packet.
        if (type != PSF_PRINT_DATA && body % PSF_ITEM_SIZE != 0) {
            p.error = PSF_PARSE_BAD_CONTROL;
            return take;
        }
        p.type = type;
        p.bodyLeft = body;
        if (uint32_t e = CheckOrder(p)) {
            p.error = e;
            return take;
        }
        // State 3 uses bodyLeft alone. The header size given here counts when the body is empty:
        // the next header then follows at once and no data callback is made.
        if (type == PSF_PRINT_DATA)
            Collect(p, body ? 3 : 1, PSF_HEADER_SIZE);
        else if (body == 0)
            ControlDone(p);
        else
            Collect(p, 2, PSF_ITEM_SIZE);
        return take;
    }
    case 2: {
        const uint32_t take = std::min(n, p.wanted - p.collected);
        std::memcpy(p.collect + p.collected, in, take);
        p.collected += take;
        // Can not wrap, since the body is a whole number of items: 54 bytes are nine items of 6,
        // and 0 is reached exactly at the end of the last.
        p.bodyLeft -= take;
        if (p.collected < p.wanted)
            return take;
        const uint16_t id = PSFGet16(p.collect);
        // An id outside the range is skipped without an error, and a repeated id overwrites the
        // earlier value.
        if (id >= 1 && id <= PSF_MAX_ITEMS)
            p.block.value[id - 1] = PSFGet32(p.collect + 2);
        if (p.bodyLeft == 0)
            ControlDone(p);
        else
            Collect(p, 2, PSF_ITEM_SIZE);
        return take;
    }
    case 3: {
        const uint32_t offer = std::min(n, p.bodyLeft);
        // Without a callback all offered data counts as taken.
        uint32_t took = offer;
        if (p.onPrintData) {
            // A callback that does not set its count has taken nothing. The limit below keeps a
            // count that is too large from wrapping bodyLeft.
            took = 0;
            p.onPrintData(p.user, in, offer, &took);
            took = std::min(took, offer);
        }
        // What the callback left must be offered again. With 100 bytes left, 40 offered and 25
        // taken, 75 remain and the input moves on by 25.
        p.bodyLeft -= took;
        if (p.bodyLeft == 0)
            Collect(p, 1, PSF_HEADER_SIZE);
        *delivered = true;
        return took;
    }
    default:
        p.error = PSF_PARSE_BAD_STATE;
        return 0;
    }
}

} // namespace
} // namespace orvl::streamreader

extern "C" {

bool PSFParseInit(PSFParser** out, void* user, PSFControlCallback onStartJob,
                  PSFControlCallback onEndJob, PSFControlCallback onStartPage,
                  PSFControlCallback onEndPage, PSFDataCallback onPrintData) {
    if (!out)
        return false;
    *out = nullptr;
    return orvl::osglue::guarded(
        [&] {
            // If this allocation throws, *out is still the null set above.
            auto p = std::make_unique<PSFParser>();
            orvl::streamreader::ResetBlock(p->block);
            p->user = user;
            p->onStartJob = onStartJob;
            p->onEndJob = onEndJob;
            p->onStartPage = onStartPage;
            p->onEndPage = onEndPage;
            p->onPrintData = onPrintData;
            *out = p.release(); // the caller's until PSFParseShutdown
            return true;
        },
        [] { return false; });
}

bool PSFParseStream(PSFParser* parser, const uint8_t* bytes, uint32_t length, uint32_t* consumed,
                    uint32_t* error) {
    if (consumed)
        *consumed = 0;
    if (error)
        *error = 0;
    if (!parser) {
        if (error)
            *error = PSF_PARSE_BAD_STATE;
        return false;
    }
    if (parser->error) {
        if (error)
            *error = parser->error;
        return false;
    }
    // Tested before the pointer, so null bytes with length 0 are accepted.
    if (length == 0)
        return true;
    if (!bytes) {
        if (error)
            *error = PSF_PARSE_BAD_STATE;
        return false;
    }
    uint32_t at = 0;
    bool delivered = false;
    // Stops after a data hand-over even with input left. A callback that takes nothing thus
    // returns control to the caller instead of being called again in a loop.
    while (at < length && !parser->error && !delivered)
        at += orvl::streamreader::Step(*parser, bytes + at, length - at, &delivered);
    // Also set on an error, and then counts the bytes of the refused header.
    if (consumed)
        *consumed = at;
    if (parser->error) {
        if (error)
            *error = parser->error;
        return false;
    }
    return true;
}

bool PSFParseShutdown(PSFParser** parser) {
    // Null is accepted at both levels, and clearing the caller's pointer makes a second shutdown
    // harmless.
    if (parser) {
        delete *parser;
        *parser = nullptr;
    }
    return true;
}
}
