// DispatchRequest: checks a request, serialises it with the other requests
// of its workstation, calls the handler of its opcode and makes sure it is
// answered exactly once.
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "reqengine/handlers.h"
#include "reqengine/handletab.h"
#include "reqengine/objrecord.h"
#include "reqengine/serverstate.h"
#include "reqengine/sessionmark.h"

#include <array>
#include <new>
#include <optional>

namespace orvl::reqengine {

namespace {

using Handler = void (*)(Call&);

constexpr std::array<Handler, 43> make_table() {
    std::array<Handler, 43> t{};
    t[3] = OpOpenObject;
    t[4] = OpCloseObject;
    t[5] = OpWriteAttribute;
    t[6] = OpReadAttribute;
    t[7] = OpSignalEvent;
    t[8] = OpSetDataContext;
    t[9] = OpEndDataContext;
    t[10] = OpWriteData;
    t[11] = OpReadData;
    t[12] = OpGetId;
    t[13] = OpDeleteObject;
    t[14] = OpSetParent;
    t[15] = OpGetParent;
    t[16] = OpBeginEnum;
    t[17] = OpEndEnum;
    t[18] = OpReadEnum;
    t[19] = OpEventFunc;
    t[20] = OpExtendedFunc;
    t[21] = OpWriteMultAttr;
    t[22] = OpReadMultAttr;
    t[23] = OpDeleteData;
    t[24] = OpGetServerByIndex;
    t[26] = OpGetUserAttr;
    t[27] = OpEdmsRequest;
    t[28] = OpGetDataContext;
    t[30] = OpGetFirstUserName;
    t[31] = OpGetNextUserName;
    t[33] = OpWriteStreamData;
    t[38] = OpMoveFolder;
    t[41] = OpAcquireUniqueChildName;
    t[42] = OpNegoPacketLen;
    return t;
}

constexpr std::array<Handler, 43> kHandlers = make_table();

void run_handler(Call& c) {
    if (c.opcode < kHandlers.size() && kHandlers[c.opcode]) {
        kHandlers[c.opcode](c);
    } else if (IsServerJobRequest(c.opcode)) {
        OpServerJob(c);
    } else {
        SendStatusReply(c, ST_BAD_OPCODE); // 29 and everything outside 3 to 42
    }
}

} // namespace

namespace {

// The header fields of a well-formed request into the call; false when it
// is too short or its magic is wrong.
bool read_header(RequestPort& port, Call& c) {
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    if (!port.packet(&data, &length) || length < kHeaderSize ||
        corekit::load_le16({data, 4}, 2) != kMagic)
        return false;
    c.data = data;
    c.length = length;
    c.sequence = corekit::load_le16({data, 10}, 8);
    c.client_word = corekit::load_le32({data, 14}, 10);
    c.opcode = corekit::load_le16({data, 16}, 14);
    return true;
}

constexpr uint16_t kIndexingRelayOpcode = 27;

// Calls the handler (the workstation's mutex is held by the caller when
// the request has a client word) and makes sure the request is answered.
void answer(Call& c) {
    osglue::guarded([&] { run_handler(c); }, [&] { SendStatusReply(c, ST_NO_MEMORY); });
    // A handler that gave up without answering still gets its one reply.
    SendStatusReply(c, ST_SERVER_FAILURE);
}

// Requests that only read the server's memory: reading an attribute or the
// id of an object whose record holds nothing but in-memory state.
// The record found is kept in the call for the handler.
bool is_quick(Call& c) {
    if (c.opcode != 6 && c.opcode != 12)
        return false;
    if (c.length < (c.opcode == 6 ? 30 : 20))
        return false;
    std::optional<HandleEntry> e = handles().get(c.u32(16), HandleKind::Object, c.client);
    if (!e || !e->record || e->record->tag != kRecordTag || !e->record->quick())
        return false;
    c.found = std::move(e->record);
    c.found_handle = c.u32(16);
    return true;
}

} // namespace

void DispatchRequest(RequestPort& port) {
    Call c(port);
    if (!read_header(port, c)) {
        port.release(); // no reply
        return;
    }
    c.client = port.client();
    // A session its account holds beyond its cap is answered with the
    // refusal of rights (linkkeeper ends it after the reply).
    if (port.peer().over_cap) {
        SendStatusReply(c, ST_WRITE_FAILED);
        return;
    }
    const uint32_t ip = c.client_word;
    const uint16_t opcode = c.opcode;

    std::shared_ptr<WorkstationLock> ws;
    if (ip != 0)
        ws = TouchWorkstation(ip, &c);
    // A relayed indexing request (27) is answered without its workstation's
    // mutex: answering it may read documents through the server's own client
    // connection, whose requests come from this machine's workstation too and
    // would wait for this one until the reply time-out. The indexing server
    // keeps its own locks.
    std::unique_lock<std::mutex> held;
    if (ws && opcode != kIndexingRelayOpcode)
        held = std::unique_lock<std::mutex>(ws->mu);
    answer(c);
    if (ws && opcode == 4)
        RetireWorkstationAfterClose(ip);
}

void DispatchNoMemory(RequestPort& port) {
    Call c(port);
    if (!read_header(port, c)) {
        port.release(); // no reply, as for any request without a header
        return;
    }
    c.client = port.client();
    SendStatusReply(c, ST_NO_MEMORY);
}

bool DispatchQuickRequest(RequestPort& port) {
    Call c(port);
    if (!read_header(port, c))
        return false;
    c.client = port.client();
    if (!osglue::guarded([&] { return is_quick(c); }, [] { return false; }))
        return false;
    // The workstation's requests stay one at a time: a request of a
    // workstation that is busy elsewhere waits in the queue like any other.
    std::shared_ptr<WorkstationLock> ws;
    std::unique_lock<std::mutex> held;
    if (c.client_word != 0) {
        ws = TouchWorkstation(c.client_word, &c);
        if (!ws)
            return false;
        held = std::unique_lock<std::mutex>(ws->mu, std::try_to_lock);
        if (!held.owns_lock())
            return false;
    }
    answer(c);
    return true;
}

} // namespace orvl::reqengine
