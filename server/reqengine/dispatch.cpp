// DispatchRequest: checks a request, serialises it with the other requests
// of its workstation, calls the handler of its opcode and makes sure it is
// answered exactly once.
#include "reqengine/handlers.h"
#include "reqengine/serverstate.h"
#include "reqengine/sessionmark.h"

#include <array>
#include <new>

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

void DispatchRequest(RequestPort& port) {
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    if (!port.packet(&data, &length) || length < kHeaderSize || get16(data + 2) != kMagic) {
        port.release(); // no reply
        return;
    }
    Call c(port);
    c.data = data;
    c.length = length;
    c.sequence = get16(data + 8);
    c.client_word = get32(data + 10);
    c.opcode = get16(data + 14);
    c.client = port.client();
    const uint32_t ip = c.client_word;
    const uint16_t opcode = c.opcode;

    std::shared_ptr<WorkstationLock> ws;
    if (ip != 0)
        ws = TouchWorkstation(ip);
    std::unique_lock<std::mutex> held;
    if (ws)
        held = std::unique_lock<std::mutex>(ws->mu);
    try {
        run_handler(c);
    } catch (const std::bad_alloc&) {
        SendStatusReply(c, ST_NO_MEMORY);
    }
    // A handler that gave up without answering still gets its one reply.
    SendStatusReply(c, ST_SERVER_FAILURE);
    if (ws && opcode == 4)
        RetireWorkstationAfterClose(ip);
}

} // namespace orvl::reqengine
